// The bit allocation split in two steps for the encoders' rate controls,
// which try many SNR offsets on one exponent set.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3 {

// compute_bit_allocation in two steps, for a rate control that tries many
// SNR offsets on the same exponents: everything before the offset enters
// (the PSD and the masking curve, delta included) is prepared once, then
// each offset only maps the PSD against the curve. The result is the same,
// bit for bit; the `zero` flag of the region is the caller's to apply.
struct BitAllocMask {
  std::array<std::int32_t, 253> psd{};   // bins start..end-1
  std::array<std::int32_t, 50> mask{};   // the masking curve, delta applied
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::int32_t floor = 0;
  bool aht = false;
  bool valid = false;  // false: the region gives no allocation (every bap 0)
  // The region's bins grouped by band and PSD: bins of one band with one
  // PSD get one bap, so a count over the baps needs each group only once.
  // Groups 0..groups-1 run in band order, each a band, a PSD value and its
  // number of bins; the bands are band_begin..band_end-1.
  std::int32_t band_begin = 0;
  std::int32_t band_end = 0;
  std::int32_t groups = 0;
  std::array<std::uint8_t, 253> group_band{};
  std::array<std::int16_t, 253> group_psd{};
  std::array<std::uint8_t, 253> group_bins{};
};
void prepare_bit_allocation(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                            const BitAllocRegion& region, BitAllocMask& out) noexcept;
void bit_allocation_from_mask(const BitAllocMask& mask, int csnroffst, int fsnroffst,
                              std::span<std::uint8_t> baps) noexcept;
// The sum over the region's bins of weights[bap] at the given offsets,
// without writing the baps: a rate control's count of mantissa bits.
// `weights` is indexed by bap and must hold 20 entries (the largest Annex E
// bap is 19); with fewer, or with no allocation, the sum is 0. The products
// and the sum wrap modulo 2^64.
std::uint64_t weighted_bap_sum(const BitAllocMask& mask, int csnroffst, int fsnroffst,
                               std::span<const std::uint64_t> weights) noexcept;

}  // namespace ac3

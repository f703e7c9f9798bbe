// The A/52 parametric bit allocation (§7.2, with the Annex E hebaptab) and
// the encoders' delta bit allocation choice. One implementation serves every
// encoder and decoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/ac3/types.hpp"

namespace ac3 {

// Table indices of the block's bit-allocation parameters.
struct BitAllocCodes {
  std::int32_t sdcycod = 0;   // 0..3
  std::int32_t fdcycod = 0;   // 0..3
  std::int32_t sgaincod = 0;  // 0..3
  std::int32_t dbpbcod = 0;   // 0..3
  std::int32_t floorcod = 0;  // 0..7
  std::int32_t fgaincod = 0;  // 0..7

  friend bool operator==(const BitAllocCodes&, const BitAllocCodes&) = default;
};

// One channel's delta bit allocation; entries at and beyond nseg are ignored.
struct DeltaBitAllocation {
  std::int32_t nseg = 0;  // 0..8 (coded deltnseg + 1; 0 when none)
  std::array<std::uint8_t, 8> offset{};  // deltoffst 0..31
  std::array<std::uint8_t, 8> length{};  // deltlen 0..15
  std::array<std::uint8_t, 8> ba{};      // deltba 0..7

  friend bool operator==(const DeltaBitAllocation&, const DeltaBitAllocation&) = default;
};

// What distinguishes one channel's allocation.
struct BitAllocRegion {
  std::int32_t start = 0;     // first bin: 0, or the coupling start bin
  bool coupling = false;      // coupling-channel excitation
  std::int32_t fast_leak = 0;  // cplfleak 0..7
  std::int32_t slow_leak = 0;  // cplsleak 0..7
  bool zero = false;          // every bap 0
  bool aht = false;           // map through hebaptab (hebap 0..19)
  DeltaBitAllocation delta;
};

int fast_gain(int code) noexcept;
int slow_gain(int code) noexcept;
int rate_adaptive_fgaincod(int bitrate_kbps, int channels) noexcept;
// Band of a bin 0..252 (masktab); other bins count as the nearest of those.
int bin_to_band(int bin) noexcept;
// bndpsd of the PSD values (indexed by bin) over bins start..end-1; bands
// outside that range are 0. The range is cut to the span and to 253 bins; a
// negative start or an empty range gives all zeros.
std::array<std::int32_t, 50> band_psd(std::span<const std::int32_t> psd, int start, int end) noexcept;

// Baps for bins region.start..n-1, n = exponents.size(); bins below start are
// left untouched. Every bap is 0 (and the mask all 0) when n is 0 or above
// 253, start lies outside 0..n-1, region.zero is set, or `baps` holds fewer
// than n entries. Allocation-free.
void compute_bit_allocation(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                            int csnroffst, int fsnroffst, std::span<std::uint8_t> baps,
                            const BitAllocRegion& region) noexcept;
// As compute_bit_allocation; `mask`, when not null, receives the 50-band masking curve.
void compute_bit_allocation_with_mask(std::span<const std::uint8_t> exponents, SampleRate rate,
                                      const BitAllocCodes& codes, int csnroffst, int fsnroffst,
                                      std::span<std::uint8_t> baps, const BitAllocRegion& region,
                                      std::int32_t* mask) noexcept;

// The encoders' delta segments: targets and exponents indexed by bin.
DeltaBitAllocation choose_delta_segments(std::span<const double> targets, std::span<const std::uint8_t> exponents,
                                         int start);

}  // namespace ac3

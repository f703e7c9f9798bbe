// Band integration of power spectral densities, shared by the bit allocation
// and the delta-segment chooser.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_mask_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::foundations_detail {

constexpr int kBins = 253;
constexpr int kBands = 50;

// The hearing-threshold row of a rate: the reduced rates share their double
// rate's row; an unknown rate takes the 48 kHz row.
inline const std::array<std::int32_t, 50>& hearing_threshold(SampleRate rate) noexcept {
  switch (rate) {
    case SampleRate::k44100:
    case SampleRate::k22050: return kHearingThreshold[1];
    case SampleRate::k32000:
    case SampleRate::k16000: return kHearingThreshold[2];
    default: return kHearingThreshold[0];
  }
}

// round(log2(x) * 128 + 3200), halves away from zero, clamped to +-2^24: the
// PSD level of a magnitude x > 0 (an infinity reaches the bound). Most values
// are placed by a table of the 128 level edges of one octave; only a value
// within a hair of an edge, where the last bits of the logarithm decide, or
// outside the normal range takes the maths library, so the result is that
// of the formula for every x.
std::int32_t log2_level(double x) noexcept;

// Adds two levels in the log domain (A/52 logadd). For levels derived from
// exponents (well inside +-2^24) plain 32-bit arithmetic cannot overflow.
inline std::int32_t log_add(std::int32_t a, std::int32_t b) noexcept {
  const std::int32_t c = a - b;
  const std::int32_t address = std::min(std::abs(c) >> 1, 255);
  return std::max(a, b) + kLogAdd[static_cast<std::size_t>(address)];
}

// The same for arbitrary 32-bit levels: wide intermediates, saturating sum.
inline std::int32_t log_add_wide(std::int32_t a, std::int32_t b) noexcept {
  const std::int64_t c = std::int64_t{a} - b;
  const std::int64_t address = std::min<std::int64_t>((c < 0 ? -c : c) >> 1, 255);
  const std::int64_t sum = std::int64_t{std::max(a, b)} + kLogAdd[static_cast<std::size_t>(address)];
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
}

// The level of n equal PSD levels p added in order is p + kEqualRun[n]: each
// addition depends on the difference to p alone (bands hold at most 24 bins).
// Only for levels from exponents, which leave room for the sum.
inline const std::array<std::int32_t, 25> kEqualRun = [] {
  std::array<std::int32_t, 25> t{};
  for (std::size_t n = 2; n < t.size(); ++n) {
    t[n] = t[n - 1] + kLogAdd[static_cast<std::size_t>(std::min(t[n - 1] >> 1, 255))];
  }
  return t;
}();

// log_add for levels of exponents 0..24 (0..3072) and their running sums
// over a band (at most 23 additions of at most 64 above 3072): with
// c = a - b, max(a, b) is b + max(c, 0), so log_add(a, b) is b plus a
// function of c alone, tabled by c. That leaves a subtraction, a load and
// an addition per step of the chain a band's sum runs along.
inline constexpr std::int32_t kExponentLevelLow = -3072;
inline constexpr std::int32_t kExponentLevelHigh = 3072 + 23 * 64;
inline const std::array<std::int16_t, kExponentLevelHigh - kExponentLevelLow + 1> kLogAddAboveByDifference = [] {
  std::array<std::int16_t, kExponentLevelHigh - kExponentLevelLow + 1> t{};
  for (std::int32_t c = kExponentLevelLow; c <= kExponentLevelHigh; ++c) {
    t[static_cast<std::size_t>(c - kExponentLevelLow)] = static_cast<std::int16_t>(
        std::max(c, 0) + kLogAdd[static_cast<std::size_t>(std::min(std::abs(c) >> 1, 255))]);
  }
  return t;
}();

// The three ways levels add, as integrate_bands_with takes them, each with
// the type its running sums are kept in.
struct NarrowLevels {
  using Sum = std::int32_t;
  static constexpr bool kMayBeFlat = true;
  static std::int32_t add(std::int32_t a, std::int32_t b) noexcept { return log_add(a, b); }
};
struct WideLevels {
  using Sum = std::int32_t;
  static constexpr bool kMayBeFlat = false;
  static std::int32_t add(std::int32_t a, std::int32_t b) noexcept { return log_add_wide(a, b); }
};
// Sums held pointer-wide, so that their difference indexes the table
// (through its entry for a difference of 0) with no widening step.
struct ExponentLevels {
  using Sum = std::ptrdiff_t;
  static constexpr bool kMayBeFlat = true;
  static Sum add(Sum a, Sum b) noexcept {
    const std::int16_t* centre = kLogAddAboveByDifference.data() - kExponentLevelLow;
    return b + centre[a - b];
  }
};

// True when every band of `count` bands of `size` bins from psd[0] holds one
// level throughout; stops at the first that does not.
inline bool bands_flat(const std::int32_t* psd, int size, int count) noexcept {
  for (int b = 0; b < count; ++b) {
    const std::int32_t* x = psd + b * size;
    for (int i = 1; i < size; ++i) {
      if (x[i] != x[0]) return false;
    }
  }
  return true;
}

// kCount bands of `size` bins from psd[0], their sums held in registers
// while each adds its bins in order.
template <typename Levels, int kCount>
inline void integrate_band_group(const std::int32_t* psd, int size, std::int32_t* out) noexcept {
  // Unrolled over the bands, so that the sums stay in registers.
  typename Levels::Sum sum[kCount];
  for (int b = 0; b < kCount; ++b) sum[b] = psd[b * size];
  for (int i = 1; i < size; ++i) {
#pragma GCC unroll 8
    for (int b = 0; b < kCount; ++b) sum[b] = Levels::add(sum[b], psd[b * size + i]);
  }
  for (int b = 0; b < kCount; ++b) out[b] = static_cast<std::int32_t>(sum[b]);
}

// `count` whole bands of `size` bins each, stored one after another from
// psd[0]. Each band adds its bins in order, as A/52 does; up to seven bands
// are worked side by side, their sums in registers, so that their
// independent chains overlap. Levels from exponents often stay flat over
// whole runs of bands (grouped exponent strategies, quiet or band-limited
// spectra): those bands take one step each.
template <typename Levels>
inline void integrate_equal_bands(const std::int32_t* psd, int size, int count, std::int32_t* out) noexcept {
  if (Levels::kMayBeFlat && bands_flat(psd, size, count)) {
    for (int b = 0; b < count; ++b) out[b] = psd[b * size] + kEqualRun[static_cast<std::size_t>(size)];
    return;
  }
  constexpr int kMost = 7;
  for (; count > kMost; count -= kMost, psd += kMost * size, out += kMost) {
    integrate_band_group<Levels, kMost>(psd, size, out);
  }
  switch (count) {
    case 7: integrate_band_group<Levels, 7>(psd, size, out); break;
    case 6: integrate_band_group<Levels, 6>(psd, size, out); break;
    case 5: integrate_band_group<Levels, 5>(psd, size, out); break;
    case 4: integrate_band_group<Levels, 4>(psd, size, out); break;
    case 3: integrate_band_group<Levels, 3>(psd, size, out); break;
    case 2: integrate_band_group<Levels, 2>(psd, size, out); break;
    default: integrate_band_group<Levels, 1>(psd, size, out); break;
  }
}

// For each band, one past the last of the bands of its width that follow it
// (bands of one width lie side by side).
inline const std::array<std::uint8_t, kBands> kWidthEnd = [] {
  std::array<std::uint8_t, kBands> t{};
  for (int k = kBands - 1; k >= 0; --k) {
    const bool same = k + 1 < kBands && kBandSize[static_cast<std::size_t>(k + 1)] == kBandSize[static_cast<std::size_t>(k)];
    t[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(same ? t[static_cast<std::size_t>(k + 1)] : k + 1);
  }
  return t;
}();

// For each bin count 0..253, the bands that end at or before it: one past
// the last whole band of bins 0..count-1.
inline const std::array<std::uint8_t, kBins + 1> kBandsEndingBy = [] {
  std::array<std::uint8_t, kBins + 1> t{};
  for (int k = 0; k < kBands; ++k) {
    const int band_end = kBandStart[static_cast<std::size_t>(k)] + kBandSize[static_cast<std::size_t>(k)];
    for (int count = band_end; count <= kBins; ++count) t[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(k + 1);
  }
  return t;
}();

// bndpsd over bins start..end-1 of `psd` (indexed by bin), the levels added
// as `Levels` adds them. The caller guarantees 0 <= start < end <= 253 and
// passes `bndpsd` zeroed.
template <typename Levels>
inline void integrate_bands_with(const std::int32_t* psd, int start, int end, std::int32_t* bndpsd) noexcept {
  int j = start;
  int k = kMaskTab[static_cast<std::size_t>(start)];
  while (j < end) {
    const int size = kBandSize[static_cast<std::size_t>(k)];
    const int first = kBandStart[static_cast<std::size_t>(k)];
    if (j == first && first + size <= end) {
      // A run of whole bands of one width: up to the width's last band, or
      // the last that ends by `end` (from a table: a division here costs
      // more than the short runs it sizes).
      const int last = std::min<int>(kWidthEnd[static_cast<std::size_t>(k)], kBandsEndingBy[static_cast<std::size_t>(end)]);
      integrate_equal_bands<Levels>(psd + j, size, last - k, bndpsd + k);
      j += size * (last - k);
      k = last;
      continue;
    }
    // A band cut by the start or the end bin.
    const int lastbin = std::min(first + size, end);
    typename Levels::Sum sum = psd[j++];
    for (; j < lastbin; ++j) sum = Levels::add(sum, psd[j]);
    bndpsd[k++] = static_cast<std::int32_t>(sum);
  }
}

// integrate_bands_with for levels well inside +-2^24 (kWide false) or any
// 32-bit levels (kWide true).
template <bool kWide = false>
inline void integrate_bands(const std::int32_t* psd, int start, int end, std::int32_t* bndpsd) noexcept {
  if constexpr (kWide) {
    integrate_bands_with<WideLevels>(psd, start, end, bndpsd);
  } else {
    integrate_bands_with<NarrowLevels>(psd, start, end, bndpsd);
  }
}

// The same for the levels 3072 - 128 e of exponents e = 0..24 only.
inline void integrate_exponent_bands(const std::int32_t* psd, int start, int end, std::int32_t* bndpsd) noexcept {
  integrate_bands_with<ExponentLevels>(psd, start, end, bndpsd);
}

// The band PSD of an exponent set, bins start..exponents.size()-1, as the
// bit allocation integrates it (zero outside). An encoder computes it once
// per exponent set and hands it to the delta-segment choice and to every
// masking curve it prepares on that set, rather than each integrating the
// same bins again.
struct ExponentBands {
  std::array<std::int32_t, kBands> bndpsd{};
};
void exponent_bands(std::span<const std::uint8_t> exponents, int start, ExponentBands& out) noexcept;

// prepare_bit_allocation on exponents whose band PSD `bands` holds (from
// exponent_bands with the region's start): the same result.
void prepare_bit_allocation(std::span<const std::uint8_t> exponents, SampleRate rate, const BitAllocCodes& codes,
                            const BitAllocRegion& region, const ExponentBands& bands, BitAllocMask& out) noexcept;

// choose_delta_segments on exponents whose band PSD `coded` holds (from
// exponent_bands with the same start): the same result.
DeltaBitAllocation choose_delta_segments(std::span<const double> targets, std::span<const std::uint8_t> exponents,
                                         int start, const ExponentBands& coded);

// choose_delta_segments in two steps: the band levels the targets ask for,
// which hold for any exponents of the same bins unless some bin's target was
// zero (or not a number) and took its exponent's level instead; then the
// segments against the coded band PSD. An encoder that codes one set of
// targets under several exponent sets integrates the targets once.
struct DeltaTargets {
  std::array<std::int32_t, kBands> wanted{};
  std::int32_t start = 0;
  std::int32_t end = 0;         // the exponents' count
  bool valid = false;           // the arguments were usable
  bool from_exponents = false;  // some bin's level came from its exponent
};
void delta_targets(std::span<const double> targets, std::span<const std::uint8_t> exponents, int start,
                   DeltaTargets& out);
DeltaBitAllocation choose_delta_segments(const DeltaTargets& targets, const ExponentBands& coded);

}  // namespace ac3::foundations_detail

/*
 * Chooses a channel's bandwidth code for the encoder. Peak exponents are folded per bin, turned
 * into a PSD and integrated per band; the highest band above the hearing threshold sets the end
 * mantissa, which maps to chbwcod. A per-channel bitrate ceiling caps the code, and the previous
 * code limits how fast it falls.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bandwidth_internal.hpp"
#include "foundations/bit_allocation_internal.hpp"
#include "foundations/fixed_point_kernels_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/encoder.hpp"

namespace ac3::encoder {
namespace {

constexpr int kBins = 253;
constexpr int kMinEndmant = 73;  // chbwcod 0

}  // namespace

void accumulate_peak_exponents(std::span<const double> coefficients, std::span<std::uint8_t> peaks) noexcept {
  // The exponent the encoders code for each coefficient (25-bit fixed
  // point, then leading zeros), except that a value that is not a number
  // counts as exponent 0.
  foundations_detail::fixed_point_kernels().accumulate_peak_exponents(coefficients.data(), peaks.data(),
                                                                      std::min(coefficients.size(), peaks.size()));
}

void accumulate_magnitudes(std::span<const double> coefficients, std::span<double> loudest) noexcept {
  foundations_detail::fixed_point_kernels().accumulate_magnitudes(coefficients.data(), loudest.data(),
                                                                  std::min(coefficients.size(), loudest.size()));
}

// The search starts at the band of the last bin and walks down while the level is at or below the
// threshold. The end is the bin after that band, kept within n and at least 73. Fewer than 74
// peaks, or no audible band, gives 73.
int audible_endmant(std::span<const std::uint8_t> peaks, SampleRate rate) noexcept {
  if (peaks.size() <= static_cast<std::size_t>(kMinEndmant)) return kMinEndmant;
  const int n = static_cast<int>(std::min<std::size_t>(peaks.size(), kBins));
  std::array<std::int32_t, kBins> psd{};
  for (int b = 0; b < n; ++b) psd[static_cast<std::size_t>(b)] = a52::exponent_psd(peaks[static_cast<std::size_t>(b)]);
  const std::array<std::int32_t, 50> level = band_psd(psd, 0, n);
  const auto& hth = foundations_detail::hearing_threshold(rate);

  int band = bin_to_band(n - 1);
  while (band >= 0 && level[static_cast<std::size_t>(band)] <= hth[static_cast<std::size_t>(band)]) --band;
  if (band < 0) return kMinEndmant;
  const int end = foundations_detail::kBandStart[static_cast<std::size_t>(band)] + foundations_detail::kBandSize[static_cast<std::size_t>(band)];
  return std::max(std::min(end, n), kMinEndmant);
}

// Division rounds down, so the code's band covers the requested end: 73 gives 38/3 - 12 = 0, 74
// gives 39/3 - 12 = 1, and 252 gives 60.
int chbwcod_for_endmant(int endmant) noexcept {
  if (endmant <= kMinEndmant) return 0;
  if (endmant > 252) return 60;
  return (endmant - 35) / 3 - 12;
}

// The rate is per channel, dividing by at least one. 35 kbps or less gives 24; 48 kbps gives 32;
// 90 kbps and above reach the cap of 60.
int rate_ceiling_chbwcod(unsigned bitrate_kbps, int channels) noexcept {
  const unsigned per = bitrate_kbps / static_cast<unsigned>(std::max(channels, 1));
  if (per <= 35) return 24;
  return static_cast<int>(std::min<std::uint64_t>(2ull * per / 3u, 60u));
}

int choose_chbwcod(unsigned bitrate_kbps, int channels, std::span<const std::uint8_t> peaks, SampleRate rate,
                   int previous) noexcept {
  const int ceiling = rate_ceiling_chbwcod(bitrate_kbps, channels);
  const unsigned per = bitrate_kbps / static_cast<unsigned>(std::max(channels, 1));
  if (per >= 128) return ceiling;
  int f = std::min(chbwcod_for_endmant(audible_endmant(peaks, rate)), ceiling);
  // The code falls by at most 2 per call; a negative previous skips this step. The ceiling below
  // still wins over previous - 2.
  if (previous >= 0) f = std::max(f, previous - 2);
  f = std::max(f, 0);
  return std::min(f, ceiling);
}

}  // namespace ac3::encoder

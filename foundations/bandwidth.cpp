#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_internal.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/encoder.hpp"

namespace ac3::encoder {
namespace {

constexpr int kBins = 253;
constexpr int kMinEndmant = 73;  // chbwcod 0

// The exponent the encoders code for one coefficient: 25-bit fixed point,
// rounded half away from zero, then leading zeros of the magnitude.
std::uint8_t coefficient_exponent(double coefficient) noexcept {
  const double v = coefficient * 16777216.0;
  if (!(v < 16777215.0 && v > -16777216.0)) return 0;  // past the range, or not a number
  // |v| < 2^24 here: the conversion truncates exactly, and so does the
  // remainder, without a call into the maths library.
  auto c = static_cast<std::int32_t>(v);
  const double rem = v - static_cast<double>(c);
  if (rem >= 0.5) ++c;
  if (rem <= -0.5) --c;
  // magnitude | 1 is never zero, so the count needs no branch; for 0 it
  // gives 31 + 1 - 8 = 24.
  const std::uint32_t magnitude = static_cast<std::uint32_t>(c < 0 ? -c : c);
  const int e = std::countl_zero(magnitude | 1u) + (magnitude == 0 ? 1 : 0) - 8;
  return static_cast<std::uint8_t>(e < 0 ? 0 : e);
}

}  // namespace

void accumulate_peak_exponents(std::span<const double> coefficients, std::span<std::uint8_t> peaks) noexcept {
  const std::size_t n = std::min(coefficients.size(), peaks.size());
  for (std::size_t i = 0; i < n; ++i) peaks[i] = std::min(peaks[i], coefficient_exponent(coefficients[i]));
}

int audible_endmant(std::span<const std::uint8_t> peaks, SampleRate rate) noexcept {
  if (peaks.size() <= static_cast<std::size_t>(kMinEndmant)) return kMinEndmant;
  const int n = static_cast<int>(std::min<std::size_t>(peaks.size(), kBins));
  std::array<std::int32_t, kBins> psd{};
  for (int b = 0; b < n; ++b) psd[static_cast<std::size_t>(b)] = 3072 - 128 * peaks[static_cast<std::size_t>(b)];
  const std::array<std::int32_t, 50> level = band_psd(psd, 0, n);
  const auto& hth = detail::hearing_threshold(rate);

  int band = bin_to_band(n - 1);
  while (band >= 0 && level[static_cast<std::size_t>(band)] <= hth[static_cast<std::size_t>(band)]) --band;
  if (band < 0) return kMinEndmant;
  const int end = detail::kBandStart[static_cast<std::size_t>(band)] + detail::kBandSize[static_cast<std::size_t>(band)];
  return std::max(std::min(end, n), kMinEndmant);
}

int chbwcod_for_endmant(int endmant) noexcept {
  if (endmant <= kMinEndmant) return 0;
  if (endmant > 252) return 60;
  return (endmant - 35) / 3 - 12;
}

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
  if (previous >= 0) f = std::max(f, previous - 2);
  f = std::max(f, 0);
  return std::min(f, ceiling);
}

}  // namespace ac3::encoder

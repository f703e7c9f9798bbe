#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_internal.hpp"
#include "foundations/fixed_point_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/simd.hpp"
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
  const auto lower = [](const double* x, std::uint8_t* peak) {
    const foundations_detail::V4i fixed = foundations_detail::to_fixed25_x4(x);
    const foundations_detail::V4i number = foundations_detail::number_mask_x4(x);
    // Not-a-number lanes to 0, which clamps to exponent 0.
    foundations_detail::store_exponents_x4(foundations_detail::raw_exponents_x4(fixed) & number, peak, true);
  };
  const std::size_t n = std::min(coefficients.size(), peaks.size());
  std::size_t i = 0;
#ifdef KESTRUNE_HAVE_AVX2
  if (use_avx2_kernels()) i = foundations_detail::avx2_accumulate_peak_exponents(coefficients.data(), peaks.data(), n);
#endif
  for (; i + 4 <= n; i += 4) lower(coefficients.data() + i, peaks.data() + i);
  if (i < n) {
    // The last values through the same lanes, padded to four.
    double tail[4] = {};
    std::uint8_t peak[4] = {};
    std::copy(coefficients.begin() + static_cast<std::ptrdiff_t>(i), coefficients.begin() + static_cast<std::ptrdiff_t>(n),
              tail);
    std::copy(peaks.begin() + static_cast<std::ptrdiff_t>(i), peaks.begin() + static_cast<std::ptrdiff_t>(n), peak);
    lower(tail, peak);
    std::copy(peak, peak + (n - i), peaks.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void accumulate_magnitudes(std::span<const double> coefficients, std::span<double> loudest) noexcept {
  const std::size_t n = std::min(coefficients.size(), loudest.size());
  const double* x = coefficients.data();
  double* m = loudest.data();
  // Two at a time, where maxpd is the comparison below (the compiler keeps
  // the scalar form's order of operands and does not reach it).
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d infinity = _mm_set1_pd(HUGE_VAL);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    const __m128d unordered = _mm_cmpunord_pd(v, v);
    const __m128d a = _mm_or_pd(_mm_andnot_pd(unordered, _mm_and_pd(v, magnitude)), _mm_and_pd(unordered, infinity));
    _mm_storeu_pd(m + i, _mm_max_pd(a, _mm_loadu_pd(m + i)));
  }
  for (; i < n; ++i) {
    const double a = x[i] == x[i] ? std::fabs(x[i]) : HUGE_VAL;
    m[i] = a > m[i] ? a : m[i];
  }
}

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

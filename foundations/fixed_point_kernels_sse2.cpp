// The fixed-point kernels four values at a time on 128-bit vectors, the
// last values through the same lanes padded to four.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "foundations/fixed_point_kernels_internal.hpp"
#include "foundations/fixed_point_sse2_internal.hpp"

namespace ac3::foundations_detail {
namespace {

void to_fixed25(const double* in, std::int32_t* out, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const V4i v = to_fixed25_x4(in + i);
    std::memcpy(out + i, &v, sizeof v);
  }
  if (i < n) {
    double tail[4] = {};
    std::copy(in + i, in + n, tail);
    std::int32_t fixed[4];
    const V4i v = to_fixed25_x4(tail);
    std::memcpy(fixed, &v, sizeof v);
    std::copy(fixed, fixed + (n - i), out + i);
  }
}

void extract_exponents(const std::int32_t* in, std::uint8_t* out, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V4i v;
    std::memcpy(&v, in + i, sizeof v);
    store_exponents_x4(raw_exponents_x4(v), out + i, false);
  }
  if (i < n) {
    std::int32_t tail[4] = {};
    std::uint8_t e[4];
    std::copy(in + i, in + n, tail);
    V4i v;
    std::memcpy(&v, tail, sizeof v);
    store_exponents_x4(raw_exponents_x4(v), e, false);
    std::copy(e, e + (n - i), out + i);
  }
}

// The peaks of four values; not-a-number lanes to 0, which clamps to exponent 0.
inline void lower_peaks_x4(const double* x, std::uint8_t* peak) noexcept {
  store_exponents_x4(raw_exponents_x4(to_fixed25_x4(x)) & number_mask_x4(x), peak, true);
}

void accumulate_peak_exponents(const double* in, std::uint8_t* peaks, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) lower_peaks_x4(in + i, peaks + i);
  if (i < n) {
    double tail[4] = {};
    std::uint8_t peak[4] = {};
    std::copy(in + i, in + n, tail);
    std::copy(peaks + i, peaks + n, peak);
    lower_peaks_x4(tail, peak);
    std::copy(peak, peak + (n - i), peaks + i);
  }
}

}  // namespace

void sse2_accumulate_magnitudes(const double* in, double* loudest, std::size_t n) noexcept {
  // Two at a time, where maxpd is the comparison (the compiler keeps the
  // scalar form's order of operands and does not reach it).
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d infinity = _mm_set1_pd(HUGE_VAL);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(in + i);
    const __m128d unordered = _mm_cmpunord_pd(v, v);
    const __m128d a = _mm_or_pd(_mm_andnot_pd(unordered, _mm_and_pd(v, magnitude)), _mm_and_pd(unordered, infinity));
    _mm_storeu_pd(loudest + i, _mm_max_pd(a, _mm_loadu_pd(loudest + i)));
  }
  for (; i < n; ++i) {
    const double a = in[i] == in[i] ? std::fabs(in[i]) : HUGE_VAL;
    loudest[i] = a > loudest[i] ? a : loudest[i];
  }
}

constinit const FixedPointKernels kSse2FixedPointKernels = {
    to_fixed25,
    extract_exponents,
    accumulate_peak_exponents,
    sse2_accumulate_magnitudes,
};

}  // namespace ac3::foundations_detail

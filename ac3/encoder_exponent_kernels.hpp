// Byte and magnitude loops of the AC-3 encoder's exponent stage, sixteen
// exponents or two coefficients at a time where SSE2 is there, each beside
// the plain loop it must equal (the tests compare the two).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ac3::detail {

// Sum of |a[i] - b[i]| over i < n.
inline int exponent_distance_portable(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  int distance = 0;
  for (int i = 0; i < n; ++i) distance += std::abs(int{a[i]} - int{b[i]});
  return distance;
}

// set[i] = min(set[i], e[i]) for i < n.
inline void lower_exponents_portable(std::uint8_t* set, const std::uint8_t* e, int n) noexcept {
  for (int i = 0; i < n; ++i) set[i] = std::min(set[i], e[i]);
}

// peak[i] = std::max(peak[i], |x[i]|) for i < n: a NaN never replaces a peak.
inline void raise_magnitudes_portable(double* peak, const double* x, int n) noexcept {
  for (int i = 0; i < n; ++i) peak[i] = std::max(peak[i], std::fabs(x[i]));
}

#if defined(__SSE2__)
inline int exponent_distance(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  __m128i sums = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(x, y));
  }
  const int vector = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  return vector + exponent_distance_portable(a + i, b + i, n - i);
}

inline void lower_exponents(std::uint8_t* set, const std::uint8_t* e, int n) noexcept {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(set + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(set + i), _mm_min_epu8(x, y));
  }
  lower_exponents_portable(set + i, e + i, n - i);
}

inline void raise_magnitudes(double* peak, const double* x, int n) noexcept {
  const __m128d sign = _mm_set1_pd(-0.0);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d magnitude = _mm_andnot_pd(sign, _mm_loadu_pd(x + i));
    // maxpd(m, p) is `m > p ? m : p`: p when m is NaN, as std::max(p, m) keeps p.
    _mm_storeu_pd(peak + i, _mm_max_pd(magnitude, _mm_loadu_pd(peak + i)));
  }
  raise_magnitudes_portable(peak + i, x + i, n - i);
}
#else
inline int exponent_distance(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  return exponent_distance_portable(a, b, n);
}
inline void lower_exponents(std::uint8_t* set, const std::uint8_t* e, int n) noexcept {
  lower_exponents_portable(set, e, n);
}
inline void raise_magnitudes(double* peak, const double* x, int n) noexcept {
  raise_magnitudes_portable(peak, x, n);
}
#endif

}  // namespace ac3::detail

// Four coefficients at a time: the 25-bit fixed-point form of doubles and
// the exponent of a fixed-point value, in vector types the compiler maps to
// the processor's 128-bit registers. Every lane follows the scalar rules
// exactly (fixed_point_kernels_internal.hpp), so block functions built on
// them give the same values as a loop over one value at a time. For the
// SSE2 kernels only: an AVX2 file takes fixed_point_avx2_internal.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>  // every x86-64 processor has SSE2

namespace ac3::foundations_detail {

typedef int V4i __attribute__((vector_size(16)));
typedef unsigned V4u __attribute__((vector_size(16)));
typedef float V4f __attribute__((vector_size(16)));

// x * 2^24 rounded to the nearest integer, halves away from zero, clamped to
// [-2^24, 2^24 - 1]; not a number gives 0. Inside the bounds the conversion
// truncates exactly and the remainder decides the rounding.
// The same for two values, into the low two 32-bit lanes.
inline __m128i to_fixed25_x2(__m128d x) noexcept {
  // x86-64 has single instructions for the clamps (minpd and maxpd, which
  // the generic vector code does not reach) and for narrowing the masks.
  __m128d y = _mm_mul_pd(x, _mm_set1_pd(16777216.0));
  y = _mm_and_pd(y, _mm_cmpeq_pd(y, y));  // NaN lanes to 0
  y = _mm_max_pd(_mm_min_pd(y, _mm_set1_pd(16777215.0)), _mm_set1_pd(-16777216.0));
  const __m128i truncated = _mm_cvttpd_epi32(y);
  const __m128d rem = _mm_sub_pd(y, _mm_cvtepi32_pd(truncated));
  // Comparisons give all ones (-1) where true; one 32-bit half of each is enough.
  const __m128i adjust = _mm_sub_epi64(_mm_castpd_si128(_mm_cmple_pd(rem, _mm_set1_pd(-0.5))),
                                       _mm_castpd_si128(_mm_cmpge_pd(rem, _mm_set1_pd(0.5))));
  return _mm_add_epi32(truncated, _mm_shuffle_epi32(adjust, 0x08));
}

inline V4i to_fixed25_x4(const double* in) noexcept {
  return reinterpret_cast<V4i>(
      _mm_unpacklo_epi64(to_fixed25_x2(_mm_loadu_pd(in)), to_fixed25_x2(_mm_loadu_pd(in + 2))));
}

// -1 in each lane whose value is a number, 0 where it is not.
inline V4i number_mask_x4(const double* in) noexcept {
  const __m128d lo = _mm_loadu_pd(in);
  const __m128d hi = _mm_loadu_pd(in + 2);
  return reinterpret_cast<V4i>(_mm_shuffle_ps(_mm_castpd_ps(_mm_cmpeq_pd(lo, lo)), _mm_castpd_ps(_mm_cmpeq_pd(hi, hi)),
                                              _MM_SHUFFLE(2, 0, 2, 0)));
}

// The exponent of each value before clamping: 23 - floor(log2 |v|), which
// is the count of leading zeros of |v| as a 32-bit word minus 8; 150 for 0.
// The float form of the magnitude carries floor(log2 |v|) in its exponent
// field; it is exact up to 2^24, and larger magnitudes (whose rounding may
// reach the next power) give a negative value either way. The magnitude of
// -2^31 stays negative; read as an unsigned word its float form has a large
// field, so it too gives a negative value.
inline V4i raw_exponents_x4(V4i v) noexcept {
  // The magnitude in unsigned arithmetic, where -2^31 wraps without overflow.
  const V4u sign = reinterpret_cast<V4u>(v >> 31);
  const V4i magnitude = reinterpret_cast<V4i>((reinterpret_cast<V4u>(v) ^ sign) - sign);
  const V4f as_float = __builtin_convertvector(magnitude, V4f);
  const V4i field = reinterpret_cast<V4i>(reinterpret_cast<V4u>(as_float) >> 23);
  return 150 - field;
}

// Stores four raw exponents clamped to 0..24 (the exponent of 0 is 24) as
// bytes. With `keep_smaller`, each byte is the smaller of the exponent and
// the byte already there. Generic vector conversions between these widths
// end up element by element, so x86-64 packs with its SSE2 instructions
// (whose saturation does the lower clamp).
inline void store_exponents_x4(V4i e, std::uint8_t* out, bool keep_smaller) noexcept {
  const __m128i words = _mm_packs_epi32(reinterpret_cast<__m128i>(e), reinterpret_cast<__m128i>(e));
  __m128i bytes = _mm_min_epu8(_mm_packus_epi16(words, words), _mm_set1_epi8(24));
  if (keep_smaller) {
    int before;
    std::memcpy(&before, out, sizeof before);
    bytes = _mm_min_epu8(bytes, _mm_cvtsi32_si128(before));
  }
  const int packed = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &packed, sizeof packed);
}

}  // namespace ac3::foundations_detail

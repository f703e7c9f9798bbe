// The fixed-point steps of fixed_point_sse2_internal.hpp on 256-bit vectors, for
// the AVX2 kernels only (include it from *_avx2.cpp files, which alone are
// built for AVX2): every lane does the operations of the four-lane code in
// the same order, so each value comes out as there.
#pragma once

#include <immintrin.h>

namespace ac3::foundations_detail {
namespace {

// The low 32 bits of each 64-bit lane, in order.
inline __m128i avx2_low_halves(__m256i v) noexcept {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
}

// to_fixed25_x4 of four doubles.
inline __m128i avx2_fixed4(__m256d x) noexcept {
  __m256d y = _mm256_mul_pd(x, _mm256_set1_pd(16777216.0));
  y = _mm256_and_pd(y, _mm256_cmp_pd(y, y, _CMP_EQ_OQ));  // NaN lanes to 0
  y = _mm256_max_pd(_mm256_min_pd(y, _mm256_set1_pd(16777215.0)), _mm256_set1_pd(-16777216.0));
  const __m128i truncated = _mm256_cvttpd_epi32(y);
  const __m256d rem = _mm256_sub_pd(y, _mm256_cvtepi32_pd(truncated));
  const __m256i adjust = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_cmp_pd(rem, _mm256_set1_pd(-0.5), _CMP_LE_OQ)),
                                          _mm256_castpd_si256(_mm256_cmp_pd(rem, _mm256_set1_pd(0.5), _CMP_GE_OQ)));
  return _mm_add_epi32(truncated, avx2_low_halves(adjust));
}

// raw_exponents_x4 on eight lanes.
inline __m256i avx2_raw_exponents(__m256i v) noexcept {
  const __m256i sign = _mm256_srai_epi32(v, 31);
  const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(v, sign), sign);
  const __m256i field = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(magnitude)), 23);
  return _mm256_sub_epi32(_mm256_set1_epi32(150), field);
}

}  // namespace
}  // namespace ac3::foundations_detail

// The fixed-point conversion, exponent extraction and peak exponents eight
// values at a time on 256-bit vectors: every lane does the operations of the
// four-lane code (fixed_point_sse2_internal.hpp) in the same order, so each
// value comes out as there. The last values, and the magnitudes, which gain
// nothing from wider vectors, go through the SSE2 kernels.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "foundations/fixed_point_avx2_internal.hpp"
#include "foundations/fixed_point_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

// Eight fixed-point values, two vectors of four doubles apart.
inline __m256i avx2_fixed8(const double* in) noexcept {
  return _mm256_setr_m128i(avx2_fixed4(_mm256_loadu_pd(in)), avx2_fixed4(_mm256_loadu_pd(in + 4)));
}

// store_exponents_x4 on eight lanes: the bytes clamped to 0..24 by the same
// saturating packs, as the smaller of each and the byte there when asked.
inline void avx2_store_exponents(__m256i e, std::uint8_t* out, bool keep_smaller) noexcept {
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
  __m128i bytes = _mm_min_epu8(_mm_packus_epi16(words, words), _mm_set1_epi8(24));
  if (keep_smaller) bytes = _mm_min_epu8(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
}

// -1 in each lane of eight doubles that is a number, 0 where it is not.
inline __m256i avx2_number_mask(const double* in) noexcept {
  const __m256d lo = _mm256_loadu_pd(in);
  const __m256d hi = _mm256_loadu_pd(in + 4);
  return _mm256_setr_m128i(avx2_low_halves(_mm256_castpd_si256(_mm256_cmp_pd(lo, lo, _CMP_EQ_OQ))),
                           avx2_low_halves(_mm256_castpd_si256(_mm256_cmp_pd(hi, hi, _CMP_EQ_OQ))));
}

void avx2_to_fixed25(const double* in, std::int32_t* out, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), avx2_fixed8(in + i));
  kSse2FixedPointKernels.to_fixed25(in + i, out + i, n - i);
}

void avx2_extract_exponents(const std::int32_t* in, std::uint8_t* out, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    avx2_store_exponents(avx2_raw_exponents(v), out + i, false);
  }
  kSse2FixedPointKernels.extract_exponents(in + i, out + i, n - i);
}

void avx2_accumulate_peak_exponents(const double* in, std::uint8_t* peaks, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i e = _mm256_and_si256(avx2_raw_exponents(avx2_fixed8(in + i)), avx2_number_mask(in + i));
    avx2_store_exponents(e, peaks + i, true);
  }
  kSse2FixedPointKernels.accumulate_peak_exponents(in + i, peaks + i, n - i);
}

}  // namespace

constinit const FixedPointKernels kAvx2FixedPointKernels = {
    avx2_to_fixed25,
    avx2_extract_exponents,
    avx2_accumulate_peak_exponents,
    sse2_accumulate_magnitudes,
};

}  // namespace ac3::foundations_detail

// The AHT rows of four bins at a time on 256-bit vectors: every lane does
// the operations of the two-lane kernel (aht_row_kernels_sse2.cpp) in the
// same order, the fixed-point steps those of fixed_point_avx2_internal.hpp,
// so each value comes out as there. The last bins go through the SSE2 kernel.
#include <immintrin.h>

#include <cstring>

#include "foundations/aht_basis.hpp"
#include "foundations/aht_row_kernels_internal.hpp"
#include "foundations/fixed_point_avx2_internal.hpp"

namespace ac3::foundations_detail {
namespace {

// The exponents of two rows as store_exponents_x4 packs them (int16 lanes).
inline __m128i avx2_exponent_words(__m256i e) noexcept {
  return _mm_packs_epi32(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
}

void avx2_aht_rows(const std::array<const double*, 6>& x, std::size_t count, std::array<std::int32_t, 6>* coefs,
                   std::uint8_t* minimum) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m256d xs[6];
    for (std::size_t n = 0; n < 6; ++n) xs[n] = _mm256_loadu_pd(x[n] + i);
    __m128i f[6];
    for (std::size_t j = 0; j < 6; ++j) {
      const auto& w = kAhtBasis[j];
      __m256d sum = _mm256_mul_pd(xs[0], _mm256_set1_pd(w[0]));
      for (std::size_t n = 1; n < 6; ++n) sum = _mm256_add_pd(sum, _mm256_mul_pd(xs[n], _mm256_set1_pd(w[n])));
      f[j] = avx2_fixed4(_mm256_div_pd(sum, _mm256_set1_pd(j == 0 ? 6.0 : 4.242640687119286)));
    }
    // Bytes [rows 0, 1, 2, 3] and [rows 4, 5, 4, 5], four bins each, clamped
    // to 0..24; then the smallest over the rows, bin by bin.
    const __m128i w01 = avx2_exponent_words(avx2_raw_exponents(_mm256_setr_m128i(f[0], f[1])));
    const __m128i w23 = avx2_exponent_words(avx2_raw_exponents(_mm256_setr_m128i(f[2], f[3])));
    const __m128i w45 = avx2_exponent_words(avx2_raw_exponents(_mm256_setr_m128i(f[4], f[5])));
    const __m128i top = _mm_set1_epi8(24);
    __m128i e = _mm_min_epu8(_mm_min_epu8(_mm_packus_epi16(w01, w23), top),
                             _mm_min_epu8(_mm_packus_epi16(w45, w45), top));
    e = _mm_min_epu8(e, _mm_srli_si128(e, 8));
    e = _mm_min_epu8(e, _mm_srli_si128(e, 4));
    int before;
    std::memcpy(&before, minimum + i, sizeof before);
    const int lowest = _mm_cvtsi128_si32(_mm_min_epu8(e, _mm_cvtsi32_si128(before)));
    std::memcpy(minimum + i, &lowest, sizeof lowest);
    // Each bin's six values in row order: rows 0..3 transposed, rows 4 and 5 interleaved.
    const __m128i t0 = _mm_unpacklo_epi32(f[0], f[1]);  // r0b0 r1b0 r0b1 r1b1
    const __m128i t1 = _mm_unpacklo_epi32(f[2], f[3]);  // r2b0 r3b0 r2b1 r3b1
    const __m128i t2 = _mm_unpackhi_epi32(f[0], f[1]);  // r0b2 r1b2 r0b3 r1b3
    const __m128i t3 = _mm_unpackhi_epi32(f[2], f[3]);  // r2b2 r3b2 r2b3 r3b3
    const __m128i u0 = _mm_unpacklo_epi32(f[4], f[5]);  // r4b0 r5b0 r4b1 r5b1
    const __m128i u1 = _mm_unpackhi_epi32(f[4], f[5]);  // r4b2 r5b2 r4b3 r5b3
    auto* out = reinterpret_cast<__m128i*>(coefs[i].data());
    _mm_storeu_si128(out, _mm_unpacklo_epi64(t0, t1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coefs[i].data() + 4), u0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefs[i + 1].data()), _mm_unpackhi_epi64(t0, t1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coefs[i + 1].data() + 4), _mm_unpackhi_epi64(u0, u0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefs[i + 2].data()), _mm_unpacklo_epi64(t2, t3));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coefs[i + 2].data() + 4), u1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefs[i + 3].data()), _mm_unpackhi_epi64(t2, t3));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coefs[i + 3].data() + 4), _mm_unpackhi_epi64(u1, u1));
  }
  std::array<const double*, 6> rest{};
  for (std::size_t n = 0; n < 6; ++n) rest[n] = x[n] + i;
  kSse2AhtRowKernels.rows(rest, count - i, coefs + i, minimum + i);
}

}  // namespace

constinit const AhtRowKernels kAvx2AhtRowKernels = {avx2_aht_rows};

}  // namespace ac3::foundations_detail

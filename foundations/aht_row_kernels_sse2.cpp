// The AHT rows two bins at a time, one per lane of a 128-bit vector: the
// products summed in block order, then the norm, through the four-lane
// fixed-point steps (fixed_point_sse2_internal.hpp). A last odd bin goes
// through the reference.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "foundations/aht_basis.hpp"
#include "foundations/aht_row_kernels_internal.hpp"
#include "foundations/fixed_point_sse2_internal.hpp"

namespace ac3::foundations_detail {
namespace {

// The exponents of four fixed-point values before clamping.
__m128i raw_exponents(__m128i v) noexcept {
  return reinterpret_cast<__m128i>(raw_exponents_x4(reinterpret_cast<V4i>(v)));
}

void sse2_aht_rows(const std::array<const double*, 6>& x, std::size_t count, std::array<std::int32_t, 6>* coefs,
                   std::uint8_t* minimum) noexcept {
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    __m128d xs[6];
    for (std::size_t n = 0; n < 6; ++n) xs[n] = _mm_loadu_pd(x[n] + i);
    __m128i fixed[6];
    for (std::size_t j = 0; j < 6; ++j) {
      const auto& w = kAhtBasis[j];
      __m128d sum = _mm_mul_pd(xs[0], _mm_set1_pd(w[0]));
      for (std::size_t n = 1; n < 6; ++n) sum = _mm_add_pd(sum, _mm_mul_pd(xs[n], _mm_set1_pd(w[n])));
      fixed[j] = to_fixed25_x2(_mm_div_pd(sum, _mm_set1_pd(j == 0 ? 6.0 : 4.242640687119286)));
    }
    // Rows (0, 1), (2, 3), (4, 5), each as [row a bin i, bin i + 1, row b bin i, bin i + 1].
    const __m128i a = _mm_unpacklo_epi64(fixed[0], fixed[1]);
    const __m128i b = _mm_unpacklo_epi64(fixed[2], fixed[3]);
    const __m128i c = _mm_unpacklo_epi64(fixed[4], fixed[5]);
    // The exponents, clamped to 0..24 as extract_exponents stores them, in
    // bytes alternating between the two bins; the smallest of each bin's six.
    const __m128i ec = raw_exponents(c);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(raw_exponents(a), raw_exponents(b)), _mm_packs_epi32(ec, ec));
    __m128i e = _mm_min_epu8(bytes, _mm_set1_epi8(24));
    e = _mm_min_epu8(e, _mm_srli_si128(e, 2));
    e = _mm_min_epu8(e, _mm_srli_si128(e, 4));
    e = _mm_min_epu8(e, _mm_srli_si128(e, 8));
    const int lowest = _mm_cvtsi128_si32(e);
    minimum[i] = std::min(minimum[i], static_cast<std::uint8_t>(lowest & 0xFF));
    minimum[i + 1] = std::min(minimum[i + 1], static_cast<std::uint8_t>(lowest >> 8 & 0xFF));
    // Each bin's six values in row order.
    const __m128i ap = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bp = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i cp = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefs[i].data()), _mm_unpacklo_epi64(ap, bp));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coefs[i].data() + 4), cp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefs[i + 1].data()), _mm_unpackhi_epi64(ap, bp));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coefs[i + 1].data() + 4), _mm_unpackhi_epi64(cp, cp));
  }
  if (i < count) {
    std::array<const double*, 6> rest{};
    for (std::size_t n = 0; n < 6; ++n) rest[n] = x[n] + i;
    kPortableAhtRowKernels.rows(rest, count - i, coefs + i, minimum + i);
  }
}

}  // namespace

constinit const AhtRowKernels kSse2AhtRowKernels = {sse2_aht_rows};

}  // namespace ac3::foundations_detail

// The unit-gain scan sixteen bins at a time: one comparison tells whether a
// group holds a gain-coded bin, another whether it is all zeros and costs
// nothing (hebaps are at most 19, so signed byte comparisons hold).
#include <emmintrin.h>

#include "foundations/aht_bit_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

int unit_gain_groups(const std::uint8_t* hebaps, int start, int end, unsigned gain_span,
                     const std::uint8_t* unit_bits, int& bits) noexcept {
  const __m128i below = _mm_set1_epi8(7);
  const __m128i above = _mm_set1_epi8(static_cast<char>(8 + gain_span));
  int k = start;
  for (; k + 16 <= end; k += 16) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hebaps + k));
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(h, below), _mm_cmplt_epi8(h, above))) != 0) break;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(h, _mm_setzero_si128())) == 0xFFFF) continue;
    for (int i = 0; i < 16; ++i) bits += unit_bits[hebaps[k + i]];
  }
  return k;
}

}  // namespace

constinit const AhtBitKernels kSse2AhtBitKernels = {unit_gain_groups};

}  // namespace ac3::foundations_detail

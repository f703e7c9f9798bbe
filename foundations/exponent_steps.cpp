// The exponent step limit, sixteen values at a time.
#include "foundations/exponent_steps.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ac3::foundations_detail {

#if defined(__SSE2__)
// Sixteen bytes at a time: within a register the minimum over the values
// 1, 2, 4 and 8 places back (or ahead) with 2, 4, 8 and 16 added, by
// doubling, then the run carried in from the previous register plus 2 per
// place. Vacated places are filled with 255, which the saturating adds keep
// at 255, above every value: a sum that saturates only meets values it
// could not have lowered anyway, so every byte value is handled exactly.
void limit_exponent_steps(std::uint8_t* w, int last) noexcept {
  const int count = last + 1;
  const int padded = (count + 15) & ~15;
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i add1 = _mm_set1_epi8(2);
  const __m128i add2 = _mm_set1_epi8(4);
  const __m128i add4 = _mm_set1_epi8(8);
  const __m128i add8 = _mm_set1_epi8(16);
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](std::uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); };

  // Upwards: each value against those below it.
  const __m128i low1 = _mm_srli_si128(ones, 15);
  const __m128i low2 = _mm_srli_si128(ones, 14);
  const __m128i low4 = _mm_srli_si128(ones, 12);
  const __m128i low8 = _mm_srli_si128(ones, 8);
  const __m128i up_ramp = _mm_setr_epi8(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32);
  __m128i carry = ones;
  for (int i = 0; i < padded; i += 16) {
    __m128i y = load(w + i);
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(y, 1), low1), add1));
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(y, 2), low2), add2));
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(y, 4), low4), add4));
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(y, 8), low8), add8));
    y = _mm_min_epu8(y, _mm_adds_epu8(carry, up_ramp));
    store(w + i, y);
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(y, y), 0xFF), 0xFF);  // byte 15 everywhere
  }

  // Downwards: each value against those above it, up to w[last] only.
  const __m128i high1 = _mm_slli_si128(ones, 15);
  const __m128i high2 = _mm_slli_si128(ones, 14);
  const __m128i high4 = _mm_slli_si128(ones, 12);
  const __m128i high8 = _mm_slli_si128(ones, 8);
  const __m128i down_ramp = _mm_setr_epi8(32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2);
  carry = ones;
  for (int i = padded - 16; i >= 0; i -= 16) {
    __m128i y = load(w + i);
    if (i == padded - 16) {
      y = _mm_or_si128(y, _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(last - i))));
    }
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_srli_si128(y, 1), high1), add1));
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_srli_si128(y, 2), high2), add2));
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_srli_si128(y, 4), high4), add4));
    y = _mm_min_epu8(y, _mm_adds_epu8(_mm_or_si128(_mm_srli_si128(y, 8), high8), add8));
    y = _mm_min_epu8(y, _mm_adds_epu8(carry, down_ramp));
    store(w + i, y);
    carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_unpacklo_epi8(y, y), 0), 0);  // byte 0 everywhere
  }
}
#else
void limit_exponent_steps(std::uint8_t* w, int last) noexcept {
  for (int i = 1; i <= last; ++i) w[i] = static_cast<std::uint8_t>(std::min<int>(w[i], w[i - 1] + 2));
  for (int i = last - 1; i >= 0; --i) w[i] = static_cast<std::uint8_t>(std::min<int>(w[i], w[i + 1] + 2));
}
#endif

}  // namespace ac3::foundations_detail

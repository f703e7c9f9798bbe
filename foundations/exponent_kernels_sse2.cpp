// The exponent kernels sixteen bytes (or two doubles) at a time on 128-bit
// vectors. Byte minima, saturating differences and sums of absolute
// differences are exact, so each kernel gives the portable one's values;
// where a length is not a multiple of sixteen the last sixteen values are
// taken again where that is harmless, else finished one at a time.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundations/exponent_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

__m128i load(const std::uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(std::uint8_t* p, __m128i x) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// The two halves' sums of a vector of _mm_sad_epu8 sums.
int sad_total(__m128i sums) noexcept {
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

// Within a register the minimum over the values 1, 2, 4 and 8 places back
// (or ahead) with 2, 4, 8 and 16 added, by doubling, then the run carried
// in from the previous register plus 2 per place. Vacated places are filled
// with 255, which the saturating adds keep at 255, above every value: a sum
// that saturates only meets values it could not have lowered anyway, so
// every byte value is handled exactly.
void limit_steps(std::uint8_t* w, int last) noexcept {
  const int count = last + 1;
  const int padded = (count + 15) & ~15;
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i add1 = _mm_set1_epi8(2);
  const __m128i add2 = _mm_set1_epi8(4);
  const __m128i add4 = _mm_set1_epi8(8);
  const __m128i add8 = _mm_set1_epi8(16);
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);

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

void lower(std::uint8_t* into, const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  auto lower16 = [&](int at) { store(into + at, _mm_min_epu8(load(a + at), load(b + at))); };
  int k = 0;
  for (; k + 16 <= n; k += 16) lower16(k);
  if (k < n && n >= 16) {
    // The last sixteen again: the smaller of the two is the same twice over.
    lower16(n - 16);
    return;
  }
  for (; k < n; ++k) into[k] = std::min(a[k], b[k]);
}

int distance(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  __m128i sums = _mm_setzero_si128();
  int k = 0;
  for (; k + 16 <= n; k += 16) sums = _mm_add_epi64(sums, _mm_sad_epu8(load(a + k), load(b + k)));
  int sum = sad_total(sums);
  for (; k < n; ++k) sum += std::abs(int{a[k]} - int{b[k]});
  return sum;
}

void raise_magnitudes(double* peak, const double* x, int n) noexcept {
  const __m128d sign = _mm_set1_pd(-0.0);
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    const __m128d magnitude = _mm_andnot_pd(sign, _mm_loadu_pd(x + k));
    // maxpd(m, p) is `m > p ? m : p`: p when m is NaN, as std::max(p, m) keeps p.
    _mm_storeu_pd(peak + k, _mm_max_pd(magnitude, _mm_loadu_pd(peak + k)));
  }
  for (; k < n; ++k) peak[k] = std::max(peak[k], std::fabs(x[k]));
}

// Sixteen bins at a time: pairs by a byte shift, fours by another.
template <int G>
void group_minima_of(const std::uint8_t* e, int first, int n, std::uint8_t* w) noexcept {
  const __m128i ceiling = _mm_set1_epi8(24);
  int i = 1;
  int k = first;
  if constexpr (G == 1) {
    for (; k + 32 <= n; k += 32, i += 32) {
      store(w + i, _mm_min_epu8(load(e + k), ceiling));
      store(w + i + 16, _mm_min_epu8(load(e + k + 16), ceiling));
    }
  }
  for (; k + 16 <= n; k += 16, i += 16 / G) {
    __m128i x = _mm_min_epu8(load(e + k), ceiling);
    if constexpr (G == 1) {
      store(w + i, x);
      continue;
    }
    const __m128i low_byte = G == 2 ? _mm_set1_epi16(0x00FF) : _mm_set1_epi32(0x000000FF);
    x = _mm_min_epu8(x, _mm_srli_si128(x, 1));
    if constexpr (G == 4) x = _mm_min_epu8(x, _mm_srli_si128(x, 2));
    x = _mm_and_si128(x, low_byte);
    if constexpr (G == 4) x = _mm_packs_epi32(x, x);
    x = _mm_packus_epi16(x, x);
    if constexpr (G == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w + i), x);
    } else {
      const int four = _mm_cvtsi128_si32(x);
      std::memcpy(w + i, &four, 4);
    }
  }
  for (; k + G <= n; k += G, ++i) {
    std::uint8_t v = 24;
    for (int j = 0; j < G; ++j) v = std::min(v, e[k + j]);
    w[i] = v;
  }
  if (k < n) {
    std::uint8_t v = 24;
    for (; k < n; ++k) v = std::min(v, e[k]);
    w[i] = v;
  }
}

void group_minima(const std::uint8_t* e, int first, int n, int g, std::uint8_t* w) noexcept {
  switch (g) {
    case 1: group_minima_of<1>(e, first, n, w); return;
    case 2: group_minima_of<2>(e, first, n, w); return;
    default: group_minima_of<4>(e, first, n, w); return;
  }
}

template <int G>
void expand_of(const std::uint8_t* w, int first, int n, std::uint8_t* c) noexcept {
  for (int k = first, i = 1; k < n; k += 8 * G, i += 8) {
    __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i));
    x = _mm_unpacklo_epi8(x, x);
    if constexpr (G == 2) {
      store(c + k, x);
    } else {
      store(c + k, _mm_unpacklo_epi8(x, x));
      store(c + k + 16, _mm_unpackhi_epi8(x, x));
    }
  }
}

void expand(const std::uint8_t* w, int first, int n, int g, std::uint8_t* c) noexcept {
  if (g == 2) {
    expand_of<2>(w, first, n, c);
  } else {
    expand_of<4>(w, first, n, c);
  }
}

// The bins of the last sixteen that the whole chunks have not counted: all
// ones in the last n % 16 bytes.
__m128i fresh_of_last_sixteen(int n) noexcept {
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int counted = 16 - n % 16;
  return _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(counted - 1)));
}

std::uint32_t block_loss(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w, int n) noexcept {
  if (n < 16) return kPortableExponentKernels.block_loss(row, c, w, n);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_min_epu8(_mm_subs_epu8(load(row + k), load(c + k)), load(w + k)), zero));
  }
  if (k < n) {
    const int at = n - 16;
    const __m128i loss = _mm_min_epu8(_mm_subs_epu8(load(row + at), load(c + at)), load(w + at));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(loss, fresh_of_last_sixteen(n)), zero));
  }
  return static_cast<std::uint32_t>(sad_total(sums));
}

// The blocks' per-bin losses summed in bytes (the weights keep the sums
// there), for a fixed block count so that the block loop unrolls.
template <int kCount>
std::uint32_t run_loss_of(const std::uint8_t* const* rows, const std::uint8_t* c, const std::uint8_t* w,
                          int n) noexcept {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  std::array<const std::uint8_t*, kCount> r;
  for (int b = 0; b < kCount; ++b) r[static_cast<std::size_t>(b)] = rows[b];
  auto chunk = [&](int at, __m128i weight) {
    const __m128i coded = load(c + at);
    __m128i acc = _mm_min_epu8(_mm_subs_epu8(load(r[0] + at), coded), weight);
    for (int b = 1; b < kCount; ++b) {
      acc = _mm_add_epi8(acc, _mm_min_epu8(_mm_subs_epu8(load(r[static_cast<std::size_t>(b)] + at), coded), weight));
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(acc, zero));
  };
  int k = 0;
  for (; k + 16 <= n; k += 16) chunk(k, load(w + k));
  // The last sixteen bins, those the whole chunks counted weighed 0.
  if (k < n) chunk(n - 16, _mm_and_si128(load(w + n - 16), fresh_of_last_sixteen(n)));
  return static_cast<std::uint32_t>(sad_total(sums));
}

std::uint32_t run_loss(const std::uint8_t* const* rows, int count, const std::uint8_t* c, const std::uint8_t* w,
                       int n) noexcept {
  if (n >= 16) {
    switch (count) {
      case 1: return run_loss_of<1>(rows, c, w, n);
      case 2: return run_loss_of<2>(rows, c, w, n);
      case 3: return run_loss_of<3>(rows, c, w, n);
      case 4: return run_loss_of<4>(rows, c, w, n);
      case 5: return run_loss_of<5>(rows, c, w, n);
      case 6: return run_loss_of<6>(rows, c, w, n);
      default: break;
    }
  }
  return kPortableExponentKernels.run_loss(rows, count, c, w, n);
}

}  // namespace

const ExponentKernels kSse2ExponentKernels = {limit_steps, lower,      distance,   raise_magnitudes,
                                              group_minima, expand,   block_loss, run_loss};

}  // namespace ac3::foundations_detail

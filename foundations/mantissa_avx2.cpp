// quantize_mantissa eight bins at a time on 256-bit vectors. The mantissa is
// first held to [-2^24, 2^24], which changes no code (a larger magnitude
// only clamps to the same end of the quantiser's range) and keeps the
// products within 32 bits, where the formula of the 64-bit scalar code
// gives the same values.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundations/mantissa_internal.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3::foundations_detail {
namespace {

// One quantiser parameter for baps 0..15 (bap 0: zeros), as two vectors of
// eight for a lookup by permutation.
struct Column {
  __m256i low, high;
};

template <class Field>
Column column(Field field) noexcept {
  std::array<std::int32_t, 16> t{};
  for (std::size_t bap = 1; bap < 16; ++bap) t[bap] = static_cast<std::int32_t>(field(mantissa_detail::kQuantisers[bap]));
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.data())),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.data() + 8))};
}

// The parameter of each lane's bap (0..15), `upper` where the bap is 8 or more.
inline __m256i look_up(const Column& c, __m256i bap, __m256i upper) noexcept {
  return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(c.low, bap), _mm256_permutevar8x32_epi32(c.high, bap), upper);
}

}  // namespace

std::size_t avx2_quantize_mantissas(const std::int32_t* fixed, const std::uint8_t* exponents,
                                    const std::uint8_t* baps, std::size_t n, std::uint32_t* codes) noexcept {
  using Q = mantissa_detail::Quantiser;
  struct Columns {
    Column scale, bias, shift, low, high, mask;
  };
  static const Columns t{column([](const Q& q) { return q.scale; }), column([](const Q& q) { return q.bias; }),
                         column([](const Q& q) { return q.shift; }), column([](const Q& q) { return q.low; }),
                         column([](const Q& q) { return q.high; }),  column([](const Q& q) { return q.mask; })};
  const Column& scale = t.scale;
  const Column& bias = t.bias;
  const Column& shift = t.shift;
  const Column& low = t.low;
  const Column& high = t.high;
  const Column& mask = t.mask;
  const __m256i top = _mm256_set1_epi32(1 << 24);
  const __m256i bottom = _mm256_set1_epi32(-(1 << 24));
  const __m256i fifteen = _mm256_set1_epi32(15);
  const __m256i seven = _mm256_set1_epi32(7);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fixed + i));
    const __m256i e = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(exponents + i)));
    const __m256i bap = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(baps + i)));
    // Baps above 15 give 0, as bap 0 does.
    const __m256i index = _mm256_andnot_si256(_mm256_cmpgt_epi32(bap, fifteen), bap);
    const __m256i upper = _mm256_cmpgt_epi32(index, seven);
    const __m256i m = _mm256_max_epi32(_mm256_min_epi32(_mm256_sllv_epi32(f, e), top), bottom);
    __m256i code = _mm256_add_epi32(_mm256_mullo_epi32(look_up(scale, index, upper), m), look_up(bias, index, upper));
    code = _mm256_srav_epi32(code, look_up(shift, index, upper));
    code = _mm256_min_epi32(_mm256_max_epi32(code, look_up(low, index, upper)), look_up(high, index, upper));
    code = _mm256_and_si256(code, look_up(mask, index, upper));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), code);
  }
  return i;
}

}  // namespace ac3::foundations_detail

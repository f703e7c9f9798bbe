// quantize_mantissa eight bins at a time on 256-bit vectors, the last bins
// through the portable quantiser; the other mantissa kernels of the AVX2
// tier are the SSE2 ones. The mantissa is first held to [-2^24, 2^24],
// which changes no code (a larger magnitude only clamps to the same end of
// the quantiser's range) and keeps the products within 32 bits, where the
// formula of the 64-bit scalar code gives the same values. Each bap's
// quantiser comes from two bytes, its scale and its shift, looked up by byte
// shuffles; the rest follows from them (checked below against the scalar
// table).
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundations/mantissa_kernels_internal.hpp"
#include "kestrune/ac3/mantissa.hpp"

namespace ac3::foundations_detail {
namespace {

using mantissa_detail::kQuantisers;

// 2^(24 - shift): 2^(b-1) for a b-bit two's-complement quantiser, 0 for a
// symmetric one (shift 25).
constexpr std::int64_t half_range(int shift) noexcept { return shift <= 24 ? std::int64_t{1} << (24 - shift) : 0; }

constexpr bool derived_from_scale_and_shift() noexcept {
  for (std::size_t bap = 1; bap < 16; ++bap) {
    const auto& q = kQuantisers[bap];
    const std::int64_t t = half_range(q.shift);
    if (q.bias != q.scale << (q.shift - 1)) return false;
    if (q.low != -t || q.high != (t > q.scale ? t : q.scale) - 1) return false;
    if (q.mask != static_cast<std::uint32_t>(2 * t - 1)) return false;
  }
  return true;
}
static_assert(derived_from_scale_and_shift(), "the quantisers' bias, range and mask follow from scale and shift");

// A byte per bap 0..15 (bap 0: 0), in both 128-bit halves for the shuffle.
template <class Field>
constexpr std::array<std::uint8_t, 32> byte_table(Field field) noexcept {
  std::array<std::uint8_t, 32> t{};
  for (std::size_t bap = 1; bap < 16; ++bap) t[bap] = t[bap + 16] = static_cast<std::uint8_t>(field(kQuantisers[bap]));
  return t;
}
constexpr auto kScales = byte_table([](const mantissa_detail::Quantiser& q) { return q.scale; });
constexpr auto kShifts = byte_table([](const mantissa_detail::Quantiser& q) { return q.shift; });

void avx2_quantize_mantissas(const std::int32_t* fixed, const std::uint8_t* exponents, const std::uint8_t* baps,
                             std::size_t n, std::uint32_t* codes) noexcept {
  const __m256i scales = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kScales.data()));
  const __m256i shifts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kShifts.data()));
  const __m256i top = _mm256_set1_epi32(1 << 24);
  const __m256i bottom = _mm256_set1_epi32(-(1 << 24));
  const __m256i fifteen = _mm256_set1_epi32(15);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i twenty_four = _mm256_set1_epi32(24);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fixed + i));
    const __m256i e = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(exponents + i)));
    const __m256i bap = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(baps + i)));
    // Baps above 15 give 0, as bap 0 does (scale 0). Each lane's index
    // sits in its low byte with zeros above, which look up bap 0's zeros.
    const __m256i index = _mm256_andnot_si256(_mm256_cmpgt_epi32(bap, fifteen), bap);
    const __m256i scale = _mm256_shuffle_epi8(scales, index);
    const __m256i shift = _mm256_shuffle_epi8(shifts, index);
    const __m256i m = _mm256_max_epi32(_mm256_min_epi32(_mm256_sllv_epi32(f, e), top), bottom);
    // Shift counts past 31 (from bap 0 and the symmetric quantisers) give 0.
    const __m256i bias = _mm256_sllv_epi32(scale, _mm256_sub_epi32(shift, one));
    const __m256i t = _mm256_sllv_epi32(one, _mm256_sub_epi32(twenty_four, shift));
    __m256i code = _mm256_srav_epi32(_mm256_add_epi32(_mm256_mullo_epi32(scale, m), bias), shift);
    const __m256i high = _mm256_sub_epi32(_mm256_max_epi32(t, scale), one);
    const __m256i low = _mm256_sub_epi32(_mm256_setzero_si256(), t);
    code = _mm256_min_epi32(_mm256_max_epi32(code, low), high);
    code = _mm256_and_si256(code, _mm256_sub_epi32(_mm256_add_epi32(t, t), one));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), code);
  }
  portable_quantize_mantissas(fixed + i, exponents + i, baps + i, n - i, codes + i);
}

}  // namespace

constinit const MantissaKernels kAvx2MantissaKernels = {
    avx2_quantize_mantissas,
    sse2_zero_baps,
    sse2_bap_changes,
    sse2_split_silent,
};

}  // namespace ac3::foundations_detail

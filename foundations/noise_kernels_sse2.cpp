// The noise generators' values four states at a time on 128-bit vectors,
// which every x86-64 processor runs.
#include <emmintrin.h>

#include <array>
#include <cstddef>

#include "foundations/noise_kernels_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::foundations_detail {
namespace {

// Four xorshift32 steps as one linear map over the bits of the state: the
// image of each byte value in each byte of the state, whose images of the
// four bytes xor to the image of the whole state.
struct FourSteps {
  std::array<std::array<std::uint32_t, 256>, 4> byte{};
};

constexpr FourSteps kFourSteps = [] {
  FourSteps t;
  for (std::size_t place = 0; place < 4; ++place) {
    for (std::uint32_t v = 0; v < 256; ++v) {
      std::uint32_t s = v << (8 * place);
      for (int i = 0; i < 4; ++i) s = a52::xorshift32(s);
      t.byte[place][v] = s;
    }
  }
  return t;
}();

inline std::uint32_t four_steps(std::uint32_t s) noexcept {
  return kFourSteps.byte[0][s & 0xFF] ^ kFourSteps.byte[1][(s >> 8) & 0xFF] ^ kFourSteps.byte[2][(s >> 16) & 0xFF] ^
         kFourSteps.byte[3][s >> 24];
}

inline double value(std::uint32_t s, double scale) noexcept { return (s / 4294967295.0 * 2.0 - 1.0) * scale; }

// value() of two states in two lanes, the same operations in the same order.
inline void two_values(std::uint32_t a, std::uint32_t b, const __m128d scale, double* out) noexcept {
  // The states as doubles, exactly: flipped into signed range, converted,
  // and moved back up by 2^31.
  const __m128i flipped = _mm_set_epi32(0, 0, static_cast<int>(b ^ 0x80000000u), static_cast<int>(a ^ 0x80000000u));
  const __m128d x = _mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0));
  const __m128d v = _mm_mul_pd(
      _mm_sub_pd(_mm_mul_pd(_mm_div_pd(x, _mm_set1_pd(4294967295.0)), _mm_set1_pd(2.0)), _mm_set1_pd(1.0)), scale);
  _mm_storeu_pd(out, v);
}

void draw(std::uint32_t& state, double scale, double* out, int n) noexcept {
  int i = 0;
  if (n >= 8) {
    std::uint32_t s0 = a52::xorshift32(state);
    std::uint32_t s1 = a52::xorshift32(s0);
    std::uint32_t s2 = a52::xorshift32(s1);
    std::uint32_t s3 = a52::xorshift32(s2);
    const __m128d lanes_scale = _mm_set1_pd(scale);
    for (;;) {
      two_values(s0, s1, lanes_scale, out + i);
      two_values(s2, s3, lanes_scale, out + i + 2);
      i += 4;
      if (i + 4 > n) break;
      s0 = four_steps(s0);
      s1 = four_steps(s1);
      s2 = four_steps(s2);
      s3 = four_steps(s3);
    }
    state = s3;
  }
  for (; i < n; ++i) {
    state = a52::xorshift32(state);
    out[i] = value(state, scale);
  }
}

}  // namespace

constinit const NoiseKernels kSse2NoiseKernels = {draw};

}  // namespace ac3::foundations_detail

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "foundations/fixed_point_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::foundations_detail {
namespace {

#ifdef KESTRUNE_HAVE_AVX2
// Random doubles of every kind the conversion meets: ordinary coefficients,
// exact halves of the fixed-point step, values past the clamps, NaN,
// infinities, signed zeros and subnormals.
std::vector<double> awkward_values(std::mt19937& rng, std::size_t n) {
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             0.0, -0.0, 1e-310, -1.0, 1.0, 0.99999999, -1.00000001, 1e300};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) {
    switch (rng() % 6) {
      case 0: v = specials[rng() % 12]; break;
      case 1: v = (static_cast<double>(static_cast<std::int32_t>(rng() % (1u << 26)) - (1 << 25)) + 0.5) / 16777216.0; break;
      case 2: v = std::ldexp(unit(rng), -static_cast<int>(rng() % 40)); break;
      default: v = unit(rng); break;
    }
  }
  return x;
}

// The eight-lane kernels against the four-lane functions they mirror, value
// by value, over random lengths and awkward values.
TEST(FixedPointKernels, EightLanesEqualFourLanes) {
  if (!use_avx2_kernels()) GTEST_SKIP() << "the AVX2 kernels are not in use on this processor or tier";
  std::mt19937 rng(808);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t n = rng() % 270;
    const std::vector<double> x = awkward_values(rng, n + 8);

    std::vector<std::int32_t> fast(n + 8, 7), plain(n + 8, 7);
    const std::size_t done = avx2_to_fixed25(x.data(), fast.data(), n);
    ASSERT_EQ(done, n / 8 * 8);
    for (std::size_t i = 0; i + 4 <= done; i += 4) {
      const V4i v = to_fixed25_x4(x.data() + i);
      std::memcpy(plain.data() + i, &v, sizeof v);
    }
    ASSERT_EQ(fast, plain) << "fixed point, trial " << trial;

    // Exponents of the fixed-point values and of raw 32-bit words.
    std::vector<std::int32_t> words(fast);
    for (std::size_t i = 0; i < n; i += 3) words[i] = static_cast<std::int32_t>(rng());
    words[0] = std::numeric_limits<std::int32_t>::min();
    for (const auto* in : {&fast, &words}) {
      std::vector<std::uint8_t> e_fast(n + 8, 99), e_plain(n + 8, 99);
      ASSERT_EQ(avx2_extract_exponents(in->data(), e_fast.data(), n), done);
      for (std::size_t i = 0; i + 4 <= done; i += 4) {
        V4i v;
        std::memcpy(&v, in->data() + i, sizeof v);
        store_exponents_x4(raw_exponents_x4(v), e_plain.data() + i, false);
      }
      ASSERT_EQ(e_fast, e_plain) << "exponents, trial " << trial;
    }

    // Peak exponents lowered from random starting peaks.
    std::vector<std::uint8_t> p_fast(n + 8), p_plain;
    for (auto& p : p_fast) p = static_cast<std::uint8_t>(rng() % 25);
    p_plain = p_fast;
    ASSERT_EQ(avx2_accumulate_peak_exponents(x.data(), p_fast.data(), n), done);
    for (std::size_t i = 0; i + 4 <= done; i += 4) {
      store_exponents_x4(raw_exponents_x4(to_fixed25_x4(x.data() + i)) & number_mask_x4(x.data() + i),
                         p_plain.data() + i, true);
    }
    ASSERT_EQ(p_fast, p_plain) << "peaks, trial " << trial;
  }
}
#endif

}  // namespace
}  // namespace ac3::foundations_detail

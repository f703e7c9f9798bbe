#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>

#include "ac3/encoder_exponent_kernels.hpp"

namespace ac3::detail {
namespace {

// The vector loops against the plain ones over random data, every length
// and start offset that an exponent stage can ask for, with values that
// straddle the byte range and magnitudes that include NaN, infinities and
// signed zeros.
TEST(EncoderExponentKernels, EqualTheirPlainLoops) {
  std::mt19937 rng(4242);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             0.0, -0.0, 1e-300, -2.5};
  for (int trial = 0; trial < 3000; ++trial) {
    const int start = static_cast<int>(rng() % 40);
    const int n = static_cast<int>(rng() % (257 - start));
    std::array<std::uint8_t, 256> a{}, b{};
    for (int i = 0; i < 256; ++i) {
      a[i] = static_cast<std::uint8_t>(trial % 3 == 0 ? rng() : rng() % 25);
      b[i] = static_cast<std::uint8_t>(trial % 3 == 0 ? rng() : rng() % 25);
    }
    EXPECT_EQ(exponent_distance(a.data() + start, b.data() + start, n),
              exponent_distance_portable(a.data() + start, b.data() + start, n))
        << trial;

    auto fast = a;
    auto plain = a;
    lower_exponents(fast.data() + start, b.data() + start, n);
    lower_exponents_portable(plain.data() + start, b.data() + start, n);
    EXPECT_EQ(fast, plain) << trial;

    std::array<double, 256> peak{}, x{};
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    for (int i = 0; i < 256; ++i) {
      peak[i] = rng() % 4 == 0 ? 0.0 : std::fabs(value(rng));
      x[i] = rng() % 8 == 0 ? specials[rng() % 8] : value(rng);
    }
    auto fast_peak = peak;
    auto plain_peak = peak;
    raise_magnitudes(fast_peak.data() + start, x.data() + start, n);
    raise_magnitudes_portable(plain_peak.data() + start, x.data() + start, n);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fast_peak[i]), std::bit_cast<std::uint64_t>(plain_peak[i]))
          << trial << " " << i;
    }
  }
}

}  // namespace
}  // namespace ac3::detail

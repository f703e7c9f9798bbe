// Every table of the noise generator's kernel against the portable
// reference, bit for bit, in the values and in the state it leaves: every
// count up to past a block's bins, seeds with high and low bits set and the
// stuck zero state, several scales (also negative, zero and non-finite),
// and outputs past the count left as they were. Each table this processor
// runs is checked, whatever the tier in use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/noise_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

test::KernelTables<NoiseKernels> tables_to_check() {
  return test::runnable_tables(kSse2NoiseKernels);
}

TEST(NoiseKernels, EveryTableEqualsThePortableReference) {
  const auto tables = tables_to_check();
  const double scales[] = {0.7071067811865476, -1.5, 0.0, 1e-310, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (const std::uint32_t seed : {0u, 1u, 0x6C8E9CF7u, 0x80000000u, 0xFFFFFFFFu, 0x9E3779B9u}) {
    for (const double scale : scales) {
      for (int n = 0; n <= 300; ++n) {
        std::uint32_t want_state = seed;
        std::vector<double> want(static_cast<std::size_t>(n) + 3, -7.0);
        kPortableNoiseKernels.draw(want_state, scale, want.data() + 1, n);
        for (const auto& [name, k] : tables) {
          std::uint32_t state = seed;
          std::vector<double> got(want.size(), -7.0);
          k->draw(state, scale, got.data() + 1, n);
          const std::string where = name + ", seed " + std::to_string(seed) + ", scale " + std::to_string(scale) +
                                    ", n " + std::to_string(n);
          ASSERT_EQ(state, want_state) << where;
          ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

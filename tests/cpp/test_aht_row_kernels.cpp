// Every table of the AHT row kernel against the portable reference, bit for
// bit: random bin counts and misaligned spans of coefficients of every
// magnitude, signed zeros, subnormals, values past the fixed-point clamps,
// infinities and NaN, and bins whose rows land on the fixed-point form's
// half steps. Each table this processor runs is checked, whatever
// the tier in use.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/aht_basis.hpp"
#include "foundations/aht_row_kernels_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::foundations_detail {
namespace {

test::KernelTables<AhtRowKernels> tables_to_check() {
  return test::runnable_tables(kSse2AhtRowKernels, KESTRUNE_AVX2_TABLE(kAvx2AhtRowKernels));
}

double coefficient(std::mt19937& rng) {
  const double specials[] = {0.0, -0.0, 1e-310, -1e-310, 1.0, -1.0, 3.0, -7.5,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (rng() % 8) {
    case 0: return specials[rng() % std::size(specials)];
    case 1: return std::ldexp(unit(rng), -static_cast<int>(rng() % 30));
    default: return unit(rng);
  }
}

// A bin of one coefficient whose row `j` lands within a rounding of a half
// step of the fixed-point form, where the last bit of the row decides.
void near_half_step(std::mt19937& rng, std::array<std::vector<double>, 6>& blocks, std::size_t i) {
  const std::size_t j = rng() % 6;
  std::size_t n = rng() % 6;
  while (kAhtBasis[j][n] == 0.0) n = rng() % 6;
  const double half = (static_cast<double>(static_cast<int>(rng() % 4096) - 2048) + 0.5) / 16777216.0;
  for (std::size_t b = 0; b < 6; ++b) blocks[b][i] = 0.0;
  blocks[n][i] = half * (j == 0 ? 6.0 : 4.242640687119286) / kAhtBasis[j][n];
}

TEST(AhtRowKernels, EveryTableEqualsThePortableReference) {
  const auto tables = tables_to_check();
  std::mt19937 rng(61);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t count = trial < 20 ? trial : rng() % 254;
    const std::size_t at = rng() % 4;
    // A block of quiet or silent bins now and then, where the six rows are
    // sums of zeros of either sign.
    const bool quiet = trial % 7 == 0;
    std::array<std::vector<double>, 6> blocks;
    std::array<const double*, 6> x{};
    for (std::size_t n = 0; n < 6; ++n) {
      blocks[n].resize(count + at + 4);
      for (double& v : blocks[n]) v = quiet ? (rng() % 2 ? 0.0 : -0.0) : coefficient(rng);
      x[n] = blocks[n].data() + at;
    }
    for (std::size_t i = 0; i < count + at; ++i) {
      if (rng() % 4 == 0) near_half_step(rng, blocks, i);
    }
    std::vector<std::uint8_t> minimum(count + 4);
    for (auto& m : minimum) m = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : 24);
    const std::array<std::int32_t, 6> unset{7, 7, 7, 7, 7, 7};
    std::vector<std::array<std::int32_t, 6>> coefs_want(count + 4, unset);
    std::vector<std::uint8_t> minimum_want = minimum;
    kPortableAhtRowKernels.rows(x, count, coefs_want.data(), minimum_want.data());
    for (const auto& [name, k] : tables) {
      std::vector<std::array<std::int32_t, 6>> coefs(count + 4, unset);
      std::vector<std::uint8_t> lowered = minimum;
      k->rows(x, count, coefs.data(), lowered.data());
      ASSERT_EQ(coefs, coefs_want) << name << ", trial " << trial << ", " << count << " bins";
      ASSERT_EQ(lowered, minimum_want) << name << ", trial " << trial << ", " << count << " bins";
    }
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

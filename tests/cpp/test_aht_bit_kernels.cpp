// Every table of the AHT unit-gain scan against the portable reference: the
// bin it stops at and the bits it counts, for every gain-coded span, hebaps
// 0..19 in runs of zeros, unit-gain bins and gain-coded bins at random
// places, every short range, random starts, and bytes past the range that
// would stop a kernel reading too far. Each table this processor runs is
// checked, whatever the tier in use.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/aht_bit_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

test::KernelTables<AhtBitKernels> tables_to_check() {
  return test::runnable_tables(kSse2AhtBitKernels);
}

// Distinct costs, 0 for hebap 0 as the contract asks, so that a bin counted
// twice or not at all shows.
std::array<std::uint8_t, 256> unit_bits_table() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t h = 1; h <= 19; ++h) t[h] = static_cast<std::uint8_t>(3 * h + 1);
  return t;
}

TEST(AhtBitKernels, UnitGainGroupsEqualTheReference) {
  const auto tables = tables_to_check();
  const auto unit_bits = unit_bits_table();
  std::mt19937 rng(81);
  for (int trial = 0; trial < 6000; ++trial) {
    const unsigned gain_span = std::array<unsigned, 3>{0, 4, 9}[rng() % 3];  // gaqmod 0, 1, 2 or 3
    const int start = static_cast<int>(rng() % 40);
    const int length = trial < 400 ? trial % 80 : static_cast<int>(rng() % 260);
    const int end = start + length;
    // Past the range: a gain-coded hebap.
    std::vector<std::uint8_t> hebaps(static_cast<std::size_t>(end) + 16, 9);
    // Mostly zeros or unit-gain hebaps, by runs; now and then a gain-coded one.
    const unsigned kind = rng() % 4;
    for (int k = start; k < end; ++k) {
      std::uint8_t h = 0;
      if (kind == 1 || (kind == 2 && (k / 16) % 2 == 0)) h = static_cast<std::uint8_t>(rng() % 8);
      if (kind == 3) h = static_cast<std::uint8_t>(rng() % 20);
      if (rng() % 97 == 0) h = static_cast<std::uint8_t>(8 + rng() % 12);
      hebaps[static_cast<std::size_t>(k)] = h;
    }
    int want_bits = 5;
    const int want = kPortableAhtBitKernels.unit_gain_groups(hebaps.data(), start, end, gain_span, unit_bits.data(),
                                                             want_bits);
    ASSERT_GE(want, start);
    ASSERT_LE(want, end);
    for (const auto& [name, k] : tables) {
      int bits = 5;
      const int got = k->unit_gain_groups(hebaps.data(), start, end, gain_span, unit_bits.data(), bits);
      const std::string where = name + ", trial " + std::to_string(trial) + ", bins " + std::to_string(start) +
                                ".." + std::to_string(end) + ", span " + std::to_string(gain_span);
      ASSERT_EQ(got, want) << where;
      ASSERT_EQ(bits, want_bits) << where;
    }
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

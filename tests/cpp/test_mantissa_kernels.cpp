// Every table of the mantissa kernels against the portable reference, bit
// for bit: mantissas over the whole 32-bit range with every exponent and
// every bap a byte holds, and bap ranges of long and short runs, zeros and
// baps past 15, at random and edge lengths and starts. Each table this
// processor runs is checked, whatever the tier in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/mantissa_kernels_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::foundations_detail {
namespace {

test::KernelTables<MantissaKernels> tables_to_check() {
  return test::runnable_tables(kSse2MantissaKernels, KESTRUNE_AVX2_TABLE(kAvx2MantissaKernels));
}

TEST(MantissaKernels, QuantiserEqualsTheReference) {
  const auto tables = tables_to_check();
  std::mt19937 rng(99);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t n = trial < 40 ? trial : rng() % 300;
    const std::size_t at = rng() % 8;
    const std::size_t size = n + at + 8;
    // Within the contract: fixed * 2^e inside 32 bits, exponents 0..24.
    std::vector<std::int32_t> fixed(size);
    std::vector<std::uint8_t> exps(size);
    std::vector<std::uint8_t> baps(size);
    for (std::size_t i = 0; i < size; ++i) {
      std::int32_t mantissa = 0;
      switch (rng() % 4) {
        case 0: mantissa = static_cast<std::int32_t>(rng()); break;
        case 1: mantissa = rng() % 2 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max(); break;
        default: mantissa = static_cast<std::int32_t>(rng() % (1u << 25)) - (1 << 24); break;
      }
      exps[i] = static_cast<std::uint8_t>(rng() % 25);
      fixed[i] = mantissa >> exps[i];
      baps[i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : rng() % 16);
    }
    std::vector<std::uint32_t> want(size, 0xDEADBEEF);
    kPortableMantissaKernels.quantize(fixed.data() + at, exps.data() + at, baps.data() + at, n, want.data() + at);
    for (const auto& [name, k] : tables) {
      std::vector<std::uint32_t> got(size, 0xDEADBEEF);
      k->quantize(fixed.data() + at, exps.data() + at, baps.data() + at, n, got.data() + at);
      ASSERT_EQ(got, want) << name << ", trial " << trial << ", " << n << " bins";
    }
  }
}

// Baps in runs of random lengths: long runs, changes every bin or two,
// zeros among the coded baps, and baps past 15 (which code nothing).
std::vector<std::uint8_t> bap_runs(std::mt19937& rng, std::size_t n) {
  const int longest = 1 + static_cast<int>(rng() % 40);
  std::vector<std::uint8_t> baps(n);
  for (std::size_t i = 0; i < n;) {
    std::uint8_t bap = 0;
    switch (rng() % 5) {
      case 0: bap = 0; break;
      case 1: bap = static_cast<std::uint8_t>(rng() % 256); break;
      default: bap = static_cast<std::uint8_t>(rng() % 16); break;
    }
    for (int run = 1 + static_cast<int>(rng() % longest); run > 0 && i < n; --run) baps[i++] = bap;
  }
  return baps;
}

TEST(MantissaKernels, TalliesAndSplitEqualTheReference) {
  const auto tables = tables_to_check();
  const MantissaKernels& ref = kPortableMantissaKernels;
  std::mt19937 rng(7);
  constexpr int kRange = 256;  // the most bins the run decoder splits at once
  for (int trial = 0; trial < 4000; ++trial) {
    const std::vector<std::uint8_t> baps = bap_runs(rng, kRange + 40);
    constexpr int kEdges[] = {0, 1, 2, 15, 16, 17, 18, 31, 32, 33, kRange};
    const int length = trial < 2 * static_cast<int>(std::size(kEdges)) ? kEdges[trial % std::size(kEdges)]
                                                                        : static_cast<int>(rng() % (kRange + 1));
    const int begin = static_cast<int>(rng() % 40);
    const int end = begin + length;
    const std::string where = ", trial " + std::to_string(trial) + ", bins " + std::to_string(begin) + ".." +
                              std::to_string(end);

    const int zeros = ref.zero_baps(baps.data(), begin, end);
    const int changes = ref.bap_changes(baps.data(), begin, end);
    std::array<std::uint8_t, kRange + 8> silent_want{};
    std::array<std::uint8_t, kRange + 8> coded_want{};
    const auto [silent, coded] = ref.split_silent(baps.data(), begin, end, silent_want.data(), coded_want.data());
    ASSERT_EQ(silent, zeros);
    ASSERT_EQ(silent + coded, length);
    for (const auto& [name, k] : tables) {
      EXPECT_EQ(k->zero_baps(baps.data(), begin, end), zeros) << name << where;
      EXPECT_EQ(k->bap_changes(baps.data(), begin, end), changes) << name << where;
      std::array<std::uint8_t, kRange + 8> silent_at{};
      std::array<std::uint8_t, kRange + 8> coded_at{};
      const auto [got_silent, got_coded] = k->split_silent(baps.data(), begin, end, silent_at.data(), coded_at.data());
      ASSERT_EQ(got_silent, silent) << name << where;
      ASSERT_EQ(got_coded, coded) << name << where;
      // Past each list's end the kernel may have written; only the lists count.
      ASSERT_TRUE(std::equal(silent_at.begin(), silent_at.begin() + silent, silent_want.begin())) << name << where;
      ASSERT_TRUE(std::equal(coded_at.begin(), coded_at.begin() + coded, coded_want.begin())) << name << where;
    }
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

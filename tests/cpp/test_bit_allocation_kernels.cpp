// Every table of the bit allocation's kernels against the portable
// reference, bit for bit: random and edge lengths and starts, exponents and
// addresses across and past their ranges, masks and SNR offsets on both
// sides of the narrow path's bounds, every floor of the table. Each table
// this processor runs is checked, whatever the tier in use.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/a52_bit_allocation_tables.hpp"
#include "foundations/bit_allocation_kernels_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::foundations_detail {
namespace {

constexpr int kBins = 253;

test::KernelTables<BitAllocationKernels> tables_to_check() {
  return test::runnable_tables(kSse2BitAllocationKernels, KESTRUNE_AVX2_TABLE(kAvx2BitAllocationKernels));
}

// A start and an end of bins: the lengths around the vectors' widths first,
// then random ones.
std::pair<int, int> bin_range(std::mt19937& rng, int trial) {
  constexpr int kEdges[] = {0, 1, 15, 16, 17, 31, 32, 33, 48, 64, 65, kBins};
  const int length = trial < 2 * static_cast<int>(std::size(kEdges)) ? kEdges[trial % std::size(kEdges)]
                                                                      : static_cast<int>(rng() % (kBins + 1));
  const int start = static_cast<int>(rng() % static_cast<unsigned>(kBins - length + 1));
  return {start, start + length};
}

// Exponents, mostly 0..24 in runs, some past 24 up to 255.
std::vector<std::uint8_t> exponents(std::mt19937& rng, bool in_range) {
  std::vector<std::uint8_t> e(kBins + 32);
  for (std::size_t i = 0; i < e.size();) {
    const auto value = static_cast<std::uint8_t>(rng() % 25);
    for (std::size_t run = 1 + rng() % 6; run > 0 && i < e.size(); --run) e[i++] = value;
  }
  if (!in_range) {
    // Half of them just past the range.
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      e[rng() % e.size()] = static_cast<std::uint8_t>(rng() % 2 ? 25 : 25 + rng() % 231);
    }
  }
  return e;
}

TEST(BitAllocationKernels, ExponentPsdAndItsRangeEqualTheReference) {
  const auto tables = tables_to_check();
  const BitAllocationKernels& ref = kPortableBitAllocationKernels;
  std::mt19937 rng(4711);
  for (int trial = 0; trial < 4000; ++trial) {
    const auto [start, end] = bin_range(rng, trial);
    const std::vector<std::uint8_t> exp = exponents(rng, trial % 2 == 0);
    std::vector<std::int32_t> psd_want(kBins + 32, -7);
    const bool in_range_want = ref.exponent_psd(exp.data(), start, end, psd_want.data());
    for (const auto& [name, k] : tables) {
      const std::string where = name + ", trial " + std::to_string(trial) + ", bins " + std::to_string(start) + ".." +
                                std::to_string(end);
      std::vector<std::int32_t> psd(kBins + 32, -7);
      const bool in_range = k->exponent_psd(exp.data(), start, end, psd.data());
      ASSERT_EQ(psd, psd_want) << where;
      ASSERT_EQ(in_range, in_range_want) << where;
    }
  }
}

TEST(BitAllocationKernels, AddressBasesEqualTheReference) {
  const auto tables = tables_to_check();
  const BitAllocationKernels& ref = kPortableBitAllocationKernels;
  std::mt19937 rng(1312);
  // The offsets of valid codes, the bounds of the 32-bit path and far past them.
  std::vector<std::int64_t> offsets = {-(1 << 20) - 1, -(1 << 20), 1 << 20, (1 << 20) + 1, -(std::int64_t{1} << 40),
                                       std::int64_t{1} << 40, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max()};
  for (std::int64_t c = 0; c < 64; ++c) {
    for (std::int64_t f = 0; f < 16; ++f) offsets.push_back(((c - 15) * 16 + f) * 4);
  }
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<std::int32_t, 50> mask{};
    const int spread = trial % 3 == 0 ? 1 << 24 : 1 << 13;
    for (auto& m : mask) m = static_cast<std::int32_t>(rng() % (2u * spread + 1)) - spread;
    if (trial % 5 == 0) mask[rng() % 50] = (rng() % 2 ? 1 : -1) * (1 << 24);
    const std::int32_t floor = kFloor[rng() % kFloor.size()];
    const std::int64_t snroffset = offsets[trial < static_cast<int>(offsets.size()) ? trial : rng() % offsets.size()];
    std::vector<std::int16_t> want(kAddressBaseRoom, 0x5555);
    ref.address_bases(mask.data(), snroffset, floor, want.data());
    want.resize(kBins);
    for (const auto& [name, k] : tables) {
      std::vector<std::int16_t> got(kAddressBaseRoom, 0x5555);
      k->address_bases(mask.data(), snroffset, floor, got.data());
      got.resize(kBins);  // the room past the bins is the kernel's
      ASSERT_EQ(got, want) << name << ", trial " << trial << ", offset " << snroffset << ", floor " << floor;
    }
  }
}

TEST(BitAllocationKernels, BapLookupEqualsTheReference) {
  const auto tables = tables_to_check();
  const BitAllocationKernels& ref = kPortableBitAllocationKernels;
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 4000; ++trial) {
    const auto [start, end] = bin_range(rng, trial);
    const std::vector<std::uint8_t> exp = exponents(rng, trial % 3 != 0);
    // Addresses as address_bases gives them, or anywhere within +-2^14.
    std::vector<std::int16_t> base(kAddressBaseRoom);
    const int spread = trial % 4 == 0 ? 1 << 14 : 200;
    for (auto& b : base) b = static_cast<std::int16_t>(static_cast<int>(rng() % (2u * spread + 1)) - spread);
    std::array<std::uint8_t, 64> random_table{};
    for (auto& t : random_table) t = static_cast<std::uint8_t>(rng());
    const std::uint8_t* table = trial % 3 == 0 ? kBapTab.data() : trial % 3 == 1 ? kHeBapTab.data() : random_table.data();
    std::vector<std::uint8_t> want(kBins + 32, 0xEE);
    ref.baps_from_addresses(base.data(), exp.data(), start, end, table, want.data());
    for (const auto& [name, k] : tables) {
      std::vector<std::uint8_t> got(kBins + 32, 0xEE);
      k->baps_from_addresses(base.data(), exp.data(), start, end, table, got.data());
      ASSERT_EQ(got, want) << name << ", trial " << trial << ", bins " << start << ".." << end;
    }
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

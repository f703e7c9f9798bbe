// Every table of the band-sum kernels against the portable reference, bit
// for bit: six block energies, the blend code's energy and logarithm sums
// and the finiteness test, on values of every magnitude, signed zeros,
// subnormals, infinities and NaN of either sign, at every short length,
// random lengths and starts, with non-finite sentinels just outside the
// range that a kernel reading too far would pick up. Each table this
// processor runs is checked, whatever the tier in use.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/energy_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

test::KernelTables<EnergyKernels> tables_to_check() {
  return test::runnable_tables(kSse2EnergyKernels);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A coefficient as an encoder may meet it; non-finite ones only when asked.
double random_value(std::mt19937& rng, bool non_finite) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (rng() % (non_finite ? 8 : 6)) {
    case 0: return std::ldexp(unit(rng), static_cast<int>(rng() % 80) - 60);
    case 1: return rng() % 2 ? 0.0 : -0.0;
    case 2: return std::ldexp(unit(rng), -1060);  // subnormal
    case 3: return std::ldexp(unit(rng), static_cast<int>(rng() % 600));  // squares may overflow
    case 6: return rng() % 2 ? kInf : -kInf;
    case 7: return rng() % 2 ? kNaN : -kNaN;
    default: return unit(rng);
  }
}

// `n` values at offset `at` of a buffer whose other entries are NaN.
struct Region {
  std::vector<double> buffer;
  std::size_t at = 0;
  const double* data() const { return buffer.data() + at; }
};

Region random_region(std::mt19937& rng, std::size_t n, bool non_finite) {
  Region r;
  r.at = rng() % 4;
  r.buffer.assign(r.at + n + 4, rng() % 2 ? kNaN : kInf);
  for (std::size_t i = 0; i < n; ++i) r.buffer[r.at + i] = random_value(rng, non_finite && rng() % 4 == 0);
  return r;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(EnergyKernels, SixEnergiesEqualTheReference) {
  const auto tables = tables_to_check();
  std::mt19937 rng(71);
  for (int trial = 0; trial < 3000; ++trial) {
    // Bins first .. end - 1 of six blocks of 256, NaN outside them.
    const int first = trial < 300 ? trial % 20 : static_cast<int>(rng() % 256);
    const int end = trial < 300 ? first + trial / 20 : first + static_cast<int>(rng() % (257 - first));
    std::vector<std::vector<double>> blocks(6, std::vector<double>(256, kNaN));
    const bool non_finite = trial % 3 == 0;
    for (auto& block : blocks)
      for (int k = first; k < end; ++k) block[static_cast<std::size_t>(k)] = random_value(rng, non_finite);
    const double* const x[6] = {blocks[0].data(), blocks[1].data(), blocks[2].data(),
                                blocks[3].data(), blocks[4].data(), blocks[5].data()};
    double want[6];
    kPortableEnergyKernels.six_energies(x, first, end, want);
    for (const auto& [name, k] : tables) {
      double got[6];
      k->six_energies(x, first, end, got);
      for (int j = 0; j < 6; ++j)
        ASSERT_TRUE(same_bits(got[j], want[j])) << name << ", trial " << trial << ", bins " << first << ".." << end
                                                << ", block " << j << ": " << got[j] << ", reference " << want[j];
    }
  }
}

TEST(EnergyKernels, LogEnergySumsEqualTheReference) {
  const auto tables = tables_to_check();
  std::mt19937 rng(72);
  for (int trial = 0; trial < 4000; ++trial) {
    const std::size_t n = trial < 100 ? static_cast<std::size_t>(trial) : rng() % 300;
    const Region r = random_region(rng, n, trial % 4 == 0);
    const LogEnergySums want = kPortableEnergyKernels.log_energy_sums(r.data(), n);
    for (const auto& [name, k] : tables) {
      const LogEnergySums got = k->log_energy_sums(r.data(), n);
      const std::string where = name + ", trial " + std::to_string(trial) + ", n " + std::to_string(n);
      ASSERT_TRUE(same_bits(got.energy, want.energy)) << where << ": " << got.energy << " vs " << want.energy;
      ASSERT_EQ(got.exponents, want.exponents) << where;
      ASSERT_TRUE(same_bits(got.product, want.product)) << where << ": " << got.product << " vs " << want.product;
    }
  }
}

TEST(EnergyKernels, LogEnergySumsAddUpToTheLogarithms) {
  // The reference means what it says: exponents ln 2 + ln product is the
  // sum of ln(x^2 + 1e-30), to rounding.
  std::mt19937 rng(73);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t n = 1 + rng() % 256;
    const Region r = random_region(rng, n, false);
    double logs = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double e = r.data()[i] * r.data()[i] + 1e-30;
      logs += std::log(e);
      energy += e;
    }
    if (!std::isfinite(energy)) continue;
    const LogEnergySums got = kPortableEnergyKernels.log_energy_sums(r.data(), n);
    EXPECT_TRUE(same_bits(got.energy, energy)) << trial;
    const double sum = static_cast<double>(got.exponents) * std::log(2.0) + std::log(got.product);
    EXPECT_NEAR(sum, logs, 1e-9 * (std::fabs(logs) + static_cast<double>(n))) << trial;
  }
}

TEST(EnergyKernels, AllFiniteEqualsTheReference) {
  const auto tables = tables_to_check();
  std::mt19937 rng(74);
  for (int trial = 0; trial < 4000; ++trial) {
    const int n = trial < 200 ? trial % 40 : static_cast<int>(rng() % 300);
    Region r = random_region(rng, static_cast<std::size_t>(n), false);
    // One infinity or NaN inside the range, in most trials.
    int odd = -1;
    if (n > 0 && rng() % 3 != 0) {
      odd = static_cast<int>(rng() % static_cast<unsigned>(n));
      r.buffer[r.at + static_cast<std::size_t>(odd)] = (rng() % 2 ? 1.0 : -1.0) * (rng() % 2 ? kInf : kNaN);
    }
    const int start = static_cast<int>(r.at);
    const double* x = r.buffer.data();
    const bool want = kPortableEnergyKernels.all_finite(x, start, start + n);
    ASSERT_EQ(want, odd < 0) << trial;
    for (const auto& [name, k] : tables)
      ASSERT_EQ(k->all_finite(x, start, start + n), want) << name << ", trial " << trial << ", n " << n << ", at " << odd;
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

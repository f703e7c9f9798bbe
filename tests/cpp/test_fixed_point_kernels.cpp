// Every table of the fixed-point kernels against the portable reference,
// bit for bit, on random lengths and misaligned spans of awkward values.
// Each table this processor runs is checked, whatever the tier in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/fixed_point_kernels_internal.hpp"
#include "kestrune/ac3/simd.hpp"

namespace ac3::foundations_detail {
namespace {

// Names each table this processor can run, so the loop below compares every one of them with the
// portable reference.
test::KernelTables<FixedPointKernels> tables_to_check() {
  return test::runnable_tables(kSse2FixedPointKernels, KESTRUNE_AVX2_TABLE(kAvx2FixedPointKernels));
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // Compares raw bytes rather than using ==, so NaN payloads and the sign of zero must match too;
  // the size check comes first so memcmp never reads past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Random doubles of every kind the conversion meets: ordinary coefficients,
// exact halves of the fixed-point step, values past the clamps, NaN,
// infinities, signed zeros and subnormals.
std::vector<double> awkward_values(std::mt19937& rng, std::size_t n) {
  // Both NaN signs, both infinities, both zeros, a subnormal, values just inside and past ±1, a
  // huge value, and exact half steps of 2^-24 next to each clamp.
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             0.0, -0.0, 1e-310, -1.0, 1.0, 0.99999999, -1.00000001, 1e300,
                             16777214.5 / 16777216.0, -16777215.5 / 16777216.0, 0.5 / 16777216.0};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) {
    switch (rng() % 6) {
      case 0: v = specials[rng() % std::size(specials)]; break;
      // An integer in [-2^25, 2^25) plus 0.5, divided by 2^24, lands exactly halfway between two
      // fixed-point steps anywhere in about [-2, 2), past the clamps as well.
      case 1: v = (static_cast<double>(static_cast<std::int32_t>(rng() % (1u << 26)) - (1 << 25)) + 0.5) / 16777216.0; break;
      // Scaling by 2^-k for k from 0 to 39 reaches values whose words fall across every exponent.
      case 2: v = std::ldexp(unit(rng), -static_cast<int>(rng() % 40)); break;
      default: v = unit(rng); break;
    }
  }
  return x;
}

// 32-bit words around every exponent edge, the extremes among them.
std::vector<std::int32_t> awkward_words(std::mt19937& rng, std::size_t n) {
  std::vector<std::int32_t> w(n);
  for (std::int32_t& v : w) {
    switch (rng() % 4) {
      case 0: {
        const std::int64_t edge = std::int64_t{1} << (rng() % 32);
        // Powers of two from 2^0 to 2^31 of either sign, offset by -1, 0 or +1, clamped into
        // int32; 2^31 and 2^31+1 become the maximum and -2^31-1 the minimum.
        v = static_cast<std::int32_t>(std::clamp<std::int64_t>((rng() % 2 ? edge : -edge) + static_cast<int>(rng() % 3) - 1,
                                                               std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
        break;
      }
      case 1: v = static_cast<std::int32_t>(rng() % (1u << 25)) - (1 << 24); break;
      case 2: v = rng() % 2 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max(); break;
      default: v = static_cast<std::int32_t>(rng()); break;
    }
  }
  return w;
}

TEST(FixedPointKernels, EveryTableEqualsThePortableReference) {
  const auto tables = tables_to_check();
  const FixedPointKernels& ref = kPortableFixedPointKernels;
  std::mt19937 rng(808);
  for (int trial = 0; trial < 3000; ++trial) {
    // A random length and a random start within the buffers, past which
    // nothing may change.
    const std::size_t n = trial < 40 ? trial : rng() % 270;
    const std::size_t at = rng() % 8;
    // A start of 0 to 7 elements misaligns the spans, and 8 spare elements after them catch any
    // write past n.
    const std::size_t size = n + at + 8;
    const std::vector<double> x = awkward_values(rng, size);
    const std::vector<std::int32_t> words = awkward_words(rng, size);
    std::vector<std::uint8_t> peaks(size);
    // A third of the stored peaks are arbitrary bytes up to 255, past the largest exponent of 24.
    for (auto& p : peaks) p = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : rng() % 25);
    std::vector<double> loudest = awkward_values(rng, size);

    // The sentinel fills stay in the expected vectors, so comparing whole vectors checks both the
    // n results and that nothing outside them changed.
    std::vector<std::int32_t> fixed_want(size, 7);
    std::vector<std::uint8_t> exponents_want(size, 99);
    std::vector<std::uint8_t> peaks_want = peaks;
    std::vector<double> loudest_want = loudest;
    ref.to_fixed25(x.data() + at, fixed_want.data() + at, n);
    ref.extract_exponents(words.data() + at, exponents_want.data() + at, n);
    ref.accumulate_peak_exponents(x.data() + at, peaks_want.data() + at, n);
    ref.accumulate_magnitudes(x.data() + at, loudest_want.data() + at, n);

    for (const auto& [name, k] : tables) {
      const std::string where = name + ", trial " + std::to_string(trial) + ", " + std::to_string(n) + " values";
      std::vector<std::int32_t> fixed(size, 7);
      k->to_fixed25(x.data() + at, fixed.data() + at, n);
      ASSERT_EQ(fixed, fixed_want) << "fixed point, " << where;

      std::vector<std::uint8_t> exponents(size, 99);
      k->extract_exponents(words.data() + at, exponents.data() + at, n);
      ASSERT_EQ(exponents, exponents_want) << "exponents, " << where;

      // The accumulating kernels update their outputs in place, so each table starts from the same
      // initial contents as the reference.
      std::vector<std::uint8_t> lowered = peaks;
      k->accumulate_peak_exponents(x.data() + at, lowered.data() + at, n);
      ASSERT_EQ(lowered, peaks_want) << "peak exponents, " << where;

      std::vector<double> raised = loudest;
      k->accumulate_magnitudes(x.data() + at, raised.data() + at, n);
      ASSERT_TRUE(same_bits(raised, loudest_want)) << "magnitudes, " << where;
    }
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

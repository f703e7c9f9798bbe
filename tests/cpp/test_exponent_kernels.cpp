// Every table of the exponent kernels against the portable reference, bit
// for bit: random exponents and random bytes (the saturating sums and the
// ceiling of 24 must not matter), every length an exponent stage can ask
// for, misaligned starts, aliased operands, sentinels past the end that
// must stay untouched, and magnitudes that include NaN, infinities and
// signed zeros. Each table this processor runs is checked, whatever the
// tier in use.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_tables.hpp"
#include "foundations/exponent_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

// Each test below compares every table returned here against the portable reference, trial by
// trial, with the same random inputs given to both.
test::KernelTables<ExponentKernels> tables_to_check() {
  return test::runnable_tables(kSse2ExponentKernels);
}

// The expected result of every comparison in this file.
const ExponentKernels& reference = kPortableExponentKernels;

// Room for the longest run of 256 values plus slack, so that a start of up to 39 or an offset of
// up to 15 plus any length still fits. It also leaves sentinel bytes past the end, from last + 17
// up to 319.
constexpr std::size_t kRoom = 256 + 64;
// Filler for bytes a kernel must not write, checked after the call.
constexpr std::uint8_t kSentinel = 0xA5;
using Bytes = std::array<std::uint8_t, kRoom>;

// Exponents (0..24) most of the time, any byte otherwise.
Bytes random_bytes(std::mt19937& rng, bool any) {
  Bytes b;
  // Bytes below 25 keep to the exponent range 0..24; with `any`, every byte value can appear.
  for (auto& v : b) v = static_cast<std::uint8_t>(any ? rng() : rng() % 25);
  return b;
}

TEST(ExponentKernels, StepLimitEqualsTheReference) {
  std::mt19937 rng(1805);
  for (const auto& [name, kernels] : tables_to_check()) {
    for (int trial = 0; trial < 4000; ++trial) {
      // Covers lengths from one value (last 0) to 257 values (last 256).
      const int last = static_cast<int>(rng() % 257);
      Bytes fast = random_bytes(rng, trial % 4 == 0);
      // Forces the extreme bytes 0 and 255 somewhere in the first 257 entries, often inside the
      // range.
      if (trial % 7 == 0) fast[rng() % 257] = 0;
      if (trial % 11 == 0) fast[rng() % 257] = 255;
      // The 16 bytes just after `last` are neither compared nor required to stay unchanged; from
      // last + 17 on they must still read as the sentinel. For last 256, that is bytes 273..319.
      for (std::size_t k = static_cast<std::size_t>(last) + 17; k < kRoom; ++k) fast[k] = kSentinel;
      Bytes plain = fast;
      kernels->limit_steps(fast.data(), last);
      reference.limit_steps(plain.data(), last);
      // Only entries 0..last, both ends included, must match the reference.
      for (int k = 0; k <= last; ++k) {
        ASSERT_EQ(fast[static_cast<std::size_t>(k)], plain[static_cast<std::size_t>(k)])
            << name << " trial " << trial << ", last " << last << ", value " << k;
      }
      for (std::size_t k = static_cast<std::size_t>(last) + 17; k < kRoom; ++k) {
        ASSERT_EQ(fast[k], kSentinel) << name << " trial " << trial << " wrote " << k;
      }
    }
  }
}

// Into a third array, into the first operand and into the second.
TEST(ExponentKernels, LowerAndDistanceEqualTheReference) {
  std::mt19937 rng(4242);
  for (const auto& [name, kernels] : tables_to_check()) {
    for (int trial = 0; trial < 3000; ++trial) {
      const int start = static_cast<int>(rng() % 40);
      // n runs from 0 to 256 - start, so start + n never passes 256.
      const int n = static_cast<int>(rng() % (257 - start));
      const Bytes a = random_bytes(rng, trial % 3 == 0);
      const Bytes b = random_bytes(rng, trial % 3 == 0);
      const auto at = static_cast<std::size_t>(start);
      EXPECT_EQ(kernels->distance(a.data() + at, b.data() + at, n), reference.distance(a.data() + at, b.data() + at, n))
          << name << " trial " << trial;

      // Aliasing 0 writes into a separate array, 1 over the first operand and 2 over the second.
      // The reference gets the same aliasing on its own copies.
      for (int aliasing = 0; aliasing < 3; ++aliasing) {
        Bytes fast_a = a, fast_b = b, plain_a = a, plain_b = b;
        Bytes fast_into, plain_into;
        fast_into.fill(kSentinel);
        plain_into.fill(kSentinel);
        auto target = [&](Bytes& into, Bytes& x, Bytes& y) { return aliasing == 0 ? &into : aliasing == 1 ? &x : &y; };
        Bytes* fast = target(fast_into, fast_a, fast_b);
        Bytes* plain = target(plain_into, plain_a, plain_b);
        kernels->lower(fast->data() + at, fast_a.data() + at, fast_b.data() + at, n);
        reference.lower(plain->data() + at, plain_a.data() + at, plain_b.data() + at, n);
        // The whole 320-byte arrays are compared, so any write outside [at, at + n) differs from
        // the reference's untouched bytes.
        ASSERT_EQ(*fast, *plain) << name << " trial " << trial << ", aliasing " << aliasing;
      }
    }
  }
}

TEST(ExponentKernels, RaisingMagnitudesEqualsTheReference) {
  std::mt19937 rng(977);
  // NaN and infinities of both signs, signed zeros, a subnormal and a negative value, placed in
  // both the running peaks and the inputs.
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             0.0, -0.0, 1e-310, -2.5};
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (const auto& [name, kernels] : tables_to_check()) {
    for (int trial = 0; trial < 3000; ++trial) {
      const int start = static_cast<int>(rng() % 40);
      const int n = static_cast<int>(rng() % (257 - start));
      std::array<double, 300> peak{}, x{};
      for (std::size_t i = 0; i < peak.size(); ++i) {
        // A quarter of the peaks start at 0. About 1 in 16 of the others is a special value; the
        // rest are magnitudes in [0, 2).
        peak[i] = rng() % 4 == 0 ? 0.0 : rng() % 16 == 0 ? specials[rng() % 8] : std::fabs(value(rng));
        x[i] = rng() % 8 == 0 ? specials[rng() % 8] : value(rng);
      }
      auto fast = peak;
      auto plain = peak;
      kernels->raise_magnitudes(fast.data() + start, x.data() + start, n);
      reference.raise_magnitudes(plain.data() + start, x.data() + start, n);
      // All 300 entries are compared by their bits, so writes outside [start, start + n) and any
      // difference in NaN sign or zero sign fail.
      for (std::size_t i = 0; i < peak.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast[i]), std::bit_cast<std::uint64_t>(plain[i]))
            << name << " trial " << trial << ", value " << i;
      }
    }
  }
}

// Group minima from bin 0 (coupling) or bin 1, then their expansion: every
// group size, lengths with a last group cut short, misaligned sources.
TEST(ExponentKernels, GroupMinimaAndExpansionEqualTheReference) {
  std::mt19937 rng(3307);
  for (const auto& [name, kernels] : tables_to_check()) {
    for (int trial = 0; trial < 4000; ++trial) {
      // The group size is 1, 2 or 4.
      const int g = std::array{1, 2, 4}[rng() % 3];
      const int first = static_cast<int>(rng() % 2);
      const int n = first + static_cast<int>(rng() % (257 - first));
      // Shifts the source by 0..15 bytes; offset + n stays below 273, within kRoom.
      const int offset = static_cast<int>(rng() % 16);
      const Bytes e = random_bytes(rng, trial % 4 == 0);
      const std::uint8_t* source = e.data() + offset;
      Bytes fast_w, plain_w;
      fast_w.fill(kSentinel);
      plain_w.fill(kSentinel);
      kernels->group_minima(source, first, n, g, fast_w.data());
      reference.group_minima(source, first, n, g, plain_w.data());
      // Comparing the whole arrays also catches writes past the last group.
      ASSERT_EQ(fast_w, plain_w) << name << " trial " << trial << ", g " << g << ", first " << first << ", n " << n;
      // Expansion is exercised only for groups larger than one bin.
      if (g == 1) continue;

      Bytes fast_c, plain_c;
      fast_c.fill(kSentinel);
      plain_c.fill(kSentinel);
      // Both tables expand the reference's minima, so a mismatch here comes from expansion alone.
      kernels->expand(plain_w.data(), first, n, g, fast_c.data());
      reference.expand(plain_w.data(), first, n, g, plain_c.data());
      // Only bins 0..n-1 are compared; bytes past n may differ.
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(fast_c[static_cast<std::size_t>(k)], plain_c[static_cast<std::size_t>(k)])
            << name << " trial " << trial << ", g " << g << ", first " << first << ", n " << n << ", bin " << k;
      }
    }
  }
}

// A block's loss, and a run's over one to six blocks with weights small
// enough for byte sums (the contract of run_loss), every bin count.
TEST(ExponentKernels, LossesEqualTheReference) {
  std::mt19937 rng(2611);
  for (const auto& [name, kernels] : tables_to_check()) {
    for (int trial = 0; trial < 4000; ++trial) {
      const int n = static_cast<int>(rng() % 257);
      const bool any = trial % 3 == 0;
      const int count = 1 + static_cast<int>(rng() % 6);
      std::array<Bytes, 6> rows;
      for (auto& row : rows) row = random_bytes(rng, any);
      const Bytes coded = random_bytes(rng, any);
      Bytes weight;
      // Weights stay in 0..16 unless `any`.
      for (auto& v : weight) v = static_cast<std::uint8_t>(any ? rng() : rng() % 17);
      EXPECT_EQ(kernels->block_loss(rows[0].data(), coded.data(), weight.data(), n),
                reference.block_loss(rows[0].data(), coded.data(), weight.data(), n))
          << name << " trial " << trial << ", " << n << " bins";

      // Caps each weight at 255 / count, so count weights sum to at most 255. For count 6 the cap
      // is 42, and 6 × 42 = 252.
      for (auto& v : weight) v = static_cast<std::uint8_t>(std::min<int>(v, 255 / count));
      std::array<const std::uint8_t*, 6> run{};
      // All six rows are set, but run_loss reads only the first `count` of them.
      for (std::size_t b = 0; b < 6; ++b) run[b] = rows[b].data();
      EXPECT_EQ(kernels->run_loss(run.data(), count, coded.data(), weight.data(), n),
                reference.run_loss(run.data(), count, coded.data(), weight.data(), n))
          << name << " trial " << trial << ", " << count << " blocks, " << n << " bins";
    }
  }
}

}  // namespace
}  // namespace ac3::foundations_detail

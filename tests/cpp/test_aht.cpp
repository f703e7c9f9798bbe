/*
 * Checks the six-point AHT transform and the helpers that code its coefficients. The tests cover
 * the basis table against cosines, forward and inverse round trips, bit costs per hebap, the
 * gain-adaptive mantissa quantiser against its dequantiser, gain selection, and the vector
 * quantiser's nearest-entry search. Each test stands alone, and the random ones use fixed seeds so
 * that a failure reproduces.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include "foundations/aht_basis.hpp"
#include "foundations/aht_vq_internal.hpp"
#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

using Six = std::array<double, 6>;

TEST(AhtTransform, BasisMatchesCosines) {
  // Entry [k][n] is compared with cos(pi (2n+1) k / 12); for k = 5, n = 5 the product 55 reduces
  // mod 24 to 7, giving cos(7 pi / 12).
  for (int k = 0; k < 6; ++k) {
    for (int n = 0; n < 6; ++n) {
      // Reduced to one turn first, so that the reference itself is accurate.
      const double expected = std::cos(std::numbers::pi * ((2 * n + 1) * k % 24) / 12.0);
      EXPECT_NEAR(foundations_detail::kAhtBasis[k][n], expected, 1e-15) << k << "," << n;
    }
  }
}

TEST(AhtTransform, ConstantAndUnitInputs) {
  for (double c : {1.0, -0.3, 0.0625}) {
    const Six x{c, c, c, c, c, c};
    Six out{};
    // A constant input puts all its weight in coefficient 0, which comes out equal to the constant
    // itself, with every other coefficient zero.
    aht_forward(x, out);
    EXPECT_NEAR(out[0], c, 1e-15) << c;
    for (int k = 1; k < 6; ++k) EXPECT_NEAR(out[k], 0.0, 1e-15) << c << " k " << k;
  }
  // The inverse of a unit DC coefficient must give exactly 1.0 in every sample (EXPECT_EQ, not a
  // tolerance), so row 0 of the basis is held to exact ones.
  const Six dc{1, 0, 0, 0, 0, 0};
  Six x{};
  aht_inverse(dc, x);
  for (double v : x) EXPECT_EQ(v, 1.0);
}

TEST(AhtTransform, InverseUndoesForward) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  // ASSERT_NEAR ends the test at the first bad sample, so one broken transform does not flood the
  // output over 2000 trials; two transforms in a row allow 1e-12 rather than 1e-15.
  for (int trial = 0; trial < 2000; ++trial) {
    Six x{};
    for (double& v : x) v = dist(rng);
    Six coefficients{};
    Six back{};
    aht_forward(x, coefficients);
    aht_inverse(coefficients, back);
    for (int n = 0; n < 6; ++n) ASSERT_NEAR(back[n], x[n], 1e-12) << trial << " n " << n;
  }
}

TEST(AhtTransform, SingleCoefficientGivesItsBasisRow) {
  // The forward transform of basis row k isolates coefficient k (scaled by
  // 3/(3 sqrt 2) = 1/sqrt 2), which the inverse maps back to the row.
  for (int k = 1; k < 6; ++k) {
    // k starts at 1 because row 0 is all ones, which the constant-input test already shows comes
    // back as coefficient 1 rather than 1/sqrt 2.
    Six row{};
    for (int n = 0; n < 6; ++n) row[n] = foundations_detail::kAhtBasis[k][n];
    Six coefficients{};
    aht_forward(row, coefficients);
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(coefficients[j], j == k ? 1.0 / std::numbers::sqrt2 : 0.0, 1e-15) << k << "," << j;
  }
}

TEST(AhtBits, PerHebap) {
  struct Case { int hebap, bits; };
  // Hebaps outside 0..19 cost no bits, and neither does hebap 0; from hebap 8 up every listed cost
  // is a multiple of 6.
  const Case cases[] = {{-1, 0}, {0, 0}, {1, 2}, {2, 3}, {4, 5}, {5, 7}, {7, 9}, {8, 18},
                        {9, 24}, {17, 72}, {18, 84}, {19, 96}, {20, 0}, {1000, 0}};
  for (const Case& c : cases) EXPECT_EQ(aht_bin_bits(c.hebap), c.bits) << c.hebap;
}

TEST(AhtGaq, GainCandidates) {
  struct Case { int gaqmod; std::vector<int> gains; };
  // Gain 1 always comes first. gaqmod 1 adds 2, gaqmod 2 adds 4, and gaqmod 3 adds both, while 0
  // and out-of-range values such as 4 or -1 leave gain 1 alone.
  const Case cases[] = {{0, {1}}, {1, {1, 2}}, {2, {1, 4}}, {3, {1, 2, 4}}, {4, {1}}, {-1, {1}}};
  for (const Case& c : cases) {
    const std::span<const int> gains = aht_gaq_gains(c.gaqmod);
    EXPECT_EQ(std::vector<int>(gains.begin(), gains.end()), c.gains) << c.gaqmod;
  }
}

TEST(AhtGaq, QuantizeExamples) {
  struct Case {
    double x;
    int m, gain;
    std::uint32_t code, escape;
    int bits, escape_bits;
    double value;
  };
  // With gain 1 and m = 3 the step is 2/7: 0.5 * 7/2 = 1.75 rounds to 2, stored as 010 and rebuilt
  // as 4/7, while -3 is 101 in three-bit two's complement. bits and escape_bits are the widths of
  // code and escape; an escape_bits of 0 means no second word.
  const Case cases[] = {
      {0.5, 3, 1, 2, 0, 3, 0, 4.0 / 7.0},
      {-1.0, 3, 1, 0b101, 0, 3, 0, -6.0 / 7.0},  // q clamped from -4 to -3
      {0.2, 4, 2, 2, 0, 3, 0, 0.25},
      {0.9, 4, 2, 0b100, 3, 3, 3, 0.5 + 3.0 / 7.0},
      {-0.9, 4, 2, 0b100, 0b100, 3, 3, -(0.5 + 3.0 / 7.0)},  // ones' complement of h = 3
      {-0.1, 4, 2, 0b111, 0, 3, 0, -0.125},
      {0.1, 4, 4, 1, 0, 2, 0, 0.125},
      {0.26, 4, 4, 0b10, 0, 2, 4, 0.25},  // escape code, h = round(0.01 / 0.1) = 0
      {1.0, 4, 4, 0b10, 7, 2, 4, 0.25 + 7 * 0.1},  // h clamped to 7
  };
  for (const Case& c : cases) {
    const AhtMantissaCode q = aht_quantize_mantissa(c.x, c.m, c.gain);
    EXPECT_EQ(q.code, c.code) << c.x << " m " << c.m << " gain " << c.gain;
    EXPECT_EQ(q.escape, c.escape) << c.x << " m " << c.m << " gain " << c.gain;
    EXPECT_EQ(q.bits, c.bits) << c.x << " m " << c.m << " gain " << c.gain;
    EXPECT_EQ(q.escape_bits, c.escape_bits) << c.x << " m " << c.m << " gain " << c.gain;
    EXPECT_DOUBLE_EQ(q.value, c.value) << c.x << " m " << c.m << " gain " << c.gain;
  }
}

TEST(AhtGaq, DequantizeReturnsTheReportedValueForEveryCode) {
  // Sweep every mantissa width and gain finely enough to produce every code,
  // and check that the decoder rebuilds the quantiser's value bit for bit.
  for (int m = 3; m <= 16; ++m) {
    for (int gain : {1, 2, 4}) {
      std::set<std::uint32_t> seen_small;
      std::set<std::uint32_t> seen_large;
      // 4 << m points over [-1.1, 1.1] step far more finely than the quantiser, so every code is
      // reached; for m = 3 the sweep step is 0.06875 against a step of 2/7. The range past ±1 also
      // drives the clamps.
      const int points = 4 << m;
      for (int i = 0; i <= points; ++i) {
        const double x = -1.1 + 2.2 * i / points;
        const AhtMantissaCode q = aht_quantize_mantissa(x, m, gain);
        const bool large = q.escape_bits > 0;
        // Both words must fit their reported widths, or a writer would spill bits into the next
        // field.
        ASSERT_LT(q.code, std::uint64_t{1} << q.bits) << x;
        if (large) {
          ASSERT_LT(q.escape, std::uint64_t{1} << q.escape_bits) << x;
        }
        // ASSERT_EQ on doubles demands the exact value the quantiser reported, not a near one.
        ASSERT_EQ(aht_dequantize_mantissa(q.code, q.escape, large, m, gain), q.value)
            << "x " << x << " m " << m << " gain " << gain;
        if (large) {
          seen_large.insert(q.escape);
        } else {
          seen_small.insert(q.code);
        }
      }
      // g is the width of the small code and a the width of the escape word. For m = 4 at gain 4
      // they are 2 and 4, matching the 0.1 and 0.26 cases above.
      const int g = gain == 1 ? m : gain == 2 ? m - 1 : m - 2;
      const int a = gain == 1 ? 0 : gain == 2 ? m - 1 : m;
      // All codes but the most negative one, which is never produced (gain 1)
      // or serves as the escape (gains 2 and 4).
      EXPECT_EQ(seen_small.size(), (std::size_t{1} << g) - 1) << "m " << m << " gain " << gain;
      // Every escape value must appear, which gives 2^a distinct escapes; gain 1 has none.
      EXPECT_EQ(seen_large.size(), gain == 1 ? 0 : std::size_t{1} << a) << "m " << m << " gain " << gain;
    }
  }
}

TEST(AhtGaq, BitsAndGainChoice) {
  const Six zeros{};
  const Six two_large{0.9, -0.9, 0, 0, 0, 0};
  const Six three_large{0.9, -0.9, 0.6, 0, 0, 0};
  struct BitsCase { const Six* x; int m, gain, bits; };
  // With no large values each of the six mantissas costs the small width, so 6*5, 6*4 and 6*3. Two
  // escapes at m = 4, gain 2 add 2*3 to 18, giving 24, while gain 4 gives 12 + 2*4 = 20. Three
  // escapes at gain 2 give 18 + 9 = 27.
  const BitsCase bits_cases[] = {
      {&zeros, 5, 1, 30},   {&zeros, 5, 2, 24},       {&zeros, 5, 4, 18},
      {&two_large, 4, 2, 24}, {&two_large, 4, 4, 20}, {&three_large, 4, 2, 27},
  };
  for (const BitsCase& c : bits_cases)
    EXPECT_EQ(aht_bin_gaq_bits(*c.x, c.m, c.gain), c.bits) << "m " << c.m << " gain " << c.gain;

  struct GainCase { const Six* x; int m, gaqmod, gain; };
  // The chosen gain is the candidate from aht_gaq_gains with the fewest bits, the later one
  // winning a tie. For zeros at m = 5, gaqmod 1 compares 30 with 24 and picks gain 2.
  const GainCase gain_cases[] = {
      {&zeros, 5, 0, 1}, {&zeros, 5, 1, 2}, {&zeros, 5, 2, 4}, {&zeros, 5, 3, 4},
      {&two_large, 4, 1, 2},    // 24 bits either way: the later candidate wins
      {&three_large, 4, 1, 1},  // 27 against 24
      {&two_large, 4, 3, 4},
      {&zeros, 2, 3, 2},        // gain 4 is not available below three bits
      {&zeros, 2, 2, 1},
  };
  for (const GainCase& c : gain_cases)
    EXPECT_EQ(aht_choose_gain(*c.x, c.m, c.gaqmod), c.gain) << "m " << c.m << " gaqmod " << c.gaqmod;
}

TEST(AhtGaq, GaqmodZeroAlwaysGivesUnitGain) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    Six x{};
    // Odd trials draw at full scale and even ones at a hundredth of it, so both small and large
    // inputs are tried across widths 3..16.
    for (double& v : x) v = dist(rng) * (trial % 2 ? 1.0 : 0.01);
    EXPECT_EQ(aht_choose_gain(x, 3 + trial % 14, 0), 1);
    EXPECT_NE(aht_choose_gain(x, 2, 3), 4);
  }
}

// For every hebap from -1 to 9 there is no codebook. Quantising returns no value and leaves the
// input vector as it was, and asking for an entry returns no value.
TEST(AhtVectorQuantizer, ReportsMissingCodebooks) {
  for (int hebap = -1; hebap <= 9; ++hebap) {
    EXPECT_TRUE(aht_vq_codebook(hebap).empty()) << hebap;
    Six v{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
    const Six before = v;
    EXPECT_FALSE(aht_vector_quantize(v, hebap).has_value()) << hebap;
    EXPECT_EQ(v, before) << hebap;
    EXPECT_FALSE(aht_vq_entry(hebap, 0).has_value()) << hebap;
  }
}

TEST(AhtVectorQuantizer, SearchFindsNearestLowestIndex) {
  // The first entry of the hebap-1 codebook, then entries that probe the
  // search: a duplicate (a tie must keep the lower index) and others.
  const std::vector<AhtVqEntry> book{
      {7167, 4739, 1106, 4269, 10412, 4820},
      {7167, 4739, 1106, 4269, 10412, 4820},
      {-7167, -4739, -1106, -4269, -10412, -4820},
      {0, 0, 0, 0, 0, 0},
  };
  // vq_entry_values scales each int16 by 1/32768, as the check on the first value shows. vq_search
  // returns the index and overwrites its input with that entry's values.
  Six v = foundations_detail::vq_entry_values(book[0]);
  const Six first = v;
  EXPECT_EQ(first[0], 7167.0 / 32768.0);
  EXPECT_EQ(foundations_detail::vq_search(v, book), 0);
  EXPECT_EQ(v, first);

  // 0.01 in one place is nearest the all-zero entry 3, and the input becomes all zeros.
  Six near_zero{0.01, 0, 0, 0, 0, 0};
  EXPECT_EQ(foundations_detail::vq_search(near_zero, book), 3);
  EXPECT_EQ(near_zero, Six{});
  // Every nonzero value here is negative, which puts this vector nearest the negated entry, index
  // 2.
  Six negative{-0.2, -0.1, 0, -0.1, -0.3, -0.1};
  EXPECT_EQ(foundations_detail::vq_search(negative, book), 2);

  // Against a plain exhaustive search on a random codebook.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> entry(-12000, 12000);
  std::uniform_real_distribution<double> dist(-0.4, 0.4);
  std::vector<AhtVqEntry> random_book(64);
  for (AhtVqEntry& e : random_book)
    for (std::int16_t& s : e) s = static_cast<std::int16_t>(entry(rng) / 1000 * 1000);  // coarse: ties occur
  for (int trial = 0; trial < 500; ++trial) {
    Six x{};
    // Inputs lie on a 1/32 grid, which makes exact distance ties between entries likely.
    for (double& s : x) s = std::round(dist(rng) * 32) / 32;
    int expected = 0;
    double best = INFINITY;
    for (std::size_t i = 0; i < random_book.size(); ++i) {
      const Six c = foundations_detail::vq_entry_values(random_book[i]);
      double d = 0;
      for (int j = 0; j < 6; ++j) d += (x[j] - c[j]) * (x[j] - c[j]);
      // The strict < keeps the first index on a tie, the same lowest-index rule vq_search must
      // follow.
      if (d < best) { best = d; expected = static_cast<int>(i); }
    }
    Six y = x;
    ASSERT_EQ(foundations_detail::vq_search(y, random_book), expected) << trial;
    EXPECT_EQ(y, foundations_detail::vq_entry_values(random_book[static_cast<std::size_t>(expected)]));
  }
}

}  // namespace
}  // namespace ac3::eac3

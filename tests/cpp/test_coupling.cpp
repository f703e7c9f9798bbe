#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kestrune/coupling.hpp"

namespace ac3::coupling {
namespace {

TEST(CouplingCoordinate, Decode) {
  struct Case { int exponent, mantissa, master, width; double value; };
  const Case cases[] = {
      {0, 0, 0, 4, 0.5},
      {0, 15, 0, 4, 31.0 / 32.0},
      {15, 8, 1, 4, 0.5 * std::ldexp(1.0, -18)},
      {0, 3, 0, 2, 7.0 / 8.0},
      {15, 3, 0, 2, 0.75 * std::ldexp(1.0, -15)},
      {14, 0, 3, 4, 0.5 * std::ldexp(1.0, -23)},
  };
  for (const Case& c : cases) {
    const Coordinate code{static_cast<std::uint8_t>(c.exponent), static_cast<std::uint8_t>(c.mantissa)};
    EXPECT_EQ(decode_coordinate(code, c.master, c.width), c.value)
        << c.exponent << "/" << c.mantissa << " master " << c.master << " width " << c.width;
  }
}

TEST(CouplingCoordinate, QuantizeSpecialCases) {
  struct Case { double x; int master, width, exponent, mantissa; };
  const Case cases[] = {
      {1.0, 0, 4, 0, 15},      // saturates
      {0.5, 0, 4, 0, 0},
      {0.999, 0, 4, 0, 15},    // rounds past the mantissa range with no exponent left
      {0.2499, 1, 4, 0, 15},   // too large for master 1
      {7.5, 2, 2, 0, 3},
      {0.0, 0, 4, 15, 0},
      {-0.25, 0, 4, 15, 0},
      {std::nan(""), 1, 4, 15, 0},
      {0.124, 0, 4, 2, 0},     // 0.992 at exponent 3 rounds up to exponent 2, mantissa 0
      {0.75, 0, 2, 0, 2},
  };
  for (const Case& c : cases) {
    const Coordinate q = quantize_coordinate(c.x, c.master, c.width);
    EXPECT_EQ(q.exponent, c.exponent) << c.x << " master " << c.master;
    EXPECT_EQ(q.mantissa, c.mantissa) << c.x << " master " << c.master;
  }
}

TEST(CouplingCoordinate, RoundTripWithinHalfStep) {
  // Every normal-form value below the saturated top comes back within half a
  // mantissa step of its exponent, 2^-e / 64.
  for (double x = std::ldexp(1.0, -15); x < 63.0 / 64.0; x *= 1.0137) {
    const Coordinate q = quantize_coordinate(x, 0, 4);
    ASSERT_LE(q.exponent, 14) << x;
    ASSERT_LE(q.mantissa, 15) << x;
    const int e = -std::ilogb(x) - 1;
    EXPECT_LE(std::fabs(decode_coordinate(q, 0, 4) - x), std::ldexp(1.0, -e) / 64.0) << x;
  }
  // Just below 2^-15 the exponent-15 mantissa saturates.
  const double below = std::ldexp(1.0, -15) * (1.0 - 1.0 / 64.0);
  const Coordinate q = quantize_coordinate(below, 0, 4);
  EXPECT_EQ(q.exponent, 15);
  EXPECT_EQ(q.mantissa, 15);
  EXPECT_EQ(decode_coordinate(q, 0, 4), std::ldexp(1.0, -15) * 15.0 / 16.0);
}

TEST(CouplingCoordinate, QuantizeIsIdempotentOnEveryCode) {
  // Decoding any code and quantising the value again gives the code back,
  // for both widths and all master exponents.
  for (int width : {2, 4}) {
    for (int master = 0; master < 4; ++master) {
      for (int e = 0; e < 16; ++e) {
        for (int m = 0; m < (1 << width); ++m) {
          const Coordinate c{static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(m)};
          const Coordinate q = quantize_coordinate(decode_coordinate(c, master, width), master, width);
          EXPECT_EQ(q.exponent, e) << width << " " << master << " " << e << " " << m;
          EXPECT_EQ(q.mantissa, m) << width << " " << master << " " << e << " " << m;
        }
      }
    }
  }
}

TEST(CouplingBands, GroupBands) {
  const std::array<bool, 3> flags{true, true, false};
  const BandLayout layout = group_bands(0, 3, flags);
  ASSERT_EQ(layout.count, 2);
  EXPECT_EQ(layout.start[0], 37);
  EXPECT_EQ(layout.width[0], 24);
  EXPECT_EQ(layout.start[1], 61);
  EXPECT_EQ(layout.width[1], 12);
  EXPECT_EQ(layout.start[2], 0);
  EXPECT_EQ(layout.width[2], 0);

  // Flag 0 is never read, and at most one sub-band gives one band.
  const std::array<bool, 1> set{true};
  for (int n : {-2, 0, 1}) {
    const BandLayout one = group_bands(5, n, set);
    ASSERT_EQ(one.count, 1) << n;
    EXPECT_EQ(one.start[0], 97);
    EXPECT_EQ(one.width[0], 12);
  }
}

TEST(CouplingBands, DefaultStructure) {
  const std::array<bool, 18> flags = band_structure(0, 18);
  const BandLayout layout = group_bands(0, 18, flags);
  const int starts[] = {37, 49, 61, 73, 85, 97, 109, 121, 145, 169, 193, 229};
  const int widths[] = {12, 12, 12, 12, 12, 12, 12, 24, 24, 24, 36, 24};
  ASSERT_EQ(layout.count, 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(layout.start[i], starts[i]) << i;
    EXPECT_EQ(layout.width[i], widths[i]) << i;
  }
  // A later start moves the thresholds; fewer sub-bands cut the walk short.
  struct Case { int cplbegf, n; std::vector<int> widths; };
  const Case cases[] = {
      {6, 4, {12, 24, 12}},           // 109 | 121+133 | 145
      {11, 6, {24, 36, 12}},          // 169+181 | 193+205+217 | 229, cut short
      {0, 1, {12}},
      {15, 3, {36}},                  // 217 onwards: three sub-bands
  };
  for (const Case& c : cases) {
    const BandLayout l = group_bands(c.cplbegf, c.n, band_structure(c.cplbegf, c.n));
    ASSERT_EQ(l.count, static_cast<int>(c.widths.size())) << c.cplbegf << "/" << c.n;
    for (std::size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(l.width[i], c.widths[i]) << c.cplbegf;
  }
}

TEST(CouplingBands, RejectsRangesPastTheTables) {
  const std::array<bool, 18> flags{};
  struct Case { int cplbegf, n; std::size_t flag_count; };
  const Case cases[] = {
      {-1, 3, 18},   // negative start
      {16, 3, 18},   // sub-band 18 would start at bin 253
      {0, 19, 18},   // more bands than the layout holds
      {18, 1, 18},   // a single sub-band past the end
      {0, 5, 4},     // fewer flags than sub-bands
  };
  for (const Case& c : cases) {
    const BandLayout l = group_bands(c.cplbegf, c.n, std::span(flags).first(c.flag_count));
    EXPECT_EQ(l.count, 0) << c.cplbegf << "/" << c.n;
  }
  EXPECT_EQ(group_bands(15, 3, flags).count, 3);  // the last valid range: bins 217..252
}

TEST(CouplingMaster, ChooseMaster) {
  struct Case { std::vector<double> values; int master; };
  const Case cases[] = {
      {{0.3, 0.01}, 0},
      {{0.05}, 1},
      {{1e-6}, 3},
      {{}, 3},
      {{0.0, 0.0}, 3},
      {{-0.5, 0.0}, 3},
      {{0.01, 0.1}, 1},  // the largest value decides: p = 3
      {{1.5}, 0},
      {{0.0078125}, 2},  // 2^-7: p = 6
  };
  for (const Case& c : cases) EXPECT_EQ(choose_master(c.values), c.master) << c.values.size();
}

}  // namespace
}  // namespace ac3::coupling

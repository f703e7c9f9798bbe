#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kestrune/eac3.hpp"

namespace ac3::eac3 {
namespace {

TEST(SpxBands, GroupBands) {
  const std::array<bool, 4> flags{true, false, true, false};
  const BandLayout layout = group_bands(25, 4, 12, flags);
  ASSERT_EQ(layout.count, 3);
  const int starts[] = {25, 37, 61};
  const int widths[] = {12, 24, 12};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(layout.start[i], starts[i]) << i;
    EXPECT_EQ(layout.width[i], widths[i]) << i;
  }
  EXPECT_EQ(layout.start[3], 0);
  EXPECT_EQ(layout.width[3], 0);

  const std::array<bool, 1> one{true};
  EXPECT_EQ(group_bands(100, 0, 12, one).count, 1);
  EXPECT_EQ(group_bands(100, 1, 6, {}).width[0], 6);
}

TEST(SpxBands, RejectsCountsPastTheLayout) {
  const std::array<bool, 23> flags{};
  EXPECT_EQ(group_bands(0, 23, 12, flags).count, 0);
  EXPECT_EQ(group_bands(0, 22, 12, flags).count, 22);
  EXPECT_EQ(group_bands(0, 6, 12, std::span(flags).first(5)).count, 0);
}

TEST(SpxNotch, Attenuation) {
  struct Case { int code, k; double gain; };
  const Case cases[] = {
      {0, 2, 0.8705505632961241},
      {0, 0, std::exp2(-1.0 / 15)},
      {0, 4, std::exp2(-1.0 / 15)},
      {0, 1, std::exp2(-2.0 / 15)},
      {0, 3, std::exp2(-2.0 / 15)},
      {31, 0, std::exp2(-32.0 / 15)},
      {31, 2, std::exp2(-96.0 / 15)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(spx_attenuation(c.code, c.k), c.gain) << c.code << "/" << c.k;
}

TEST(SpxNotch, ApplyNotch) {
  const double g[5] = {spx_attenuation(3, 0), spx_attenuation(3, 1), spx_attenuation(3, 2),
                       spx_attenuation(3, 3), spx_attenuation(3, 4)};
  // Bands at 100, 101 and 130 with bands 1 and 2 flagged; the span covers
  // bins 100..131.
  BandLayout layout;
  layout.count = 3;
  layout.start = {100, 101, 130};
  layout.width = {1, 29, 2};
  const std::array<bool, 3> flags{true, true, true};

  std::vector<double> x(32, 1.0);
  spx_apply_notch(x, 100, layout, flags, -1);
  EXPECT_EQ(x, std::vector<double>(32, 1.0));

  spx_apply_notch(x, 100, layout, flags, 3);
  std::vector<double> expected(32, 1.0);
  // Region start: positions 2, 3, 4 on bins 0..2.
  expected[0] *= g[2];
  expected[1] *= g[3];
  expected[2] *= g[4];
  // Band 1 at bin 1: positions 0..4 on bins -1..3 (bin -1 is outside), so
  // bin 0 is attenuated twice.
  expected[0] *= g[1];
  expected[1] *= g[2];
  expected[2] *= g[3];
  expected[3] *= g[4];
  // Band 2 at bin 30: bins 28..32, of which 32 is outside.
  expected[28] *= g[0];
  expected[29] *= g[1];
  expected[30] *= g[2];
  expected[31] *= g[3];
  for (int i = 0; i < 32; ++i) EXPECT_DOUBLE_EQ(x[i], expected[i]) << i;

  // Unflagged bands and band 0 never get a notch of their own; a short span
  // takes only what fits.
  std::vector<double> y(2, 1.0);
  const std::array<bool, 3> none{true, false, false};
  spx_apply_notch(y, 100, layout, none, 0);
  EXPECT_DOUBLE_EQ(y[0], spx_attenuation(0, 2));
  EXPECT_DOUBLE_EQ(y[1], spx_attenuation(0, 3));
}

TEST(SpxNotch, BadLayoutNeverReadsPastTheArrays) {
  BandLayout layout;
  layout.count = 1000;  // not from group_bands: only 22 bands exist
  std::array<bool, 1000> flags{};
  for (bool& f : flags) f = true;
  std::vector<double> x(8, 1.0);
  spx_apply_notch(x, 0, layout, flags, 0);  // bands 1..21 start at 0: notches on bin 0
  EXPECT_LT(x[0], 1.0);
  std::vector<double> y(8, 1.0);
  spx_apply_notch(y, 0, layout, std::span(flags).first(1), 0);  // no flags for bands >= 1
  EXPECT_DOUBLE_EQ(y[0], spx_attenuation(0, 2));
}

TEST(SpxNoise, Ratio) {
  struct Case { int start, width, end, blend; double ratio; };
  const Case cases[] = {
      {100, 12, 200, 0, 0.53},
      {100, 12, 200, 31, 0.0},
      {100, 13, 200, 0, 106.5 / 200},  // half-bin centre
      {190, 20, 200, 0, 1.0},          // clamped
      {180, 12, 200, 16, 186.0 / 200 - 0.5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(spx_noise_ratio(c.start, c.width, c.end, c.blend), c.ratio) << c.start << "/" << c.blend;
}

TEST(SpxNoise, Generator) {
  SpxNoise noise{1};
  const double first = noise.next();
  EXPECT_EQ(noise.state, 270369u);
  EXPECT_DOUBLE_EQ(first, (270369.0 / 4294967295.0 * 2 - 1) * 1.7320508075688772);

  SpxNoise stuck{0};
  EXPECT_EQ(stuck.next(), -1.7320508075688772);
  EXPECT_EQ(stuck.state, 0u);

  // Over many draws: within the range, mean near 0 and variance near 1.
  SpxNoise n{0x12345678};
  double sum = 0, sum_sq = 0;
  const int count = 200000;
  for (int i = 0; i < count; ++i) {
    const double v = n.next();
    ASSERT_LE(std::fabs(v), 1.7320508075688772);
    sum += v;
    sum_sq += v * v;
  }
  EXPECT_NEAR(sum / count, 0.0, 0.01);
  EXPECT_NEAR(sum_sq / count, 1.0, 0.01);
}

}  // namespace
}  // namespace ac3::eac3

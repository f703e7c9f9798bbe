#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/meta/downmix.hpp"
#include "kestrune/plan.hpp"

namespace ac3::plan {
namespace {

using CM = meta::CentreMixLevel;
using SM = meta::SurroundMixLevel;
using L = eac3::chanmap::Location;
constexpr double kHalfPower = 0.7071067811865476;

double gain(const Routing& r, int row, int source) {
  return r.gains[static_cast<std::size_t>(row * r.sources + source)];
}

double row_sum(const Routing& r, int row) {
  double sum = 0.0;
  for (int j = 0; j < r.sources; ++j) sum += std::abs(gain(r, row, j));
  return sum;
}

// Rows that take exactly one source at gain 1: row -> source.
void expect_one_to_one(const Routing& r, std::initializer_list<std::pair<int, int>> pairs) {
  for (const auto& [row, source] : pairs) {
    for (int j = 0; j < r.sources; ++j)
      EXPECT_NEAR(gain(r, row, j), j == source ? 1.0 : 0.0, 1e-12) << "row " << row << " source " << j;
  }
}

TEST(PlanRoute, FivePointOneFromSixSourcesIsAPermutation) {
  const std::optional<Routing> r = route(LayoutId::k51, 6, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sources, 6);
  EXPECT_EQ(r->outputs, 6);
  // Sources L, R, C, LFE, Ls, Rs; coded L, C, R, Ls, Rs, LFE.
  expect_one_to_one(*r, {{0, 0}, {1, 2}, {2, 1}, {3, 4}, {4, 5}, {5, 3}});
  EXPECT_TRUE(r->is_permutation());
}

TEST(PlanRoute, StereoFoldsDownWiderSources) {
  for (const SM surround : {SM::kMinus3dB, SM::kMinus6dB, SM::kSilent}) {
    const std::optional<Routing> r = route(LayoutId::kStereo, 6, CM::kMinus4_5dB, surround);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->outputs, 2);
    const double s = surround == SM::kMinus3dB ? kHalfPower : surround == SM::kMinus6dB ? 0.5 : 0.0;
    const auto rows = meta::stereo_downmix(Acmod::k3_2, 0.5946035575013605, s);
    // AC-3 channel c (L, C, R, Ls, Rs) is source 0, 2, 1, 4, 5; the LFE (3) is dropped.
    constexpr int kSource[5] = {0, 2, 1, 4, 5};
    for (int row = 0; row < 2; ++row) {
      for (int c = 0; c < 5; ++c) EXPECT_DOUBLE_EQ(gain(*r, row, kSource[c]), rows[row][c]);
      EXPECT_EQ(gain(*r, row, 3), 0.0);
    }
    if (surround == SM::kSilent) {
      EXPECT_EQ(gain(*r, 0, 4), 0.0);
      EXPECT_EQ(gain(*r, 1, 5), 0.0);
    }
  }
  // Mono from three sources (L, R, C): the 3/0 mono downmix.
  const std::optional<Routing> mono = route(LayoutId::kMono, 3, CM::kMinus6dB, SM::kMinus6dB);
  ASSERT_TRUE(mono);
  const auto k = meta::mono_downmix(Acmod::k3_0, 0.5, 0.5);
  EXPECT_DOUBLE_EQ(gain(*mono, 0, 0), k[0]);
  EXPECT_DOUBLE_EQ(gain(*mono, 0, 2), k[1]);
  EXPECT_DOUBLE_EQ(gain(*mono, 0, 1), k[2]);
}

TEST(PlanRoute, NarrowSourcesArePanned) {
  const std::optional<Routing> stereo = route(LayoutId::kStereo, 1, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(stereo);
  EXPECT_NEAR(gain(*stereo, 0, 0), kHalfPower, 1e-12);
  EXPECT_NEAR(gain(*stereo, 1, 0), kHalfPower, 1e-12);
  const std::optional<Routing> mono = route(LayoutId::kMono, 1, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(mono);
  EXPECT_TRUE(mono->is_permutation());
  const std::optional<Routing> pair = route(LayoutId::kStereo, 2, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair->is_permutation());
}

TEST(PlanRoute, SevenPointOneReplacesTheBedSurrounds) {
  const std::optional<Routing> r = route(LayoutId::k71, 8, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sources, 8);
  EXPECT_EQ(r->outputs, 10);
  // Sources in WAVE order: L, R, C, LFE, Lrs, Rrs, Ls, Rs. The bed's L, C, R
  // and LFE (rows 0, 1, 2, 5) and the dependent's Ls, Rs, Lrs, Rrs (rows 6
  // to 9) take them one to one at full gain: the fronts play as loud as the
  // surrounds.
  expect_one_to_one(*r, {{0, 0}, {1, 2}, {2, 1}, {5, 3}, {6, 6}, {7, 7}, {8, 4}, {9, 5}});
  // The bed's Ls (row 3) carries Ls and both rear surrounds panned over the
  // five-channel bed; its Rs (row 4) the mirror image. Each such downmix row
  // is scaled on its own to sum to 1.
  for (const int source : {6, 4, 5}) EXPECT_GT(gain(*r, 3, source), 0.0) << source;
  for (const int source : {7, 5, 4}) EXPECT_GT(gain(*r, 4, source), 0.0) << source;
  EXPECT_NEAR(gain(*r, 3, 4), gain(*r, 4, 5), 1e-12);
  EXPECT_NEAR(row_sum(*r, 3), 1.0, 1e-12);
  EXPECT_NEAR(row_sum(*r, 4), 1.0, 1e-12);
  EXPECT_FALSE(r->is_permutation());
}

TEST(PlanRoute, SevenPointOnePointFourKeepsEveryDirectChannelAtFullGain) {
  const std::optional<Routing> r = route(LayoutId::k714, 12, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->outputs, 14);
  // Sources L, R, C, LFE, Lrs, Rrs, Ls, Rs, Vhl, Vhr, Lts, Rts; coded bed L,
  // C, R, Ls, Rs, LFE, then Ls, Rs, Lrs, Rrs and Vhl, Vhr, Lts, Rts.
  expect_one_to_one(*r, {{0, 0}, {1, 2}, {2, 1}, {5, 3}, {6, 6}, {7, 7}, {8, 4}, {9, 5},
                         {10, 8}, {11, 9}, {12, 10}, {13, 11}});
  // The bed's surrounds fold in the rear surrounds and the heights.
  for (const int row : {3, 4}) {
    EXPECT_NEAR(row_sum(*r, row), 1.0, 1e-12) << row;
    int mixed = 0;
    for (int j = 0; j < r->sources; ++j) mixed += gain(*r, row, j) > 0.0 ? 1 : 0;
    EXPECT_GE(mixed, 4) << row;
  }
}

TEST(PlanRoute, NoRowSumsPastFullScaleAndDirectChannelsKeepFullGain) {
  for (const LayoutInfo& info : kLayoutTable) {
    const eac3::chanmap::ChannelPlan plan = channel_plan_for(info.id);
    const std::vector<CodedChannel> coded = coded_channels(plan);
    for (const std::size_t sources : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 10u, 12u}) {
      for (const CM centre : {CM::kMinus3dB, CM::kMinus6dB}) {
        for (const SM surround : {SM::kMinus3dB, SM::kSilent}) {
          const std::optional<Routing> r = route(info.id, sources, centre, surround);
          if (!r) continue;
          for (int row = 0; row < r->outputs; ++row)
            EXPECT_LE(row_sum(*r, row), 1.0 + 1e-12) << info.token << " from " << sources << " row " << row;
        }
      }
    }
    // From its own channel count, every coded channel that the full
    // rendering plays (all but the bed channels a dependent replaces)
    // carries its own source alone at gain 1.
    const std::optional<Routing> own = route(info.id, info.rendered_count, CM::kMinus3dB, SM::kMinus3dB);
    ASSERT_TRUE(own) << info.token;
    for (std::size_t k = 0; k < coded.size(); ++k) {
      bool replaced = false;
      for (const CodedChannel& other : coded)
        replaced = replaced || (coded[k].independent && !other.independent && other.location == coded[k].location);
      if (replaced) continue;
      int ones = 0;
      for (int j = 0; j < own->sources; ++j) ones += std::abs(gain(*own, static_cast<int>(k), j) - 1.0) < 1e-12 ? 1 : 0;
      EXPECT_EQ(ones, 1) << info.token << " row " << k;
      EXPECT_NEAR(row_sum(*own, static_cast<int>(k)), 1.0, 1e-12) << info.token << " row " << k;
    }
  }
}

TEST(PlanRoute, FiveSourcesLeaveTheHeightsSilent) {
  const std::optional<Routing> r = route(LayoutId::k514, 5, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->outputs, 10);
  for (int row = 5; row < 10; ++row) EXPECT_EQ(row_sum(*r, row), 0.0) << row;  // LFE and four heights
  // L, R, C, Ls, Rs reach L, C, R, Ls, Rs one to one.
  expect_one_to_one(*r, {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 4}});
}

TEST(PlanRoute, LayoutsFromTheirOwnChannelCount) {
  for (const LayoutInfo& row : kLayoutTable) {
    const std::optional<Routing> r = route(row.id, row.rendered_count, CM::kMinus3dB, SM::kMinus3dB);
    ASSERT_TRUE(r) << row.token;
    EXPECT_EQ(static_cast<unsigned>(r->sources), row.rendered_count) << row.token;
    EXPECT_EQ(static_cast<unsigned>(r->outputs), row.coded_count) << row.token;
    // Only 7.1 and 7.1.4 code a location twice.
    EXPECT_EQ(r->is_permutation(), row.rendered_count == row.coded_count) << row.token;
  }
}

TEST(PlanRoute, CountsItCannotServe) {
  EXPECT_FALSE(route(LayoutId::k51, 0, CM::kMinus3dB, SM::kMinus3dB));
  EXPECT_FALSE(route(LayoutId::k51, 7, CM::kMinus3dB, SM::kMinus3dB));
  EXPECT_FALSE(route(LayoutId::k51, 9, CM::kMinus3dB, SM::kMinus3dB));
  EXPECT_FALSE(route(LayoutId::k51, 13, CM::kMinus3dB, SM::kMinus3dB));
  EXPECT_FALSE(route(LayoutId::kDualMono, 1, CM::kMinus3dB, SM::kMinus3dB));
  EXPECT_FALSE(route(LayoutId::kDualMono, 6, CM::kMinus3dB, SM::kMinus3dB));
  const std::optional<Routing> dual = route(LayoutId::kDualMono, 2, CM::kMinus3dB, SM::kMinus3dB);
  ASSERT_TRUE(dual);
  EXPECT_EQ(dual->gains, (std::vector<double>{1, 0, 0, 1}));
  // Any count of the source table routes into 7.1.4.
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 10u, 12u})
    EXPECT_TRUE(route(LayoutId::k714, n, CM::kMinus3dB, SM::kMinus3dB)) << n;
  // Mix levels outside their enumerations read as the reserved codes.
  const auto reserved = route(LayoutId::kStereo, 6, static_cast<CM>(3), static_cast<SM>(3));
  const auto standard = route(LayoutId::kStereo, 6, CM::kMinus4_5dB, SM::kMinus6dB);
  ASSERT_TRUE(reserved && standard);
  EXPECT_EQ(reserved->gains, standard->gains);
}

TEST(PlanRoute, IsPermutation) {
  struct Case {
    Routing routing;
    bool expected;
  };
  const Case cases[] = {
      {{0, 0, {}}, true},
      {{2, 2, {0, 1, 1, 0}}, true},
      {{2, 2, {1, -0.5, -0.3, 1}}, true},                 // negative gains count as absent
      {{2, 2, {1 + 5e-10, 1e-9, 0, 1 - 5e-10}}, true},
      {{2, 2, {0.5, 0.5, 0, 1}}, false},
      {{2, 2, {1, 0, 1, 0}}, false},                       // two rows take source 0
      {{2, 2, {1, 0, 0, 0}}, false},                       // an empty row
      {{2, 2, {1, 0, 0, 0.9}}, false},
      {{2, 1, {1, 0}}, false},
      {{2, 2, {1, 0, 0}}, false},                          // gains of the wrong size
      {{-1, -1, {}}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].routing.is_permutation(), cases[i].expected) << i;
}

TEST(PlanRender, MixesAndZeroes) {
  const Routing routing{2, 2, {1.0, 0.5, 0.0, 0.25}};
  const std::vector<float> a = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<float> b = {8.0f, 8.0f};  // shorter than the samples
  std::vector<float> out0(5, 9.0f), out1(5, 9.0f);
  const std::array<std::span<const float>, 2> in = {a, b};
  const std::array<std::span<float>, 2> out = {out0, out1};
  ASSERT_TRUE(render(routing, in, out, 4));
  EXPECT_EQ(out0, (std::vector<float>{5.0f, 6.0f, 3.0f, 4.0f, 9.0f}));
  EXPECT_EQ(out1, (std::vector<float>{2.0f, 2.0f, 0.0f, 0.0f, 9.0f}));
  ASSERT_TRUE(render(routing, in, out, 0));  // nothing to write
  EXPECT_EQ(out0[0], 5.0f);
}

TEST(PlanRender, RefusesSpansThatDoNotFitAndWritesNothing) {
  const std::vector<float> a(8, 1.0f);
  std::vector<float> o0(8, 7.0f), o1(8, 7.0f), shortened(3, 7.0f);
  const std::array<std::span<const float>, 2> two_in = {a, a};
  const std::array<std::span<const float>, 1> one_in = {a};
  const std::array<std::span<float>, 2> two_out = {o0, o1};
  const std::array<std::span<float>, 1> one_out = {o0};
  const std::array<std::span<float>, 2> short_out = {o0, shortened};
  const Routing good{2, 2, {1, 0, 0, 1}};
  struct Case {
    const char* name;
    Routing routing;
    std::span<const std::span<const float>> in;
    std::span<const std::span<float>> out;
    std::size_t samples;
  };
  const Case cases[] = {
      {"too few inputs", good, one_in, two_out, 8},
      {"too few outputs", good, two_in, one_out, 8},
      {"an output shorter than the samples", good, two_in, short_out, 8},
      {"gains short of the matrix", Routing{2, 2, {1, 0, 0}}, two_in, two_out, 8},
      {"gains past the matrix", Routing{2, 2, {1, 0, 0, 1, 1}}, two_in, two_out, 8},
      {"negative counts", Routing{-1, 2, {}}, two_in, two_out, 8},
      {"more sources than inputs", Routing{3, 1, {1, 1, 1}}, two_in, one_out, 8},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(render(c.routing, c.in, c.out, c.samples)) << c.name;
    for (const auto* v : {&o0, &o1, &shortened})
      for (const float x : *v) ASSERT_EQ(x, 7.0f) << c.name;
  }
  EXPECT_TRUE(render(good, two_in, short_out, 3));  // fits when only three samples are asked for
}

TEST(PlanWavOrder, Orders) {
  const std::vector<L> surround51 = {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLfe};
  EXPECT_EQ(wav_order(surround51), (std::vector<std::size_t>{0, 2, 1, 5, 3, 4}));
  const std::vector<L> wide = {L::kL, L::kC, L::kR, L::kLw, L::kRw};
  EXPECT_EQ(wav_order(wide), (std::vector<std::size_t>{0, 2, 1, 3, 4}));
  const std::vector<L> repeated = {L::kLsd, L::kR, L::kL, L::kR, L::kLfe2};
  EXPECT_EQ(wav_order(repeated), (std::vector<std::size_t>{2, 1, 0, 3, 4}));
  EXPECT_TRUE(wav_order({}).empty());
  EXPECT_EQ(monitor_order({}, 4), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(monitor_order(surround51, 2), wav_order(surround51));
}

}  // namespace
}  // namespace ac3::plan

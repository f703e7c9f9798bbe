/*
 * Checks the layout table against the channel-plan functions and probes the edges of each lookup.
 * Every row's expected bed coding mode, LFE flag, dependent words and counts are written out here,
 * then compared with both the table and what the functions compute. The remaining tests cover
 * out-of-range layout ids and coding modes, exact-token parsing, choosing a layout from a source
 * channel count, and naming and counting coded channels when dependents repeat bed locations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/plan.hpp"

namespace ac3::plan {
namespace {

using eac3::chanmap::ChannelPlan;
using L = eac3::chanmap::Location;

// The counts are checked twice, against the table and against functions computing them from the
// plan, so the table cannot drift from the plans it describes.
TEST(PlanLayouts, TableRowsMatchThePlans) {
  struct Case {
    LayoutId id;
    std::string_view token, label;
    Acmod acmod;
    bool lfe;
    std::vector<std::uint16_t> dependents;
    unsigned rendered, coded, dependent_count;
  };
  // Coded exceeds rendered where a dependent recodes bed locations: 7.1 codes six bed channels
  // plus four from 0x1A00 (Ls, Rs, Lrs, Rrs), giving 10 coded but 8 distinct rendered locations.
  const Case cases[] = {
      {LayoutId::kMono, "mono", "1/0 mono", Acmod::k1_0, false, {}, 1, 1, 0},
      {LayoutId::kStereo, "stereo", "2/0 stereo", Acmod::k2_0, false, {}, 2, 2, 0},
      {LayoutId::kDualMono, "1+1", "1+1 dual mono", Acmod::kDualMono, false, {}, 2, 2, 0},
      {LayoutId::k51, "51", "5.1", Acmod::k3_2, true, {}, 6, 6, 0},
      {LayoutId::k71, "71", "7.1", Acmod::k3_2, true, {0x1A00}, 8, 10, 1},
      {LayoutId::k512, "512", "5.1.2", Acmod::k3_2, true, {0x0010}, 8, 8, 1},
      {LayoutId::k514, "514", "5.1.4", Acmod::k3_2, true, {0x0014}, 10, 10, 1},
      {LayoutId::k714, "714", "7.1.4", Acmod::k3_2, true, {0x1A00, 0x0014}, 12, 14, 2},
  };
  ASSERT_EQ(std::size(cases), kLayoutTable.size());
  for (std::size_t i = 0; i < kLayoutTable.size(); ++i) {
    const Case& c = cases[i];
    const LayoutInfo& row = kLayoutTable[i];
    SCOPED_TRACE(c.token);
    // The row index equals the enumerator value, so the table can be indexed by LayoutId.
    EXPECT_EQ(static_cast<std::size_t>(c.id), i);
    EXPECT_EQ(row.id, c.id);
    EXPECT_EQ(row.token, c.token);
    EXPECT_EQ(row.label, c.label);
    EXPECT_EQ(row.rendered_count, c.rendered);
    EXPECT_EQ(row.coded_count, c.coded);
    EXPECT_EQ(row.dependent_count, c.dependent_count);
    const ChannelPlan plan = channel_plan_for(c.id);
    EXPECT_EQ(plan.acmod, c.acmod);
    EXPECT_EQ(plan.lfe, c.lfe);
    EXPECT_EQ(plan.dependents, c.dependents);
    EXPECT_EQ(bed_acmod(c.id), c.acmod);
    EXPECT_EQ(bed_lfe(c.id), c.lfe);
    // The table's counts are what the functions give.
    EXPECT_EQ(rendered_channel_count(plan), row.rendered_count);
    EXPECT_EQ(coded_channels(c.id).size(), row.coded_count);
    EXPECT_EQ(coded_channel_names(c.id).size(), row.coded_count);
    EXPECT_EQ(plan.dependents.size(), row.dependent_count);
    EXPECT_EQ(parse_layout(c.token), c.id);
  }
}

TEST(PlanLayouts, ValueOutsideTheEnumerationIsStereo) {
  // Every value past the last enumerator falls back to a plain 2/0 plan: no LFE, no dependents,
  // two coded channels.
  for (int value : {8, 9, 200, 255}) {
    const auto id = static_cast<LayoutId>(value);
    const ChannelPlan plan = channel_plan_for(id);
    EXPECT_EQ(plan.acmod, Acmod::k2_0) << value;
    EXPECT_FALSE(plan.lfe);
    EXPECT_TRUE(plan.dependents.empty());
    EXPECT_EQ(coded_channels(id).size(), 2u);
  }
}

TEST(PlanLayouts, ParseLayoutTakesOnlyExactTokens) {
  using namespace std::string_view_literals;
  // The sv literal keeps the trailing NUL of "1+1\0" in the view, so a match must reject the extra
  // byte rather than stop at it; case, spacing and labels are also rejected.
  for (std::string_view text : {"5.1"sv, "7.1.4"sv, "Stereo"sv, "MONO"sv, " 51"sv, "51 "sv, ""sv, "1+1\0"sv, "2/0 stereo"sv})
    EXPECT_EQ(parse_layout(text), std::nullopt) << '"' << text << '"';
  EXPECT_EQ(parse_layout("1+1"), LayoutId::kDualMono);
  EXPECT_EQ(parse_layout("512"), LayoutId::k512);
}

TEST(PlanLayouts, LayoutForSource) {
  // Three to six sources all map to 5.1, and eight map to 7.1 rather than 5.1.2; 7, 9, 11, 13, 16,
  // zero and the maximum have no layout.
  const std::pair<std::size_t, std::optional<LayoutId>> cases[] = {
      {0, std::nullopt},        {1, LayoutId::kMono}, {2, LayoutId::kStereo}, {3, LayoutId::k51},
      {4, LayoutId::k51},       {5, LayoutId::k51},   {6, LayoutId::k51},     {7, std::nullopt},
      {8, LayoutId::k71},       {9, std::nullopt},    {10, LayoutId::k514},   {11, std::nullopt},
      {12, LayoutId::k714},     {13, std::nullopt},   {16, std::nullopt},     {~std::size_t{0}, std::nullopt},
  };
  for (const auto& [count, expected] : cases) EXPECT_EQ(layout_for_source(count), expected) << count;
}

TEST(PlanLayouts, CodedChannelsOf71) {
  // Each entry is location, independent flag, substream index: the bed fills substream 0, and the
  // dependent's Ls and Rs repeat bed locations in substream 1.
  const std::vector<CodedChannel> expected = {
      {L::kL, true, 0},    {L::kC, true, 0},    {L::kR, true, 0},     {L::kLs, true, 0},   {L::kRs, true, 0},
      {L::kLfe, true, 0},  {L::kLs, false, 1},  {L::kRs, false, 1},   {L::kLrs, false, 1}, {L::kRrs, false, 1},
  };
  EXPECT_EQ(coded_channels(LayoutId::k71), expected);
  EXPECT_EQ(rendered_channel_count(channel_plan_for(LayoutId::k71)), 8u);
}

TEST(PlanLayouts, CodedChannelNames) {
  struct Case {
    ChannelPlan plan;
    std::vector<std::string> names;
  };
  // "(bed)" marks a bed location that some dependent also codes; mono's single channel is named C,
  // while dual mono's two are named L and R.
  const Case cases[] = {
      {channel_plan_for(LayoutId::kDualMono), {"L", "R"}},
      {channel_plan_for(LayoutId::kMono), {"C"}},
      {channel_plan_for(LayoutId::k71),
       {"L", "C", "R", "Ls (bed)", "Rs (bed)", "LFE", "Ls", "Rs", "Lrs", "Rrs"}},
      {channel_plan_for(LayoutId::k714),
       {"L", "C", "R", "Ls (bed)", "Rs (bed)", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Vhl", "Vhr", "Lts", "Rts"}},
      // 2/1 carries Cs; a dependent repeating it marks it once, however
      // often it repeats.
      {{Acmod::k2_1, false, {0x0100, 0x0100}}, {"L", "R", "Cs (bed)", "Cs", "Cs"}},
  };
  for (const Case& c : cases) EXPECT_EQ(coded_channel_names(c.plan), c.names);
}

TEST(PlanLayouts, RepeatedBedLocationsAddCodedChannelsOnly) {
  // A dependent repeating the front set, and an empty dependent, which
  // still advances the substream index.
  const ChannelPlan plan{Acmod::k3_2, true, {0xF800, 0x0000, 0x0200}};
  EXPECT_EQ(rendered_channel_count(plan), 8u);
  const std::vector<CodedChannel> coded = coded_channels(plan);
  // Thirteen coded: six bed, five from 0xF800, none from the empty word, two from 0x0200; the
  // empty dependent still takes index 2, so Lrs and Rrs land in substream 3.
  ASSERT_EQ(coded.size(), 13u);
  EXPECT_EQ(coded[6], (CodedChannel{L::kL, false, 1}));
  EXPECT_EQ(coded[11], (CodedChannel{L::kLrs, false, 3}));
  EXPECT_EQ(coded[12], (CodedChannel{L::kRrs, false, 3}));
}

TEST(PlanLayouts, RenderedCountCountsLocationsOnce) {
  struct Case {
    ChannelPlan plan;
    unsigned count;
  };
  // 0x0674 over mono gives C plus six pairs of two, 13 in all; coding mode 8 has no front set, so
  // only the LFE and the Lrs/Rrs pair count.
  const Case cases[] = {
      {{Acmod::k2_1, false, {}}, 3},
      {{Acmod::k3_2, true, {0x1A00, 0x0014}}, 12},
      {{Acmod::k3_2, true, {0x0003}}, 7},  // LFE once, LFE2 added
      {{Acmod::k1_0, false, {0x0674}}, 13},  // six pairs count twice
      // A coding mode outside Table 5.8 has no front set.
      {{static_cast<Acmod>(8), true, {0x0200}}, 3},
      {{static_cast<Acmod>(255), false, {}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rendered_channel_count(c.plan), c.count);
  // With a coding mode outside the table, only the LFE is coded.
  EXPECT_EQ(coded_channels(ChannelPlan{static_cast<Acmod>(9), true, {}}),
            (std::vector<CodedChannel>{{L::kLfe, true, 0}}));
}

TEST(PlanLayouts, LayoutNames) {
  // AC-3 lists only the layouts without dependents, and an unknown codec value gets that same
  // list.
  EXPECT_EQ(layout_names(Codec::kAc3), "mono | stereo | 1+1 | 51");
  EXPECT_EQ(layout_names(Codec::kEac3), "mono | stereo | 1+1 | 51 | 71 | 512 | 514 | 714");
  EXPECT_EQ(layout_names(static_cast<Codec>(7)), "mono | stereo | 1+1 | 51");
}

}  // namespace
}  // namespace ac3::plan

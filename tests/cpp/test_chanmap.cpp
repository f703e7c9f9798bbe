/*
 * Checks the channel-location table and the chanmap words built from it. It covers each Location's
 * name and parse, how a 16-bit chanmap word expands into ordered location slots, and which coding
 * mode and LFE flag a dependent word maps to. It also covers how allocate splits a programme's
 * word into an independent coding mode plus dependent words, or into an error. Two tests walk all
 * 65536 words, so their rules hold for every input and not only the listed cases.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"

namespace ac3::eac3::chanmap {
namespace {

using L = Location;

// Only the first count slots are meaningful; copying them into a vector lets a whole layout be
// compared with an expected list in one assertion.
std::vector<Location> used_slots(const Layout& layout) {
  return {layout.slots.begin(), layout.slots.begin() + layout.count};
}

TEST(ChanmapLocation, NamesRoundTrip) {
  struct Case { Location location; std::string_view name; };
  const Case cases[] = {
      {L::kL, "L"},       {L::kC, "C"},       {L::kR, "R"},       {L::kLs, "Ls"},     {L::kRs, "Rs"},
      {L::kLc, "Lc"},     {L::kRc, "Rc"},     {L::kLrs, "Lrs"},   {L::kRrs, "Rrs"},   {L::kCs, "Cs"},
      {L::kTs, "Ts"},     {L::kLsd, "Lsd"},   {L::kRsd, "Rsd"},   {L::kLw, "Lw"},     {L::kRw, "Rw"},
      {L::kVhl, "Vhl"},   {L::kVhr, "Vhr"},   {L::kVhc, "Vhc"},   {L::kLts, "Lts"},   {L::kRts, "Rts"},
      {L::kLfe2, "LFE2"}, {L::kLfe, "LFE"},
  };
  // With all 22 locations listed, the index check below covers each enumerator from 0 to 21.
  ASSERT_EQ(std::size(cases), 22u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each location's value equals its position in the table, so kL is 0 and kLfe is 21.
    EXPECT_EQ(static_cast<std::size_t>(c.location), i) << c.name;
    EXPECT_EQ(location_name(c.location), c.name);
    EXPECT_EQ(parse_location(c.name), c.location) << c.name;
  }
}

TEST(ChanmapLocation, OutOfRangeHasNoName) {
  // Every value from 22 up, tried at 22, 23, 128 and 255, gets an empty name.
  for (int value : {22, 23, 128, 255})
    EXPECT_EQ(location_name(static_cast<Location>(value)), "") << value;
}

TEST(ChanmapLocation, ParseRejectsNearMisses) {
  using namespace std::string_view_literals;
  // Matching is exact and case-sensitive, with no trimming or prefix match. The "L\0" literal
  // keeps its embedded null (size 2), so parsing must use the view's full length, which is why the
  // message prints the size.
  for (std::string_view text : {""sv, "lrs"sv, "lfe"sv, "LFE "sv, " L"sv, "LF"sv, "LFE2x"sv, "Lr"sv, "L\0"sv, "Lfe2"sv})
    EXPECT_EQ(parse_location(text), std::nullopt) << '"' << text << '"' << " size " << text.size();
}

// Bits are read from the top down: bit 15 is L, then C, R, Ls and Rs, and bit 0 is LFE. Bits 10,
// 9, 6, 5, 4 and 2 each stand for a left/right pair and give two slots, as 0x0400 gives Lc and Rc.
TEST(ChanmapSlots, WordsToLocations) {
  struct Case { std::uint16_t chanmap; std::vector<Location> slots; };
  const Case cases[] = {
      {0x0000, {}},
      {0xF801, {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLfe}},
      {0x0400, {L::kLc, L::kRc}},
      {0x0200, {L::kLrs, L::kRrs}},
      {0x0003, {L::kLfe2, L::kLfe}},
      {0x8001, {L::kL, L::kLfe}},
      {0x01AA, {L::kCs, L::kTs, L::kLw, L::kRw, L::kVhc, L::kLfe2}},
      {0x0054, {L::kLsd, L::kRsd, L::kVhl, L::kVhr, L::kLts, L::kRts}},
      {0xFFFF, {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLc, L::kRc, L::kLrs, L::kRrs, L::kCs, L::kTs,
                L::kLsd, L::kRsd, L::kLw, L::kRw, L::kVhl, L::kVhr, L::kVhc, L::kLts, L::kRts, L::kLfe2,
                L::kLfe}},
  };
  for (const Case& c : cases) {
    const Layout layout = chanmap_channel_slots(c.chanmap);
    EXPECT_EQ(used_slots(layout), c.slots) << std::hex << c.chanmap;
  }
}

// Every word: the count matches the pair rule, the slots run in chanmap
// order without repeats, and the unused slots stay zero.
TEST(ChanmapSlots, EveryWordIsOrderedAndPadded) {
  // The counter is unsigned because a 16-bit counter would wrap to zero and never pass 0xFFFF.
  for (unsigned word = 0; word <= 0xFFFF; ++word) {
    const auto chanmap = static_cast<std::uint16_t>(word);
    const Layout layout = chanmap_channel_slots(chanmap);
    // 0x0674 selects the pair bits, so each set pair bit counts twice: 0x0400 gives 1 + 1 = 2, and
    // 0xFFFF gives 16 + 6 = 22.
    const int expected = std::popcount(chanmap) + std::popcount(static_cast<std::uint16_t>(chanmap & 0x0674));
    ASSERT_EQ(layout.count, expected) << std::hex << word;
    // Strictly increasing slots rule out repeats and keep the Location order.
    for (int i = 1; i < layout.count; ++i)
      ASSERT_LT(layout.slots[i - 1], layout.slots[i]) << std::hex << word << " slot " << i;
    // The padding value 0 is also kL, so only count tells an unused slot from a real L.
    for (int i = layout.count; i < 24; ++i)
      ASSERT_EQ(static_cast<int>(layout.slots[i]), 0) << std::hex << word << " slot " << i;
  }
}

// Each case gives the mode and LFE flag a dependent substream codes the word with. It is nullopt
// where the word has no full-bandwidth channel, more than five of them, or both LFE channels.
TEST(ChanmapAcmod, DependentCodingMode) {
  using Mode = std::optional<std::pair<Acmod, bool>>;
  struct Case { std::uint16_t chanmap; Mode mode; };
  const Case cases[] = {
      {0x0200, std::pair{Acmod::k2_0, false}},  // Lrs/Rrs
      {0x0201, std::pair{Acmod::k2_0, true}},
      {0x0202, std::pair{Acmod::k2_0, true}},   // LFE2 is the substream's LFE
      {0x0100, std::pair{Acmod::k1_0, false}},  // Cs
      {0x0C00, std::pair{Acmod::k3_0, false}},  // Rs, Lc/Rc
      {0x0600, std::pair{Acmod::k2_2, false}},
      {0x0602, std::pair{Acmod::k2_2, true}},
      {0x0700, std::pair{Acmod::k3_2, false}},
      {0x0702, std::pair{Acmod::k3_2, true}},   // five channels plus LFE2
      {0xF801, std::pair{Acmod::k3_2, true}},
      {0x0000, std::nullopt},
      {0x0001, std::nullopt},  // LFE alone
      {0x0002, std::nullopt},  // LFE2 alone
      {0x0003, std::nullopt},  // two LFE channels
      {0x8003, std::nullopt},
      {0x0640, std::nullopt},  // six channels
      {0x0641, std::nullopt},
      {0x0674, std::nullopt},  // twelve channels
      {0xFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(acmod_for_chanmap(c.chanmap), c.mode) << std::hex << c.chanmap;
}

// The dependents carry what the independent mode leaves out. For example, 0xFA01 takes 3/2 plus
// LFE (0xF801) and leaves 0x0200, Lrs/Rrs, as the one dependent.
TEST(ChanmapAllocate, Plans) {
  struct Case { std::uint16_t chanmap; Acmod acmod; bool lfe; std::vector<std::uint16_t> dependents; };
  const Case cases[] = {
      {0xF801, Acmod::k3_2, true, {}},                  // 5.1
      {0xFA01, Acmod::k3_2, true, {0x0200}},            // 7.1 with Lrs/Rrs
      {0x5800, Acmod::k1_0, false, {0x1800}},           // C plus Ls, Rs
      {0x4000, Acmod::k1_0, false, {}},
      {0xA000, Acmod::k2_0, false, {}},                 // never dual mono
      {0xA100, Acmod::k2_1, false, {}},
      {0xE000, Acmod::k3_0, false, {}},
      {0xE101, Acmod::k3_1, true, {}},
      {0xB800, Acmod::k2_2, false, {}},
      {0xF900, Acmod::k3_2, false, {0x0100}},           // 3/2 wins over 3/1 for Cs
      {0xFE14, Acmod::k3_2, false, {0x0600, 0x0014}},
      {0xFE16, Acmod::k3_2, false, {0x0602, 0x0014}},   // LFE2 joins the first dependent
      {0xFE15, Acmod::k3_2, true, {0x0600, 0x0014}},    // 7.1.4
      // Next fit: Vhc would fit the first dependent but only the last grows.
      {0xFE48, Acmod::k3_2, false, {0x0600, 0x0048}},
      // A full dependent of five channels still takes LFE2.
      {0xFF03, Acmod::k3_2, true, {0x0702}},
      // Sixteen channels exactly, spread over three dependents.
      {0xBE74, Acmod::k2_2, false, {0x0600, 0x0060, 0x0014}},
  };
  for (const Case& c : cases) {
    const auto plan = allocate(c.chanmap);
    // Asserting first keeps the dereferences below off an empty result. The streamed message,
    // which calls error(), is evaluated only when the assertion fails.
    ASSERT_TRUE(plan.has_value()) << std::hex << c.chanmap << ": " << describe(plan.error());
    EXPECT_EQ(plan->acmod, c.acmod) << std::hex << c.chanmap;
    EXPECT_EQ(plan->lfe, c.lfe) << std::hex << c.chanmap;
    EXPECT_EQ(plan->dependents, c.dependents) << std::hex << c.chanmap;
  }
}

TEST(ChanmapAllocate, Errors) {
  struct Case { std::uint16_t chanmap; AllocationError error; };
  // 0x07FF has 11 bits set plus 6 pair bits, 17 locations, though no front channel.
  const Case cases[] = {
      {0xFE74, AllocationError::kTooManyLocations},  // 5 + 12 channels
      {0xBE75, AllocationError::kTooManyLocations},  // 16 channels plus LFE
      {0xFFFF, AllocationError::kTooManyLocations},
      {0x07FF, AllocationError::kTooManyLocations},  // too many is reported before no front
      {0x0000, AllocationError::kNoFrontChannels},
      {0x1800, AllocationError::kNoFrontChannels},   // Ls, Rs only
      {0x0001, AllocationError::kNoFrontChannels},
      {0x8000, AllocationError::kNoFrontChannels},   // L without R
      {0x2601, AllocationError::kNoFrontChannels},
      {0xF803, AllocationError::kLfe2Alone},
      {0x4002, AllocationError::kLfe2Alone},
  };
  for (const Case& c : cases) {
    const auto plan = allocate(c.chanmap);
    ASSERT_FALSE(plan.has_value()) << std::hex << c.chanmap;
    EXPECT_EQ(plan.error(), c.error) << std::hex << c.chanmap;
  }
}

// Every word that allocates: the substreams together carry exactly the
// programme's locations, once each, and every dependent can be coded.
TEST(ChanmapAllocate, EveryPlanCoversTheProgramme) {
  int plans = 0;
  // Words that fail to allocate are skipped here; the Errors test covers those.
  for (unsigned word = 0; word <= 0xFFFF; ++word) {
    const auto chanmap = static_cast<std::uint16_t>(word);
    const auto plan = allocate(chanmap);
    if (!plan) continue;
    ++plans;
    // covered starts as the independent substream's locations: the mask for its coding mode, plus
    // bit 0 when it carries LFE.
    std::uint16_t covered = a52_acmod_chanmap_masks[static_cast<std::size_t>(plan->acmod)];
    if (plan->lfe) covered |= 0x0001;
    ASSERT_EQ(covered & ~chanmap, 0) << std::hex << word;
    for (std::uint16_t dependent : plan->dependents) {
      // Each dependent must be nonempty, share no location with earlier substreams, leave bit 0 to
      // the independent substream and have its own coding mode; LFE2, bit 1, may sit in a
      // dependent.
      ASSERT_NE(dependent, 0) << std::hex << word;
      ASSERT_EQ(covered & dependent, 0) << std::hex << word << " dependent " << dependent;
      ASSERT_EQ(dependent & 0x0001, 0) << std::hex << word;
      ASSERT_TRUE(acmod_for_chanmap(dependent).has_value()) << std::hex << word << " dependent " << dependent;
      covered |= dependent;
    }
    // The union must equal the word exactly, so no requested location is dropped.
    ASSERT_EQ(covered, chanmap) << std::hex << word;
  }
  // Guards against a pass in which no word allocated at all.
  EXPECT_GT(plans, 0);
}

TEST(ChanmapAllocate, ErrorTexts) {
  struct Case { int value; std::string_view text; };
  const Case cases[] = {
      {0, "a single programme can render at most 16 channels (A/52 Annex E, §E3.8.2)"},
      {1, "no Table 5.8 coding mode covers any of the requested front channels"},
      {2, "LFE2 needs a full-bandwidth channel sharing its substream, and none is left"},
      {3, ""},
      {255, ""},
  };
  // Values 0 to 2 each have their own text; any other value gets an empty one.
  for (const Case& c : cases) EXPECT_EQ(describe(static_cast<AllocationError>(c.value)), c.text) << c.value;
}

}  // namespace
}  // namespace ac3::eac3::chanmap

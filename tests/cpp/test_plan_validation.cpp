/*
 * Tests how a plan is validated, what each error reads as and which channels a plan resolves to.
 * make_plan starts each case from a 5.1 plan at 448 kbit/s, lets the case's edit change it, and
 * the test compares validate's optional PlanError with the expected one; an empty result means the
 * plan is accepted. Cases that break two rules at once show the order of the checks: channels
 * before the rate, the plan's own rules before the encoder's metadata ranges. describe and resolve
 * are checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrune/plan.hpp"

namespace ac3::plan {
namespace {

using Edit = std::function<void(Plan&)>;

// The codec is set before the edit and the 5.1 layout and 448 kbit/s are defaults, so each case
// can override any of them.
Plan make_plan(Codec codec, const Edit& edit) {
  Plan plan;
  plan.codec = codec;
  plan.layout = LayoutId::k51;
  plan.bitrate_kbps = 448;
  edit(plan);
  return plan;
}

// A 5.1 plan at 448 kbit/s, edited, and the error its validation gives.
struct Case {
  std::string_view name;
  Edit edit;
  // Empty when the edited plan should validate.
  std::optional<PlanError> expected;
};

// Cases that break two rules show the order: "7.1.4 before the rate" reports missing dependents
// for a non-nominal rate, and "450 at 24 kHz" reports the rate before the reduced sample rate. A
// selection replaces the layout entirely, so it passes even over layout 255, while the selection
// 0x0000 is refused.
TEST(PlanValidate, Ac3Rules) {
  const Case cases[] = {
      {"5.1 at 448", [](Plan&) {}, std::nullopt},
      {"every nominal rate", [](Plan& p) { p.bitrate_kbps = 32; }, std::nullopt},
      {"640", [](Plan& p) { p.bitrate_kbps = 640; }, std::nullopt},
      {"44.1 kHz", [](Plan& p) { p.sample_rate = SampleRate::k44100; }, std::nullopt},
      {"32 kHz", [](Plan& p) { p.sample_rate = SampleRate::k32000; }, std::nullopt},
      {"7.1", [](Plan& p) { p.layout = LayoutId::k71; }, PlanError::kNeedsDependents},
      {"7.1.4 before the rate", [](Plan& p) { p.layout = LayoutId::k714, p.bitrate_kbps = 1; },
       PlanError::kNeedsDependents},
      {"3/2 + LFE selection", [](Plan& p) { p.channels = 0xF801; }, std::nullopt},
      {"selection with Lrs and Rrs", [](Plan& p) { p.channels = 0xFA01; }, PlanError::kNeedsDependents},
      {"selection over a 7.1 layout", [](Plan& p) { p.layout = LayoutId::k71, p.channels = 0xA000; }, std::nullopt},
      {"unallocatable selection", [](Plan& p) { p.channels = 0x0200; }, PlanError::kInexpressibleChannels},
      {"empty selection", [](Plan& p) { p.channels = 0x0000; }, PlanError::kInexpressibleChannels},
      {"450 kbit/s", [](Plan& p) { p.bitrate_kbps = 450; }, PlanError::kNonNominalRate},
      {"0 kbit/s", [](Plan& p) { p.bitrate_kbps = 0; }, PlanError::kNonNominalRate},
      {"450 at 24 kHz", [](Plan& p) { p.bitrate_kbps = 450, p.sample_rate = SampleRate::k24000; },
       PlanError::kNonNominalRate},
      {"24 kHz", [](Plan& p) { p.sample_rate = SampleRate::k24000; }, PlanError::kReducedRateNeedsEac3},
      {"22.05 kHz", [](Plan& p) { p.sample_rate = SampleRate::k22050; }, PlanError::kReducedRateNeedsEac3},
      {"16 kHz", [](Plan& p) { p.sample_rate = SampleRate::k16000; }, PlanError::kReducedRateNeedsEac3},
      {"rate code 6", [](Plan& p) { p.sample_rate = static_cast<SampleRate>(6); }, PlanError::kReducedRateNeedsEac3},
      {"rate code 255", [](Plan& p) { p.sample_rate = static_cast<SampleRate>(255); },
       PlanError::kReducedRateNeedsEac3},
      {"VBR", [](Plan& p) { p.vbr = eac3::VbrConfig{}; }, PlanError::kVbrNeedsEac3},
      {"alternate bsi", [](Plan& p) { p.metadata.use_alternate_bsi = true; }, std::nullopt},
      {"alternate bsi with a fine time code",
       [](Plan& p) { p.metadata.use_alternate_bsi = true, p.metadata.bsi.timecod2 = meta::TimeCodeFine{}; },
       PlanError::kTimeCodeWithAlternateBsi},
      {"alternate bsi with a coarse time code",
       [](Plan& p) { p.metadata.use_alternate_bsi = true, p.metadata.bsi.timecod1 = meta::TimeCodeCoarse{}; },
       PlanError::kTimeCodeWithAlternateBsi},
      {"time code without alternate bsi", [](Plan& p) { p.metadata.bsi.timecod1 = meta::TimeCodeCoarse{}; },
       std::nullopt},
      {"layout 8", [](Plan& p) { p.layout = static_cast<LayoutId>(8); }, PlanError::kInexpressibleChannels},
      {"layout 255 with a selection", [](Plan& p) { p.layout = static_cast<LayoutId>(255), p.channels = 0xA000; },
       std::nullopt},
  };
  // Every case builds its plan from scratch, so no edit leaks into the next case.
  for (const Case& c : cases) EXPECT_EQ(validate(make_plan(Codec::kAc3, c.edit)), c.expected) << c.name;
}

// The case names give 2 words per kbit/s at 48 kHz in six blocks: 1024 gives 2048 words and
// passes, 1025 gives 2050 and is refused. At 24 kHz it is 4 words, so 512 gives 2048; at 16 kHz 6,
// so 341 gives 2046 and 342 gives 2052. For 5.1, 19 kbit/s gives 38 words and fits its smallest
// frame, while 18 gives 36 and does not.
TEST(PlanValidate, Eac3Rules) {
  const Case cases[] = {
      {"7.1", [](Plan& p) { p.layout = LayoutId::k71; }, std::nullopt},
      {"selection with dependents", [](Plan& p) { p.channels = 0xFA01; }, std::nullopt},
      {"unallocatable selection", [](Plan& p) { p.channels = 0x0200; }, PlanError::kInexpressibleChannels},
      {"LFE2 alone", [](Plan& p) { p.channels = 0xF802; }, PlanError::kInexpressibleChannels},
      {"1024 kbit/s is 2048 words", [](Plan& p) { p.bitrate_kbps = 1024; }, std::nullopt},
      {"1025 kbit/s", [](Plan& p) { p.bitrate_kbps = 1025; }, PlanError::kFrameSizeOutOfRange},
      // A legal frame size is not enough: the frame must hold its side
      // information, which 2 words never do.
      {"1 kbit/s is 2 words, too few for any frame", [](Plan& p) { p.bitrate_kbps = 1; },
       PlanError::kFrameSizeOutOfRange},
      {"5.1 at 19 kbit/s, the lowest rate its smallest frame fits", [](Plan& p) { p.bitrate_kbps = 19; },
       std::nullopt},
      {"5.1 at 18 kbit/s", [](Plan& p) { p.bitrate_kbps = 18; }, PlanError::kFrameSizeOutOfRange},
      {"0 kbit/s", [](Plan& p) { p.bitrate_kbps = 0; }, PlanError::kFrameSizeOutOfRange},
      {"7.1 at 1 kbit/s: dependents of 0 words", [](Plan& p) { p.layout = LayoutId::k71, p.bitrate_kbps = 1; },
       PlanError::kFrameSizeOutOfRange},
      {"7.1 at 2 kbit/s: frames too small for their side information",
       [](Plan& p) { p.layout = LayoutId::k71, p.bitrate_kbps = 2; }, PlanError::kFrameSizeOutOfRange},
      {"any bit rate that fits", [](Plan& p) { p.bitrate_kbps = 450; }, std::nullopt},
      {"24 kHz at 512", [](Plan& p) { p.sample_rate = SampleRate::k24000, p.bitrate_kbps = 512; }, std::nullopt},
      {"24 kHz at 513", [](Plan& p) { p.sample_rate = SampleRate::k24000, p.bitrate_kbps = 513; },
       PlanError::kFrameSizeOutOfRange},
      {"16 kHz at 341", [](Plan& p) { p.sample_rate = SampleRate::k16000, p.bitrate_kbps = 341; }, std::nullopt},
      {"16 kHz at 342", [](Plan& p) { p.sample_rate = SampleRate::k16000, p.bitrate_kbps = 342; },
       PlanError::kFrameSizeOutOfRange},
      {"44.1 kHz at 941", [](Plan& p) { p.sample_rate = SampleRate::k44100, p.bitrate_kbps = 941; }, std::nullopt},
      {"44.1 kHz at 942", [](Plan& p) { p.sample_rate = SampleRate::k44100, p.bitrate_kbps = 942; },
       PlanError::kFrameSizeOutOfRange},
      // 2800 x 1536000 wraps in 32 bits to a product that gives 7 words.
      {"a rate whose product passes 32 bits", [](Plan& p) { p.bitrate_kbps = 2800; }, PlanError::kFrameSizeOutOfRange},
      {"largest rate", [](Plan& p) { p.bitrate_kbps = 0xFFFFFFFFu; }, PlanError::kFrameSizeOutOfRange},
      {"VBR skips the frame size", [](Plan& p) { p.bitrate_kbps = 0, p.vbr = eac3::VbrConfig{}; }, std::nullopt},
      {"VBR with 7.1 at 1 kbit/s", [](Plan& p) { p.layout = LayoutId::k71, p.bitrate_kbps = 1, p.vbr = eac3::VbrConfig{}; },
       std::nullopt},
      {"time code with alternate bsi",
       [](Plan& p) { p.metadata.use_alternate_bsi = true, p.metadata.bsi.timecod2 = meta::TimeCodeFine{}; },
       std::nullopt},
      {"numblkscod 0 still counts 1536 samples", [](Plan& p) { p.bitrate_kbps = 1024, p.tools.numblkscod = 0; },
       std::nullopt},
      {"rate code 6", [](Plan& p) { p.sample_rate = static_cast<SampleRate>(6); }, PlanError::kFrameSizeOutOfRange},
      {"rate code 200 with VBR", [](Plan& p) { p.sample_rate = static_cast<SampleRate>(200), p.vbr = eac3::VbrConfig{}; },
       PlanError::kFrameSizeOutOfRange},
      {"layout 9", [](Plan& p) { p.layout = static_cast<LayoutId>(9); }, PlanError::kInexpressibleChannels},
  };
  // Unlike AC-3, E-AC-3 accepts 7.1 and selections with dependents, and any bit rate whose frames
  // fit; VBR skips the frame-size check, but a sample-rate code outside the enumeration is still
  // refused.
  for (const Case& c : cases) EXPECT_EQ(validate(make_plan(Codec::kEac3, c.edit)), c.expected) << c.name;
}

// What the E-AC-3 encoder's own configuration check refuses, validate
// refuses too, so that a plan that passes builds an encoder that codes.
TEST(PlanValidate, Eac3RulesOfTheEncoderCheck) {
  // Builds an edit for a 7.1 plan with AHT and TPN at the given block code; only code 3, six
  // blocks, passes.
  const auto aht_in = [](std::int32_t numblkscod) {
    return [numblkscod](Plan& p) {
      p.layout = LayoutId::k71;
      p.tools.aht = true;
      p.tools.transient_prenoise = true;
      p.tools.numblkscod = numblkscod;
    };
  };
  // Makes an average-rate config with a window of 32, so the average itself is checked against the
  // frame size.
  const auto average = [](std::uint32_t kbps) {
    eac3::VbrConfig vbr;
    vbr.average = eac3::VbrAverage{kbps, 32};
    return vbr;
  };
  // One block is a sixth of 1536 samples, so 5 kbit/s gives 1 word there. In two blocks, 43 kbit/s
  // gives 28 words and 44 gives 29, the fewest the 5.1 frame needs. A block code outside 0 to 3 is
  // reported as needing six blocks.
  const Case cases[] = {
      {"7.1 AHT and TPN in six blocks", aht_in(3), std::nullopt},
      {"7.1 AHT and TPN in three blocks", aht_in(2), PlanError::kNeedsSixBlocks},
      {"7.1 AHT and TPN in one block", aht_in(0), PlanError::kNeedsSixBlocks},
      {"TPN in three blocks", [](Plan& p) { p.tools.transient_prenoise = true, p.tools.numblkscod = 2; }, std::nullopt},
      {"24 kHz in two blocks", [](Plan& p) { p.sample_rate = SampleRate::k24000, p.tools.numblkscod = 1; },
       PlanError::kNeedsSixBlocks},
      {"numblkscod 4", [](Plan& p) { p.tools.numblkscod = 4; }, PlanError::kNeedsSixBlocks},
      {"numblkscod -1", [](Plan& p) { p.tools.numblkscod = -1; }, PlanError::kNeedsSixBlocks},
      // One block at 1 kbit/s is 0 words, though 1536 samples would be 2.
      {"1 kbit/s in one block", [](Plan& p) { p.bitrate_kbps = 1, p.tools.numblkscod = 0; },
       PlanError::kFrameSizeOutOfRange},
      {"5 kbit/s in one block is 1 word, too few for any frame",
       [](Plan& p) { p.bitrate_kbps = 5, p.tools.numblkscod = 0; }, PlanError::kFrameSizeOutOfRange},
      {"5.1 at 43 kbit/s in two blocks", [](Plan& p) { p.bitrate_kbps = 43, p.tools.numblkscod = 1; },
       PlanError::kFrameSizeOutOfRange},
      {"5.1 at 44 kbit/s in two blocks fits its smallest frame",
       [](Plan& p) { p.bitrate_kbps = 44, p.tools.numblkscod = 1; }, std::nullopt},
      {"VBR average of 1024", [&](Plan& p) { p.vbr = average(1024); }, std::nullopt},
      {"VBR average of 1025", [&](Plan& p) { p.vbr = average(1025); }, PlanError::kFrameSizeOutOfRange},
      {"7.1 VBR average of 2", [&](Plan& p) { p.layout = LayoutId::k71, p.vbr = average(2); }, std::nullopt},
      {"7.1 VBR average of 1: dependents of 0 words", [&](Plan& p) { p.layout = LayoutId::k71, p.vbr = average(1); },
       PlanError::kFrameSizeOutOfRange},
      {"dialnorm 0", [](Plan& p) { p.metadata.dialnorm = 0; }, PlanError::kMetadataOutOfRange},
      {"dialnorm 32", [](Plan& p) { p.metadata.dialnorm = 32; }, PlanError::kMetadataOutOfRange},
      {"1+1 with dialnorm2 0", [](Plan& p) { p.layout = LayoutId::kDualMono, p.metadata.dialnorm2 = 0; },
       PlanError::kMetadataOutOfRange},
      {"mixing metadata with a surround level code of 2",
       [](Plan& p) { p.metadata.emit_mix_metadata = true, p.metadata.lorosurmixlev = 2; },
       PlanError::kMetadataOutOfRange},
      {"mixing metadata at the default levels", [](Plan& p) { p.metadata.emit_mix_metadata = true; }, std::nullopt},
  };
  // Dialnorm 0 and 32 are both refused, and dialnorm2 is checked only in the 1+1 layout.
  for (const Case& c : cases) EXPECT_EQ(validate(make_plan(Codec::kEac3, c.edit)), c.expected) << c.name;
}

// What the AC-3 encoder's own configuration check refuses, validate refuses
// too, named as for E-AC-3.
TEST(PlanValidate, Ac3RulesOfTheEncoderCheck) {
  // Dialnorm is accepted from 1 and refused at 0, 32 and below 0; a time code of 24 hours, a mix
  // level of 32 and fgaincod 8 are all reported as metadata out of range.
  const Case cases[] = {
      {"dialnorm 0", [](Plan& p) { p.metadata.dialnorm = 0; }, PlanError::kMetadataOutOfRange},
      {"dialnorm 1", [](Plan& p) { p.metadata.dialnorm = 1; }, std::nullopt},
      {"dialnorm 32", [](Plan& p) { p.metadata.dialnorm = 32; }, PlanError::kMetadataOutOfRange},
      {"dialnorm -3", [](Plan& p) { p.metadata.dialnorm = -3; }, PlanError::kMetadataOutOfRange},
      {"dialnorm 0 at 32 kbit/s and 32 kHz",
       [](Plan& p) { p.metadata.dialnorm = 0, p.bitrate_kbps = 32, p.sample_rate = SampleRate::k32000; },
       PlanError::kMetadataOutOfRange},
      {"1+1 with dialnorm2 0", [](Plan& p) { p.layout = LayoutId::kDualMono, p.metadata.dialnorm2 = 0; },
       PlanError::kMetadataOutOfRange},
      {"1+1 with dialnorm2 32", [](Plan& p) { p.layout = LayoutId::kDualMono, p.metadata.dialnorm2 = 32; },
       PlanError::kMetadataOutOfRange},
      {"dialnorm2 0 outside 1+1", [](Plan& p) { p.metadata.dialnorm2 = 0; }, std::nullopt},
      {"a time code of 24 hours", [](Plan& p) { p.metadata.bsi.timecod1 = meta::TimeCodeCoarse{24, 0, 0}; },
       PlanError::kMetadataOutOfRange},
      {"a mix level of 32", [](Plan& p) { p.metadata.bsi.audprodi = meta::AudioProductionInfo{32}; },
       PlanError::kMetadataOutOfRange},
      {"alternate bsi with a surround level code of 2",
       [](Plan& p) { p.metadata.use_alternate_bsi = true, p.metadata.lorosurmixlev = 2; },
       PlanError::kMetadataOutOfRange},
      // Refused though AC-3 writes no Lo/Ro level without the alternate
      // syntax: the code is reserved whatever codes it.
      {"a surround level code of 2 without alternate bsi", [](Plan& p) { p.metadata.lorosurmixlev = 2; },
       PlanError::kMetadataOutOfRange},
      {"fgaincod 8", [](Plan& p) { p.tools.fgaincod = 8; }, PlanError::kMetadataOutOfRange},
      {"fgaincod 7", [](Plan& p) { p.tools.fgaincod = 7; }, std::nullopt},
      // The plan's own rules still come first.
      {"dialnorm 0 at 450 kbit/s", [](Plan& p) { p.metadata.dialnorm = 0, p.bitrate_kbps = 450; },
       PlanError::kNonNominalRate},
      {"dialnorm 0 with VBR", [](Plan& p) { p.metadata.dialnorm = 0, p.vbr = eac3::VbrConfig{}; },
       PlanError::kVbrNeedsEac3},
  };
  // The last two cases show the plan's own rate and VBR rules being reported before the encoder's
  // metadata ranges.
  for (const Case& c : cases) EXPECT_EQ(validate(make_plan(Codec::kAc3, c.edit)), c.expected) << c.name;
}

TEST(PlanValidate, CodecOutsideTheEnumerationPassesAfterTheChannels) {
  const auto codec = static_cast<Codec>(2);
  // For a codec value outside the enumeration, only the channel checks run, so even 0 kbit/s
  // passes.
  EXPECT_EQ(validate(make_plan(codec, [](Plan& p) { p.bitrate_kbps = 0; })), std::nullopt);
  EXPECT_EQ(validate(make_plan(codec, [](Plan& p) { p.layout = LayoutId::k71; })), PlanError::kNeedsDependents);
  EXPECT_EQ(validate(make_plan(codec, [](Plan& p) { p.channels = 0x0200; })), PlanError::kInexpressibleChannels);
}

TEST(PlanErrors, Texts) {
  EXPECT_EQ(describe(PlanError::kNonNominalRate), "AC-3 takes only the 19 nominal rates of Table 5.18");
  EXPECT_EQ(describe(PlanError::kNoStandardLayout), "no standard speaker layout has that many channels");
  EXPECT_EQ(describe(PlanError::kInexpressibleChannels), "that channel selection is not one A/52 Annex E can express");
  // The string literal is split because a hex escape takes in every hex digit that follows, and
  // "D1" would otherwise become part of it.
  EXPECT_EQ(describe(PlanError::kTimeCodeWithAlternateBsi),
            "Annex D's alternate syntax reuses the two time code fields (\xC2\xA7"
            "D1), so a bsid-6 stream cannot carry a time code as well");
  // Values 0 to 9 must all have a text; 10, 11 and 255 give an empty string.
  for (int value = 0; value < 10; ++value) EXPECT_FALSE(describe(static_cast<PlanError>(value)).empty()) << value;
  for (int value : {10, 11, 255}) EXPECT_EQ(describe(static_cast<PlanError>(value)), "") << value;
}

TEST(PlanResolve, SelectionOrLayout) {
  Plan plan;
  plan.layout = LayoutId::k714;
  // With no selection the layout decides: 7.1.4 resolves to two dependent words.
  const auto p714 = resolve(plan);
  EXPECT_EQ(p714.dependents, (std::vector<std::uint16_t>{0x1A00, 0x0014}));
  plan.channels = 0xF801;
  // A set selection takes over from the layout: 0xF801 gives 3/2 with LFE and no dependents.
  const auto p51 = resolve(plan);
  EXPECT_EQ(p51.acmod, Acmod::k3_2);
  EXPECT_TRUE(p51.lfe);
  EXPECT_TRUE(p51.dependents.empty());
  plan.channels = 0x0200;  // cannot be allocated
  // A selection that cannot be allocated still resolves: resolve falls back to 2/0 without LFE or
  // dependents, while validate refuses the same plan.
  const auto fallback = resolve(plan);
  EXPECT_EQ(fallback.acmod, Acmod::k2_0);
  EXPECT_FALSE(fallback.lfe);
  EXPECT_TRUE(fallback.dependents.empty());
}

}  // namespace
}  // namespace ac3::plan

/*
 * Checks how a Plan (layout, codec, bitrate, tools and metadata) is turned into encoder
 * configurations. mix_metadata and alternate_bsi build metadata blocks from the plan's Metadata.
 * ac3_config fills an AC-3 EncoderConfig, and eac3_config and eac3_programme fill an E-AC-3
 * configuration made of an independent frame plus dependent frames. Each test starts from plan_of,
 * sets the fields it probes, and compares the derived configuration field by field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "kestrune/plan.hpp"

namespace ac3::plan {
namespace {

// A baseline plan with only the layout and 192 kbps set, every other field at its default; tests
// overwrite just what they exercise.
Plan plan_of(LayoutId layout) {
  Plan plan;
  plan.layout = layout;
  plan.bitrate_kbps = 192;
  return plan;
}

// With no levels given, the Lt/Rt codes are expected at 4 whatever the mix levels say, while the
// Lo/Ro codes follow cmixlev and surmixlev: for example, kMinus4_5dB centre gives 5 and kSilent
// surround gives 7.
TEST(PlanMixMetadata, LevelsDerivedOrGiven) {
  struct Case {
    meta::CentreMixLevel cmixlev;
    meta::SurroundMixLevel surmixlev;
    std::uint8_t loro_centre, loro_surround;
  };
  // The last two rows cast values outside the enumerations (3, 255, 200); all of them expect 5 and
  // 6, the same as the reserved code 3.
  const Case cases[] = {
      {meta::CentreMixLevel::kMinus3dB, meta::SurroundMixLevel::kMinus3dB, 4, 4},
      {meta::CentreMixLevel::kMinus4_5dB, meta::SurroundMixLevel::kSilent, 5, 7},
      {meta::CentreMixLevel::kMinus6dB, meta::SurroundMixLevel::kMinus6dB, 6, 6},
      // Values outside the enumerations read as the reserved codes do.
      {static_cast<meta::CentreMixLevel>(3), static_cast<meta::SurroundMixLevel>(3), 5, 6},
      {static_cast<meta::CentreMixLevel>(255), static_cast<meta::SurroundMixLevel>(200), 5, 6},
  };
  for (const Case& c : cases) {
    Metadata m;
    m.cmixlev = c.cmixlev;
    m.surmixlev = c.surmixlev;
    const meta::MixMetadata mix = mix_metadata(m);
    EXPECT_EQ(mix.ltrtcmixlev, 4);
    EXPECT_EQ(mix.lorocmixlev, c.loro_centre);
    EXPECT_EQ(mix.ltrtsurmixlev, 4);
    EXPECT_EQ(mix.lorosurmixlev, c.loro_surround);
  }

  // Explicit levels, dmixmod and lfemixlevcod in the plan replace the matching fields of mix_base.
  // pgmscl, mixdef, mixdata and paninfo pass through unchanged.
  Metadata m;
  m.dmixmod = 2;
  m.ltrtcmixlev = 1;
  m.lorocmixlev = 2;
  m.ltrtsurmixlev = 3;
  m.lorosurmixlev = 7;
  m.lfemixlevcod = 10;
  m.mix_base.dmixmod = 3;             // replaced
  m.mix_base.lfemixlevcod = 20;       // replaced
  m.mix_base.pgmscl = 33;             // kept
  m.mix_base.mixdef = 2;              // kept
  m.mix_base.mixdata = 0xABC;         // kept
  m.mix_base.paninfo = meta::PanInfo{100, 9};
  // Starting from a copy of mix_base makes every kept field compare equal without listing it
  // again.
  meta::MixMetadata expected = m.mix_base;
  expected.dmixmod = 2;
  expected.ltrtcmixlev = 1;
  expected.lorocmixlev = 2;
  expected.ltrtsurmixlev = 3;
  expected.lorosurmixlev = 7;
  expected.lfemixlevcod = 10;
  EXPECT_EQ(mix_metadata(m), expected);
  // With the plan's LFE level absent, the result has none either, even though mix_base still holds
  // 20.
  m.lfemixlevcod.reset();
  EXPECT_EQ(mix_metadata(m).lfemixlevcod, std::nullopt);  // absent as in the plan
}

// alternate_bsi is expected to enable both extension blocks and to carry the very mix block
// mix_metadata builds. It copies the surround EX and headphone modes, reads adconvtyp 1 as kHdcd,
// and leaves xbsi2 at 0.
TEST(PlanAlternateBsi, BothBlocksPresent) {
  Metadata m;
  m.cmixlev = meta::CentreMixLevel::kMinus6dB;
  m.bsi.dsurexmod = meta::SurroundExMode::kEx;
  m.bsi.dheadphonmod = meta::HeadphoneMode::kOn;
  m.bsi.timecod1 = meta::TimeCodeCoarse{1, 2, 3};
  m.adconvtyp = 1;
  m.encinfo = 1;
  const meta::AlternateBsi a = alternate_bsi(m);
  EXPECT_TRUE(a.xbsi1e);
  EXPECT_TRUE(a.xbsi2e);
  EXPECT_EQ(a.mix, mix_metadata(m));
  EXPECT_EQ(a.dsurexmod, meta::SurroundExMode::kEx);
  EXPECT_EQ(a.dheadphonmod, meta::HeadphoneMode::kOn);
  EXPECT_EQ(a.adconvtyp, meta::AdConverterType::kHdcd);
  EXPECT_TRUE(a.encinfo);
  EXPECT_EQ(a.xbsi2, 0);
}

// ac3_config copies the rate, bitrate, dialnorm, gain code, coupling start, transform and dither
// switches, DRC profiles, mix levels and bsi. The 5.1 layout becomes acmod 3/2 with LFE.
TEST(PlanAc3Config, FieldsFromThePlan) {
  Plan plan = plan_of(LayoutId::k51);
  plan.sample_rate = SampleRate::k44100;
  plan.bitrate_kbps = 384;
  plan.tools.coupling = true;
  plan.tools.cplbegf = 6;
  plan.tools.fgaincod = 3;
  plan.tools.fast_mdct = false;
  plan.tools.dither = false;
  plan.tools.perceptual_search = 2;
  // These E-AC-3 tools are set only so the AC-3 config can be seen not to depend on them.
  plan.tools.spx = plan.tools.aht = plan.tools.auto_tools = true;  // not AC-3 tools
  plan.metadata.dialnorm = 24;
  plan.metadata.drc = meta::Profile{};
  plan.metadata.heavy = meta::HeavyConfig{};
  plan.metadata.drc2 = meta::Profile{};  // dual mono only
  plan.metadata.cmixlev = meta::CentreMixLevel::kMinus3dB;
  plan.metadata.surmixlev = meta::SurroundMixLevel::kSilent;
  plan.metadata.bsi.bsmod = meta::BitstreamMode::kCommentary;
  const EncoderConfig c = ac3_config(plan);
  EXPECT_EQ(c.sample_rate, SampleRate::k44100);
  EXPECT_EQ(c.bitrate_kbps, 384);
  EXPECT_EQ(c.dialnorm, 24);
  EXPECT_EQ(c.dialnorm2, std::nullopt);
  // Neither the bandwidth code nor the coupling end is set by the plan, so both stay -1.
  EXPECT_EQ(c.chbwcod, -1);
  EXPECT_EQ(c.fgaincod, 3);
  EXPECT_EQ(c.acmod, Acmod::k3_2);
  EXPECT_TRUE(c.lfe);
  EXPECT_TRUE(c.coupling);
  EXPECT_EQ(c.cplbegf, 6);
  EXPECT_EQ(c.cplendf, -1);
  EXPECT_FALSE(c.fast_mdct);
  EXPECT_FALSE(c.dither);
  EXPECT_TRUE(c.drc.has_value());
  EXPECT_TRUE(c.heavy.has_value());
  // drc2 was set in the plan, but a 5.1 layout has no second programme, so it is dropped.
  EXPECT_FALSE(c.drc2.has_value());
  EXPECT_FALSE(c.heavy2.has_value());
  EXPECT_EQ(c.cmixlev, meta::CentreMixLevel::kMinus3dB);
  EXPECT_EQ(c.surmixlev, meta::SurroundMixLevel::kSilent);
  EXPECT_EQ(c.bsi, plan.metadata.bsi);
  EXPECT_FALSE(c.alternate_bsi.has_value());
  // The plan's perceptual_search value arrives as bit_allocation_search.
  EXPECT_EQ(c.bit_allocation_search, 2);
  EXPECT_EQ(c.trace, nullptr);
}

// Coupling is expected for every layout but mono. Second-programme fields (dialnorm2, drc2,
// heavy2) are expected only for dual mono.
TEST(PlanAc3Config, CouplingAndSecondProgramme) {
  struct Case {
    LayoutId layout;
    bool coupling;
    bool second_programme;
  };
  const Case cases[] = {
      {LayoutId::kMono, false, false},
      {LayoutId::kStereo, true, false},
      {LayoutId::kDualMono, true, true},
      {LayoutId::k51, true, false},
  };
  for (const Case& c : cases) {
    Plan plan = plan_of(c.layout);
    plan.tools.coupling = true;
    plan.metadata.dialnorm2 = 17;
    plan.metadata.drc2 = meta::Profile{};
    plan.metadata.heavy2 = meta::HeavyConfig{};
    const EncoderConfig config = ac3_config(plan);
    SCOPED_TRACE(static_cast<int>(c.layout));
    EXPECT_EQ(config.coupling, c.coupling);
    EXPECT_EQ(config.dialnorm2, c.second_programme ? std::optional<std::int32_t>{17} : std::nullopt);
    EXPECT_EQ(config.drc2.has_value(), c.second_programme);
    EXPECT_EQ(config.heavy2.has_value(), c.second_programme);
  }
  // A channel mask narrows the 5.1 plan. acmod follows the selection (1/0), and coupling is
  // dropped there as for mono, even though the plan asks for it.
  Plan selection = plan_of(LayoutId::k51);
  selection.channels = 0x4000;  // C alone: 1/0
  selection.tools.coupling = true;
  EXPECT_EQ(ac3_config(selection).acmod, Acmod::k1_0);
  EXPECT_FALSE(ac3_config(selection).coupling);
}

// use_alternate_bsi turns the block on in the AC-3 config, equal to what alternate_bsi derives
// from the same metadata.
TEST(PlanAc3Config, AlternateBsiWhenAsked) {
  Plan plan = plan_of(LayoutId::kStereo);
  plan.metadata.use_alternate_bsi = true;
  plan.metadata.encinfo = 1;
  const EncoderConfig config = ac3_config(plan);
  ASSERT_TRUE(config.alternate_bsi.has_value());
  EXPECT_TRUE(config.alternate_bsi->xbsi1e);
  EXPECT_TRUE(config.alternate_bsi->xbsi2e);
  EXPECT_EQ(*config.alternate_bsi, alternate_bsi(plan.metadata));
}

// 7.1.4 at 640 kbps is expected to split into an independent 3/2 frame with LFE, which keeps the
// full 640 kbps and the metadata, plus two 2/2 dependents of 320 kbps each. There are no
// associated programmes.
TEST(PlanEac3Config, SevenPointOnePointFour) {
  Plan plan = plan_of(LayoutId::k714);
  plan.codec = Codec::kEac3;
  plan.bitrate_kbps = 640;
  plan.metadata.dialnorm = 20;
  plan.metadata.drc = meta::Profile{};
  plan.metadata.heavy = meta::HeavyConfig{};
  const eac3::AccessUnitConfig unit = eac3_config(plan);
  EXPECT_TRUE(unit.associated.empty());
  EXPECT_EQ(unit.independent.bitrate_kbps, 640u);
  EXPECT_EQ(unit.independent.acmod, Acmod::k3_2);
  EXPECT_TRUE(unit.independent.lfe);
  EXPECT_EQ(unit.independent.dialnorm, 20);
  EXPECT_EQ(unit.independent.chanmap, std::nullopt);
  EXPECT_EQ(unit.independent.strmtyp, eac3::StreamType::kIndependent);
  EXPECT_TRUE(unit.independent.drc.has_value());
  EXPECT_TRUE(unit.independent.heavy.has_value());
  ASSERT_EQ(unit.dependents.size(), 2u);
  // The expected chanmap word of each dependent, in order.
  const std::uint16_t words[] = {0x1A00, 0x0014};
  for (std::size_t i = 0; i < 2; ++i) {
    const eac3::FrameConfig& d = unit.dependents[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(d.bitrate_kbps, 320u);
    EXPECT_EQ(d.chanmap, words[i]);
    EXPECT_EQ(d.acmod, Acmod::k2_2);
    EXPECT_FALSE(d.lfe);
    // Dependents carry dialnorm 31, not the plan's 20.
    EXPECT_EQ(d.dialnorm, 31);
    // Nothing of the metadata; stream type and ids are the access-unit
    // encoder's to set.
    EXPECT_FALSE(d.drc || d.heavy || d.drc2 || d.heavy2 || d.mix_metadata || d.bsi || d.dialnorm2);
    // kIndependent and substream 0 are only defaults here; the access-unit encoder sets them
    // later.
    EXPECT_EQ(d.strmtyp, eac3::StreamType::kIndependent);
    EXPECT_EQ(d.substreamid, 0);
    EXPECT_FALSE(d.last_dependent);
    EXPECT_FALSE(d.oba_complexity_index.has_value());
  }
  // eac3_programme is expected to give the same split.
  const eac3::ProgrammeConfig programme = eac3_programme(plan);
  EXPECT_EQ(programme.dependents.size(), 2u);
  EXPECT_EQ(programme.independent.bitrate_kbps, 640u);
}

// Every dependent VBR rate is half the plan's, rounded down: 301 gives 150, 999 gives 499, 501
// gives 250 and the average 600 gives 300. Quality and window are kept, and the independent frame
// keeps the plan's own rates.
TEST(PlanEac3Config, DependentsHalveEveryVbrRate) {
  Plan plan = plan_of(LayoutId::k71);
  plan.codec = Codec::kEac3;
  plan.vbr = eac3::VbrConfig{0.3, 301, 999, 501, eac3::VbrAverage{600, 24}};
  const eac3::AccessUnitConfig unit = eac3_config(plan);
  ASSERT_TRUE(unit.independent.vbr);
  EXPECT_EQ(unit.independent.vbr->average->kbps, 600u);
  EXPECT_EQ(unit.independent.vbr->min_kbps, 301u);
  ASSERT_EQ(unit.dependents.size(), 1u);
  ASSERT_TRUE(unit.dependents[0].vbr);
  const eac3::VbrConfig& v = *unit.dependents[0].vbr;
  EXPECT_EQ(v.quality, 0.3);
  EXPECT_EQ(v.min_kbps, 150u);
  EXPECT_EQ(v.max_kbps, 499u);
  EXPECT_EQ(v.nominal_kbps, 250u);
  ASSERT_TRUE(v.average);
  EXPECT_EQ(v.average->kbps, 300u);
  EXPECT_EQ(v.average->window, 24u);
  plan.vbr.reset();
  // Without a plan VBR setting, the dependents get none either.
  EXPECT_FALSE(eac3_config(plan).dependents[0].vbr.has_value());
}

// For dual mono the tools are copied to the independent frame and the second-programme fields are
// kept.
TEST(PlanEac3Config, ToolsAndMetadata) {
  Plan plan = plan_of(LayoutId::kDualMono);
  plan.codec = Codec::kEac3;
  plan.sample_rate = SampleRate::k24000;
  plan.tools.coupling = plan.tools.enhanced = plan.tools.spx = plan.tools.aht = true;
  plan.tools.transient_prenoise = plan.tools.auto_tools = true;
  plan.tools.cplbegf = 3, plan.tools.spxbegf = 2, plan.tools.spxattencod = 9, plan.tools.gaqmod = 1;
  plan.tools.spx_atten = plan.tools.fast_mdct = plan.tools.dither = false;
  plan.tools.numblkscod = 2;
  plan.tools.fgaincod = 5;
  plan.tools.perceptual_search = 1;
  plan.metadata.dialnorm2 = 12;
  plan.metadata.drc2 = meta::Profile{};
  plan.metadata.heavy2 = meta::HeavyConfig{};
  // use_alternate_bsi has no effect in E-AC-3. bsi and mix_metadata appear only through the emit
  // flags, and neither is set here.
  plan.metadata.use_alternate_bsi = true;  // AC-3 only
  const eac3::FrameConfig c = eac3_config(plan).independent;
  EXPECT_EQ(c.sample_rate, SampleRate::k24000);
  EXPECT_EQ(c.acmod, Acmod::kDualMono);
  EXPECT_EQ(c.dialnorm2, 12);
  EXPECT_TRUE(c.drc2 && c.heavy2);
  EXPECT_TRUE(c.coupling);
  EXPECT_TRUE(c.enhanced && c.spx && c.aht && c.transient_prenoise && c.auto_tools);
  EXPECT_EQ(c.cplbegf, 3);
  EXPECT_EQ(c.spxbegf, 2);
  EXPECT_FALSE(c.spx_atten);
  EXPECT_EQ(c.spxattencod, 9);
  EXPECT_EQ(c.gaqmod, 1);
  EXPECT_FALSE(c.fast_mdct);
  EXPECT_FALSE(c.dither);
  EXPECT_EQ(c.numblkscod, 2);
  EXPECT_EQ(c.fgaincod, 5);
  EXPECT_EQ(c.chbwcod, -1);
  EXPECT_EQ(c.bit_allocation_search, 1);
  EXPECT_FALSE(c.bsi.has_value());  // no emit_bsi, whatever use_alternate_bsi says
  EXPECT_FALSE(c.mix_metadata.has_value());

  // Switching to mono drops coupling and every second-programme field.
  plan.layout = LayoutId::kMono;
  EXPECT_FALSE(eac3_config(plan).independent.coupling);
  EXPECT_FALSE(eac3_config(plan).independent.dialnorm2.has_value());
  EXPECT_FALSE(eac3_config(plan).independent.drc2.has_value());

  // A selection whose dependent holds one channel: no coupling there.
  plan.channels = 0xF901;  // 3/2 + LFE, and Cs
  // The channel mask, not the mono layout set just above, decides the substreams: the independent
  // frame couples again. The one-channel dependent does not couple, but it still receives
  // numblkscod and the enhanced flag.
  const eac3::AccessUnitConfig unit = eac3_config(plan);
  ASSERT_EQ(unit.dependents.size(), 1u);
  EXPECT_EQ(unit.dependents[0].acmod, Acmod::k1_0);
  EXPECT_FALSE(unit.dependents[0].coupling);
  EXPECT_TRUE(unit.independent.coupling);
  EXPECT_EQ(unit.dependents[0].numblkscod, 2);
  EXPECT_TRUE(unit.dependents[0].enhanced);
}

// emit_bsi and emit_mix_metadata add the two blocks. The mix block equals what mix_metadata
// computes.
TEST(PlanEac3Config, BsiAndMixingMetadataWhenAsked) {
  Plan plan = plan_of(LayoutId::k51);
  plan.codec = Codec::kEac3;
  plan.metadata.emit_bsi = true;
  plan.metadata.emit_mix_metadata = true;
  plan.metadata.adconvtyp = 1;
  plan.metadata.bsi.bsmod = meta::BitstreamMode::kMe;
  plan.metadata.bsi.audprodi = meta::AudioProductionInfo{20, meta::RoomType::kSmall, meta::AdConverterType::kStandard};
  plan.metadata.lfemixlevcod = 9;
  const eac3::FrameConfig c = eac3_config(plan).independent;
  ASSERT_TRUE(c.bsi.has_value());
  EXPECT_EQ(c.bsi->bsmod, meta::BitstreamMode::kMe);
  ASSERT_TRUE(c.bsi->audprodi.has_value());
  EXPECT_EQ(c.bsi->audprodi->mixlevel, 20);
  // The plan's adconvtyp 1 overrides the kStandard given inside audprodi, so kHdcd is expected.
  EXPECT_EQ(c.bsi->audprodi->adconvtyp, meta::AdConverterType::kHdcd);
  ASSERT_TRUE(c.mix_metadata.has_value());
  EXPECT_EQ(*c.mix_metadata, mix_metadata(plan.metadata));
  // Without audprodi, bsi is still emitted but no longer carries audprodi.
  plan.metadata.bsi.audprodi.reset();
  EXPECT_FALSE(eac3_config(plan).independent.bsi->audprodi.has_value());
}

}  // namespace
}  // namespace ac3::plan

// Every named layout through a plan: a plan that validates builds an encoder
// that codes a frame, and a scan of the coded stream reports the layout's
// channel map and channel count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
#include "kestrune/io/scan.hpp"
#include "kestrune/plan.hpp"

namespace ac3::plan {
namespace {

struct Rate {
  SampleRate rate;
  std::uint32_t kbps;
};

// The chanmap-style word of every location a plan renders.
std::uint16_t rendered_map(const eac3::chanmap::ChannelPlan& plan) {
  std::uint16_t word = a52_acmod_chanmap_masks[static_cast<std::size_t>(plan.acmod)];
  if (plan.lfe) word |= 1;
  for (const std::uint16_t dependent : plan.dependents) word |= dependent;
  return word;
}

std::vector<std::vector<float>> frame_of(int channels, int samples, double rate_hz) {
  std::vector<std::vector<float>> pcm;
  for (int c = 0; c < channels; ++c) pcm.push_back(test::signal_samples(test::Signal::kChordWithClick, c, 0, samples, rate_hz));
  return pcm;
}

std::vector<std::span<const float>> views(const std::vector<std::vector<float>>& pcm) {
  return {pcm.begin(), pcm.end()};
}

// A plan of `layout` at rate `r`, coupling on wherever the layout allows it.
Plan plan_at(Codec codec, const LayoutInfo& layout, const Rate& r) {
  Plan plan;
  plan.codec = codec;
  plan.layout = layout.id;
  plan.sample_rate = r.rate;
  plan.bitrate_kbps = r.kbps;
  plan.tools.coupling = true;
  return plan;
}

TEST(PlanEncode, Ac3EveryLayoutAndRate) {
  const Rate rates[] = {{SampleRate::k48000, 448}, {SampleRate::k44100, 192}, {SampleRate::k32000, 160},
                        {SampleRate::k24000, 192}};
  int encoded = 0;
  for (const LayoutInfo& layout : kLayoutTable) {
    for (const Rate& r : rates) {
      const Plan plan = plan_at(Codec::kAc3, layout, r);
      SCOPED_TRACE(std::string(layout.token) + " at " + std::to_string(sample_rate_hz(r.rate)));
      if (const auto error = validate(plan)) {
        EXPECT_TRUE(layout.dependent_count != 0 || r.rate == SampleRate::k24000) << describe(*error);
        continue;
      }
      FrameEncoder encoder(ac3_config(plan));
      ASSERT_EQ(static_cast<unsigned>(encoder.channel_count()), layout.rendered_count);
      const auto pcm = frame_of(encoder.channel_count(), 1536, sample_rate_hz(r.rate));
      const auto frame = encoder.encode_frame(views(pcm));
      ASSERT_TRUE(frame.has_value()) << describe(frame.error());
      const auto scanned = io::scan(*frame);
      ASSERT_TRUE(scanned.has_value());
      EXPECT_EQ(scanned->channel_map, rendered_map(resolve(plan)));
      EXPECT_EQ(static_cast<unsigned>(scanned->channels), layout.rendered_count);
      EXPECT_EQ(scanned->sample_rate, r.rate);
      ++encoded;
    }
  }
  EXPECT_EQ(encoded, 12);  // four layouts at three rates
}

TEST(PlanEncode, Eac3EveryLayoutAndRate) {
  const Rate rates[] = {{SampleRate::k48000, 640}, {SampleRate::k44100, 384}, {SampleRate::k32000, 256},
                        {SampleRate::k24000, 192}, {SampleRate::k16000, 128}};
  int encoded = 0;
  for (const LayoutInfo& layout : kLayoutTable) {
    for (const Rate& r : rates) {
      Plan plan = plan_at(Codec::kEac3, layout, r);
      plan.metadata.emit_bsi = true;
      plan.metadata.emit_mix_metadata = true;
      SCOPED_TRACE(std::string(layout.token) + " at " + std::to_string(sample_rate_hz(r.rate)));
      const auto error = validate(plan);
      ASSERT_FALSE(error.has_value()) << describe(*error);
      eac3::AccessUnitEncoder encoder(eac3_config(plan));
      ASSERT_EQ(static_cast<unsigned>(encoder.channel_count()), layout.coded_count);
      const auto pcm = frame_of(encoder.channel_count(), 1536, sample_rate_hz(r.rate));
      const auto unit = encoder.encode_access_unit(views(pcm), {});
      ASSERT_TRUE(unit.has_value()) << describe(unit.error());
      EXPECT_EQ(unit->substream_count(), 1 + layout.dependent_count);
      const auto scanned = io::scan(unit->bytes);
      ASSERT_TRUE(scanned.has_value());
      EXPECT_EQ(scanned->kind, io::StreamKind::kEac3);
      EXPECT_EQ(scanned->channel_map, rendered_map(resolve(plan)));
      EXPECT_EQ(static_cast<unsigned>(scanned->channels), layout.rendered_count);
      EXPECT_EQ(scanned->sample_rate, r.rate);
      EXPECT_EQ(scanned->substreams_per_unit, 1 + layout.dependent_count);
      EXPECT_EQ(scanned->access_units.size(), 1u);
      ++encoded;
    }
  }
  EXPECT_EQ(encoded, 40);
}

// A plan from texts the parsers accept.
struct Parsed {
  Codec codec;
  const LayoutInfo* layout;
  Rate rate;
  std::string tools;
  std::string vbr;
};

enum class Outcome { kRefused, kCoded, kFailed };

// Whether the plan fails validate, or builds an encoder that codes a frame
// or an access unit, or neither (`why` then says what went wrong).
Outcome refused_or_coded(const Parsed& c, std::string& why) {
  Plan plan;
  plan.codec = c.codec;
  plan.layout = c.layout->id;
  plan.sample_rate = c.rate.rate;
  plan.bitrate_kbps = c.rate.kbps;
  if (!parse_tools(c.tools, plan.tools) || !parse_vbr(c.vbr, plan.vbr)) {
    why = "texts not parsed";
    return Outcome::kFailed;
  }
  if (validate(plan)) return Outcome::kRefused;
  const double rate_hz = sample_rate_hz(c.rate.rate);
  if (c.codec == Codec::kAc3) {
    FrameEncoder encoder(ac3_config(plan));
    const auto pcm = frame_of(encoder.channel_count(), 1536, rate_hz);
    const auto frame = encoder.encode_frame(views(pcm));
    if (frame) return Outcome::kCoded;
    why = describe(frame.error());
    return Outcome::kFailed;
  }
  eac3::AccessUnitEncoder encoder(eac3_config(plan));
  const int blocks = plan.tools.numblkscod == 3 ? 6 : plan.tools.numblkscod + 1;
  const auto pcm = frame_of(encoder.channel_count(), 256 * blocks, rate_hz);
  const auto unit = encoder.encode_access_unit(views(pcm), {});
  if (unit) return Outcome::kCoded;
  why = describe(unit.error());
  return Outcome::kFailed;
}

std::string name_of(const Parsed& c) {
  return std::string(c.codec == Codec::kAc3 ? "AC-3 " : "E-AC-3 ") + std::string(c.layout->token) + " at " +
         std::to_string(sample_rate_hz(c.rate.rate)) + "/" + std::to_string(c.rate.kbps) + ", tools " + c.tools +
         ", vbr " + c.vbr;
}

// Every plan made of texts the parsers accept either fails validate or
// codes: validate applies the encoders' own configuration checks.
TEST(PlanEncode, EveryParsedPlanThatValidatesCodes) {
  // Tools against block counts: the adaptive hybrid transform (alone, with
  // transient pre-noise processing, among all tools, or as the encoder's
  // choice) in frames of 1, 2, 3 and 6 blocks, and the other tools beside.
  const std::string_view tools[] = {"none", "cpl",      "cpl:15+ecpl", "spx:7+noatten", "aht",  "aht:3",
                                    "tpn",  "aht+tpn",  "all",         "all+tpn",       "auto", "auto+tpn+nodither"};
  // Rates that leave frames of every block count room for their bits:
  // whether a tight rate fits is the rate control's concern, not the plan's.
  const Rate eac3_rates[] = {{SampleRate::k48000, 1024}, {SampleRate::k24000, 192}};
  const Rate ac3_rates[] = {{SampleRate::k48000, 640}, {SampleRate::k32000, 192}};
  std::vector<Parsed> cases;
  for (const LayoutInfo& layout : kLayoutTable) {
    for (const std::string_view t : tools) {
      // numblkscod does not reach an AC-3 configuration, nor do most tools.
      for (const Rate& r : ac3_rates) cases.push_back({Codec::kAc3, &layout, r, std::string(t), "off"});
      for (const Rate& r : eac3_rates) {
        for (int numblkscod = 0; numblkscod <= 3; ++numblkscod) {
          const std::string blocks = "numblkscod:" + std::to_string(numblkscod);
          cases.push_back({Codec::kEac3, &layout, r, t == "none" ? blocks : std::string(t) + "+" + blocks, "off"});
        }
      }
    }
    // Rates against frame sizes: VBR settings, among them averages whose
    // frames do not fit, in one- and six-block frames.
    for (const std::string_view vbr : {"q:0.5", "q:0.7,min:96,max:1024", "avg:300", "avg:30", "avg:5000"}) {
      for (const std::string_view t : {"numblkscod:0", "none"})
        cases.push_back({Codec::kEac3, &layout, eac3_rates[0], std::string(t), std::string(vbr)});
    }
  }
  int coded = 0;
  int refused = 0;
  for (const Parsed& c : cases) {
    std::string why;
    const Outcome outcome = refused_or_coded(c, why);
    EXPECT_NE(outcome, Outcome::kFailed) << name_of(c) << ": " << why;
    coded += outcome == Outcome::kCoded ? 1 : 0;
    refused += outcome == Outcome::kRefused ? 1 : 0;
  }
  // Both kinds occur in numbers: the table is not all refusals.
  EXPECT_GT(coded, 400);
  EXPECT_GT(refused, 400);
}

// Every AC-3 plan of channels and tools the parsers accept, at every AC-3
// sample rate and nominal rates from the lowest to the highest, with
// metadata in and out of range, either fails validate or codes a frame:
// validate applies the AC-3 encoder's own configuration check.
TEST(PlanEncode, EveryParsedAc3PlanThatValidatesCodes) {
  struct Channels {
    std::string_view name;  // a layout token, or a selection for parse_channels
    bool selection;
  };
  const Channels channels[] = {{"mono", false},  {"stereo", false},  {"1+1", false},
                               {"51", false},    {"71", false},      {"714", false},
                               {"L,R,LFE", true}, {"L,C,R,Ls,Rs", true}, {"L,C,R,Ls,Rs,LFE", true}};
  const SampleRate sample_rates[] = {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000};
  const std::uint32_t bit_rates[] = {32, 96, 192, 448, 640};
  // Coupling off, and from the lowest and the highest begin frequency.
  const std::string_view tools[] = {"none", "cpl:0", "cpl:15+nodither"};
  struct MetadataEdit {
    std::string_view name;
    std::function<void(Metadata&)> edit;
  };
  const MetadataEdit metadata[] = {
      {"defaults", [](Metadata&) {}},
      {"dialnorm 0", [](Metadata& m) { m.dialnorm = 0; }},
      {"dialnorm 1", [](Metadata& m) { m.dialnorm = 1; }},
      {"dialnorm 31", [](Metadata& m) { m.dialnorm = 31; }},
      {"dialnorm 32", [](Metadata& m) { m.dialnorm = 32; }},
      {"dialnorm -3", [](Metadata& m) { m.dialnorm = -3; }},
      {"dialnorm2 0", [](Metadata& m) { m.dialnorm2 = 0; }},
      {"every optional word",
       [](Metadata& m) {
         m.drc = m.drc2 = meta::Profile{};
         m.heavy = m.heavy2 = meta::HeavyConfig{};
         m.bsi.langcode = m.bsi.langcod2e = true;
         m.bsi.audprodi = m.bsi.audprodi2 = meta::AudioProductionInfo{31};
         m.bsi.timecod1 = meta::TimeCodeCoarse{23, 59, 7};
         m.bsi.timecod2 = meta::TimeCodeFine{7, 29, 63};
       }},
      {"a time code of 60 minutes", [](Metadata& m) { m.bsi.timecod1 = meta::TimeCodeCoarse{0, 60, 0}; }},
      {"a mix level of 32", [](Metadata& m) { m.bsi.audprodi2 = meta::AudioProductionInfo{32}; }},
      {"alternate bsi", [](Metadata& m) { m.use_alternate_bsi = true, m.drc = meta::Profile{}; }},
      {"alternate bsi with an Lt/Rt surround level code of 0",
       [](Metadata& m) { m.use_alternate_bsi = true, m.ltrtsurmixlev = 0; }},
  };
  int coded = 0;
  int refused = 0;
  for (const Channels& ch : channels) {
    for (const SampleRate rate : sample_rates) {
      for (const std::uint32_t kbps : bit_rates) {
        for (const std::string_view t : tools) {
          for (const MetadataEdit& m : metadata) {
            const std::string name = std::string(ch.name) + " at " + std::to_string(sample_rate_hz(rate)) + "/" +
                                     std::to_string(kbps) + ", tools " + std::string(t) + ", " + std::string(m.name);
            Plan plan;
            plan.codec = Codec::kAc3;
            if (ch.selection) {
              plan.channels = parse_channels(ch.name);
              ASSERT_TRUE(plan.channels.has_value()) << name;
            } else {
              const auto layout = std::find_if(kLayoutTable.begin(), kLayoutTable.end(),
                                               [&](const LayoutInfo& l) { return l.token == ch.name; });
              ASSERT_NE(layout, kLayoutTable.end()) << name;
              plan.layout = layout->id;
            }
            plan.sample_rate = rate;
            plan.bitrate_kbps = kbps;
            ASSERT_TRUE(parse_tools(t, plan.tools)) << name;
            m.edit(plan.metadata);
            if (validate(plan)) {
              ++refused;
              continue;
            }
            FrameEncoder encoder(ac3_config(plan));
            const auto pcm = frame_of(encoder.channel_count(), 1536, sample_rate_hz(rate));
            const auto frame = encoder.encode_frame(views(pcm));
            ASSERT_TRUE(frame.has_value()) << name << ": " << describe(frame.error());
            ++coded;
          }
        }
      }
    }
  }
  // Both kinds occur in numbers: the table is not all refusals.
  EXPECT_GT(coded, 500);
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace ac3::plan

// Every named layout through a plan: a plan that validates builds an encoder
// that codes a frame, and a scan of the coded stream reports the layout's
// channel map and channel count.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace ac3::plan

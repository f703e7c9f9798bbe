// E-AC-3 access units: the planning of programmes and their channel union,
// aux routing, the unit's layout, a failed unit that leaves its encoders as
// they were, silent units, and units decoded substream by substream.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds an independent 3/2 substream with LFE at the given bitrate, so it codes six channels. All
// other FrameConfig fields keep their defaults.
FrameConfig independent_5_1(unsigned kbps = 384) {
  FrameConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = kbps;
  return c;
}

// Builds a dependent substream. The plan checks chanmap against acmod and lfe: the "chanmap" case
// in Errors keeps 0x1A00 but switches to 3/2 and is refused with kInvalidChannelMap.
FrameConfig dependent(std::uint16_t chanmap, Acmod acmod, bool lfe, unsigned kbps = 192) {
  FrameConfig c;
  c.strmtyp = StreamType::kDependent;
  c.chanmap = chanmap;
  c.acmod = acmod;
  c.lfe = lfe;
  c.bitrate_kbps = kbps;
  return c;
}

// The 5.1 independent plus one 2/2 dependent, giving 6 + 4 = 10 input channels.
AccessUnitConfig unit_7_1() {
  AccessUnitConfig u;
  u.independent = independent_5_1();
  u.dependents.push_back(dependent(0x1A00, Acmod::k2_2, false));
  return u;
}

// A second 2/2 dependent brings the input to 6 + 4 + 4 = 14 channels, in substream order.
AccessUnitConfig unit_7_1_4() {
  AccessUnitConfig u = unit_7_1();
  u.dependents.push_back(dependent(0x0014, Acmod::k2_2, false));
  return u;
}

// `channels` channels of one frame: a tone per channel plus noise at `noise`.
struct Pcm {
  // spans views the rows of data. A moved Pcm keeps valid spans, because each row's buffer moves
  // with it, while a copied Pcm's spans still point into the source.
  std::vector<std::vector<float>> data;
  std::vector<std::span<const float>> spans;
  // frame offsets the time base t = (frame * samples + n) / 48000, so frames of equal length
  // continue one sine per channel. Channel ch plays 300 + 97 * ch Hz; channel 2, for example,
  // plays 494 Hz.
  Pcm(int channels, int samples, int frame, double tone = 0.3, double noise = 0.01) {
    data.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
    // The seed depends only on frame, so two encoders fed Pcm built with the same arguments see
    // identical noise.
    std::uint32_t x = 0x5EEDu + static_cast<std::uint32_t>(frame);
    for (int ch = 0; ch < channels; ++ch) {
      for (int n = 0; n < samples; ++n) {
        // Linear congruential step. Below, x >> 8 keeps the top 24 bits and dividing by 2^24 maps
        // them to [0, 1); subtracting 0.5 centres the noise on zero.
        x = x * 1664525u + 1013904223u;
        const double t = static_cast<double>(frame * samples + n) / 48000.0;
        data[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] =
            static_cast<float>(tone * std::sin(2.0 * M_PI * (300.0 + 97.0 * ch) * t) +
                               noise * (static_cast<double>(x >> 8) / 16777216.0 - 0.5));
      }
    }
    // spans is filled only after every row has its final size, and data is never resized
    // afterwards.
    for (const auto& d : data) spans.emplace_back(d);
  }
};

// The plain 7.1 unit plans as one programme of two substreams. The normalised unit then shows what
// the planner rewrites in the dependent.
TEST(Eac3AccessUnitPlan, WideLayoutsAndTheChannelUnion) {
  const auto plan = plan_access_unit(unit_7_1());
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->size(), 1u);
  ASSERT_EQ((*plan)[0].size(), 2u);
  AccessUnitConfig with_profiles = unit_7_1();
  // The independent carries a DRC profile and the dependent a heavy setting, to see which of them
  // the dependent keeps.
  with_profiles.independent.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
  with_profiles.dependents[0].heavy = meta::HeavyConfig{-20.0, -0.5, 10.0};
  with_profiles.dependents[0].strmtyp = StreamType::kIndependent;  // normalised to dependent
  with_profiles.dependents[0].chanmap.reset();                     // so that heavy passes the check
  const auto normalised = plan_access_unit(with_profiles);
  ASSERT_TRUE(normalised.has_value());
  // Programme 0, substream 1: the dependent that follows the independent.
  const FrameConfig& dep = (*normalised)[0][1];
  EXPECT_EQ(dep.strmtyp, StreamType::kDependent);
  EXPECT_EQ(dep.substreamid, 0);
  EXPECT_TRUE(dep.last_dependent);
  // The dependent ends up with a DRC profile it was never given, and the heavy setting it was
  // given is dropped.
  EXPECT_TRUE(dep.drc.has_value());
  EXPECT_FALSE(dep.heavy.has_value());
  // Only the dependent is marked last; the independent never is.
  EXPECT_FALSE((*normalised)[0][0].last_dependent);

  // channel_count counts input channels: 6 from the independent plus 4 from the dependent.
  EXPECT_EQ(AccessUnitEncoder(unit_7_1()).channel_count(), 10);
  // 7.1.4 names 12 locations although its substreams code 6 + 4 + 4.
  EXPECT_TRUE(plan_access_unit(unit_7_1_4()).has_value());
  EXPECT_EQ(AccessUnitEncoder(unit_7_1_4()).channel_count(), 14);
  // A further 3/2 dependent pushes the unit past the planner's channel limit.
  AccessUnitConfig seventeen = unit_7_1_4();
  seventeen.dependents.push_back(dependent(0x0062, Acmod::k3_2, false));
  EXPECT_EQ(plan_access_unit(seventeen).error(), FrameError::kTooManyChannels);

  // Eight programmes plan; nine do not.
  AccessUnitConfig programmes = unit_7_1();
  // The main programme plus seven associated ones make eight. Each associated independent takes
  // its programme index as substreamid, so the last one is 7.
  programmes.associated.assign(7, ProgrammeConfig{independent_5_1(), {}});
  const auto eight = plan_access_unit(programmes);
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ((*eight)[7][0].substreamid, 7);
  programmes.associated.push_back(ProgrammeConfig{independent_5_1(), {}});
  // The ninth programme is refused with the same error as nine dependents.
  EXPECT_EQ(plan_access_unit(programmes).error(), FrameError::kInvalidSubstream);
}

TEST(Eac3AccessUnitPlan, Errors) {
  // Each case makes one change to a valid 7.1 unit and names the error it must produce.
  struct Case {
    std::string name;
    void (*change)(AccessUnitConfig&);
    FrameError error;
  };
  const Case cases[] = {
      {"nine dependents", [](AccessUnitConfig& u) { u.dependents.assign(9, dependent(0x0200, Acmod::k2_0, false)); },
       FrameError::kInvalidSubstream},
      {"dependent rate", [](AccessUnitConfig& u) { u.dependents[0].sample_rate = SampleRate::k44100; },
       FrameError::kInvalidSubstream},
      {"dependent blocks", [](AccessUnitConfig& u) { u.dependents[0].numblkscod = 2; }, FrameError::kInvalidSubstream},
      {"independent marked dependent", [](AccessUnitConfig& u) { u.independent.strmtyp = StreamType::kDependent; },
       FrameError::kInvalidSubstream},
      {"dialnorm", [](AccessUnitConfig& u) { u.dependents[0].dialnorm = 0; }, FrameError::kInvalidDialnorm},
      {"chanmap", [](AccessUnitConfig& u) { u.dependents[0].acmod = Acmod::k3_2; }, FrameError::kInvalidChannelMap},
      {"associated rate",
       [](AccessUnitConfig& u) {
         u.associated.push_back(ProgrammeConfig{independent_5_1(), {}});
         u.associated[0].independent.sample_rate = SampleRate::k32000;
       },
       FrameError::kInvalidSubstream},
  };
  // Each case starts from a fresh 7.1 unit, so the changes never accumulate.
  for (const Case& c : cases) {
    AccessUnitConfig u = unit_7_1();
    c.change(u);
    const auto plan = plan_access_unit(u);
    ASSERT_FALSE(plan.has_value()) << c.name;
    EXPECT_EQ(plan.error(), c.error) << c.name;
    // An encoder still constructs from a refused config. It reports zero channels and returns the
    // plan's error from every encode call.
    AccessUnitEncoder enc(u);
    EXPECT_EQ(enc.channel_count(), 0) << c.name;
    // Ten channels of 1536 samples fit 7.1, so any failure comes from the config and not from the
    // PCM.
    const Pcm pcm(10, 1536, 0);
    // Two calls show that a refused encoder keeps refusing in the same way.
    for (int i = 0; i < 2; ++i) {
      const auto out = enc.encode_access_unit(pcm.spans, {});
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error(), c.error) << c.name;
    }
  }
}

// The first substream whose block count breaks a rule is named, with where
// it stands in the unit; the plan refuses the unit for the same substream.
TEST(Eac3AccessUnitPlan, BlockCountRefusalsNameTheSubstream) {
  // A null text means the unit must pass both block_count_refusal and the plan.
  struct Case {
    std::string name;
    void (*change)(AccessUnitConfig&);
    const char* text;
  };
  // In the second case both the independent and the dependent break a rule, and the independent is
  // the one named, since it comes first in the unit.
  const Case cases[] = {
      {"7.1", [](AccessUnitConfig&) {}, nullptr},
      {"independent numblkscod 4",
       [](AccessUnitConfig& u) {
         u.independent.numblkscod = 4;
         u.dependents[0].aht = true;
       },
       "independent: numblkscod must be 0..3, not 4"},
      {"dependent aht with two blocks",
       [](AccessUnitConfig& u) {
         // Both substreams get the same count so they agree, leaving aht as the only broken rule.
         u.independent.numblkscod = u.dependents[0].numblkscod = 1;
         u.dependents[0].aht = true;
       },
       "dependents[0]: aht needs six blocks a frame (numblkscod 3), not numblkscod 1"},
      {"associated dependent at 24 kHz with one block",
       [](AccessUnitConfig& u) {
         // Two associated programmes, so the text must carry the index associated[1].
         u.associated.push_back(ProgrammeConfig{independent_5_1(), {}});
         u.associated.push_back(ProgrammeConfig{independent_5_1(), {dependent(0x0200, Acmod::k2_0, false)}});
         u.associated[1].dependents[0].sample_rate = SampleRate::k24000;
         u.associated[1].dependents[0].numblkscod = 0;
       },
       "associated[1].dependents[0]: 24 kHz needs six blocks a frame (numblkscod 3), not numblkscod 0"},
  };
  for (const Case& c : cases) {
    AccessUnitConfig u = unit_7_1();
    c.change(u);
    const auto refusal = block_count_refusal(u);
    const auto plan = plan_access_unit(u);
    if (!c.text) {
      EXPECT_FALSE(refusal.has_value()) << c.name;
      EXPECT_TRUE(plan.has_value()) << c.name;
      continue;
    }
    // value_or("") makes a missing refusal compare unequal instead of throwing.
    EXPECT_EQ(refusal.value_or(""), c.text) << c.name;
    ASSERT_FALSE(plan.has_value()) << c.name;
    EXPECT_EQ(plan.error(), FrameError::kInvalidSubstream) << c.name;
  }
}

// One associated programme of the same shape doubles the unit to four substreams and 20 input
// channels, 10 per programme.
TEST(Eac3AccessUnit, LayoutLatencyAndAuxRouting) {
  AccessUnitConfig u = unit_7_1();
  u.associated.push_back(ProgrammeConfig{independent_5_1(), {dependent(0x1A00, Acmod::k2_2, false)}});
  u.dependents[0].transient_prenoise = true;
  // Two encoders with the same config: only with_aux is given aux bytes, so their outputs can be
  // compared substream by substream.
  AccessUnitEncoder with_aux(u);
  AccessUnitEncoder without(u);
  EXPECT_EQ(with_aux.channel_count(), 20);
  const LatencyBudget latency = with_aux.latency();
  EXPECT_EQ(latency.frame_samples, 1536);
  EXPECT_EQ(latency.transform_samples, 256);
  EXPECT_EQ(latency.holdback_samples, 1536);
  const Bytes aux(200, 0xA5);
  // One decoder takes all four substreams of each unit, in order, across the three units.
  Eac3Decoder decoder;
  for (int frame = 0; frame < 3; ++frame) {
    const Pcm pcm(20, 1536, frame);
    const auto a = with_aux.encode_access_unit(pcm.spans, aux);
    const auto b = without.encode_access_unit(pcm.spans, {});
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_EQ(a->substream_count(), 4u);
    // A decoder holds back what the latency says, from the first unit on.
    for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(decoder.decode_substream(std::as_bytes(a->substream(i))).has_value()) << i;
    EXPECT_EQ(decoder.latency_samples(), latency.holdback_samples) << frame;
    // substream_bytes holds each substream's length, and the lengths tile bytes with no gap.
    EXPECT_EQ(std::accumulate(a->substream_bytes.begin(), a->substream_bytes.end(), std::size_t{0}), a->bytes.size());
    // The unit's byte length is twice access_unit_words(u), a size known from the config before
    // encoding.
    EXPECT_EQ(a->bytes.size(), 2u * access_unit_words(u));
    const auto frames = split_frames(a->bytes);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const auto slice = a->substream(i);
      EXPECT_EQ(slice.size(), a->substream_bytes[i]);
      // Skipping the first two bytes, each substream's CRC over the rest comes to zero.
      EXPECT_EQ(crc16(slice.subspan(2)), 0) << i;
      // Only the first programme's last substream carries (and so differs by) the aux bytes.
      const auto plain = b->substream(i);
      // Index 1 is the main programme's dependent. Both independents and the associated dependent
      // (index 3) must match the no-aux unit byte for byte.
      EXPECT_EQ(std::equal(slice.begin(), slice.end(), plain.begin(), plain.end()), i != 1) << frame << " " << i;
    }
  }
}

// The first three units are not counted; from the fourth on, each call may allocate at most five
// times.
TEST(Eac3AccessUnit, SteadyStateAllocatesOnlyTheResult) {
  AccessUnitEncoder enc(unit_7_1_4());
  std::vector<Pcm> frames;
  // All six inputs are built before counting starts, so Pcm's own allocations fall outside the
  // measured window.
  for (int i = 0; i < 6; ++i) frames.emplace_back(14, 1536, i);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc.encode_access_unit(frames[static_cast<std::size_t>(i)].spans, {}).has_value());
  for (int i = 3; i < 6; ++i) {
    const std::uint64_t before = test::allocations();
    const auto unit = enc.encode_access_unit(frames[static_cast<std::size_t>(i)].spans, {});
    const std::uint64_t after = test::allocations();
    ASSERT_TRUE(unit.has_value());
    // The unit's two vectors, and each substream encoder's frame.
    EXPECT_LE(after - before, 2u + 3u) << i;
  }
}

// With no dependents the aux bytes land in the independent. 511 bytes is accepted here, while the
// 512-byte aux in the failure and silent tests is refused.
TEST(Eac3AccessUnit, AuxGoesToTheIndependentWithoutDependents) {
  AccessUnitConfig u;
  u.independent = independent_5_1();
  AccessUnitEncoder a(u), b(u);
  const Pcm pcm(6, 1536, 0);
  const Bytes aux(511, 0x3C);
  const auto x = a.encode_access_unit(pcm.spans, aux);
  const auto y = b.encode_access_unit(pcm.spans, {});
  ASSERT_TRUE(x.has_value() && y.has_value());
  EXPECT_NE(x->bytes, y->bytes);
}

// The parameter adds a DRC profile and a heavy setting to the independent.
class Eac3AccessUnitFailure : public ::testing::TestWithParam<bool> {};

// With range and heavy-compression words measured, the controllers too
// must come back to where they were before the failed unit.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutRangeControl, Eac3AccessUnitFailure, ::testing::Bool());

// tried takes failing calls between units and plain never does. From frame 1 on both must produce
// identical bytes, so no failed call may leave any state behind.
TEST_P(Eac3AccessUnitFailure, FailedUnitLeavesEveryEncoderAsItWas) {
  // The dependent's frame (80 words) cannot hold 200 aux bytes however far
  // it steps down: such a unit fails at the dependent, which carries the
  // aux bytes, after the independent substream has been coded.
  AccessUnitConfig u = unit_7_1();
  // At 40 kbps the dependent's frame is too small for 200 aux bytes.
  u.dependents[0].bitrate_kbps = 40;
  if (GetParam()) {
    u.independent.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
    u.independent.heavy = meta::HeavyConfig{-20.0, -1.0, 10.0};
  }
  AccessUnitEncoder tried(u);
  AccessUnitEncoder plain(u);
  std::vector<Pcm> quiet;
  // Tone and noise of 0.0 make these frames exact zeros.
  for (int frame = 0; frame < 4; ++frame) quiet.emplace_back(10, 1536, frame, 0.0, 0.0);
  // Heavy noise, so the independent is coded from a loud signal before the dependent fails.
  const Pcm loud(10, 1536, 9, 0.2, 0.8);
  const Pcm short_pcm(10, 1000, 0);
  const Bytes big_aux(512, 1);
  const Bytes wide_aux(200, 1);

  ASSERT_TRUE(tried.encode_access_unit(quiet[0].spans, {}).has_value());
  ASSERT_TRUE(plain.encode_access_unit(quiet[0].spans, {}).has_value());
  // The error comes from the dependent, after the independent substream was already coded in this
  // call.
  const auto failed = tried.encode_access_unit(loud.spans, wide_aux);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), FrameError::kInvalidObjectAudio);
  // 512 aux bytes are refused even with silent input.
  EXPECT_EQ(tried.encode_access_unit(quiet[1].spans, big_aux).error(), FrameError::kInvalidObjectAudio);
  // Both 1000-sample channels and nine channels instead of ten are refused with
  // kInvalidChannelMap.
  EXPECT_EQ(tried.encode_access_unit(short_pcm.spans, {}).error(), FrameError::kInvalidChannelMap);
  EXPECT_EQ(tried.encode_access_unit(std::span(quiet[1].spans).first(9), {}).error(), FrameError::kInvalidChannelMap);
  for (int frame = 1; frame < 4; ++frame) {
    const auto a = tried.encode_access_unit(quiet[static_cast<std::size_t>(frame)].spans, {});
    const auto b = plain.encode_access_unit(quiet[static_cast<std::size_t>(frame)].spans, {});
    ASSERT_TRUE(a.has_value() && b.has_value()) << frame;
    EXPECT_EQ(a->bytes, b->bytes) << frame;
  }
}

// Builds a silent unit from the config alone, with no encoder, and checks its layout, where the
// aux bytes go, and its decoded output.
TEST(Eac3AccessUnit, SilentUnit) {
  AccessUnitConfig u = unit_7_1();
  const Bytes aux(100, 0x42);
  const auto unit = build_silent_access_unit(u, aux);
  ASSERT_TRUE(unit.has_value());
  ASSERT_EQ(unit->substream_count(), 2u);
  EXPECT_EQ(unit->substream_bytes[0] + unit->substream_bytes[1], unit->bytes.size());
  // The reader sees only substream 1, and its header must say dependent, id 0.
  BitReader r(unit->substream(1));
  const auto h = read_substream_header(r, unit->substream_bytes[1]);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->strmtyp, StreamType::kDependent);
  EXPECT_EQ(h->substreamid, 0);
  // Only the dependent carries the aux bytes.
  const auto plain = build_silent_access_unit(u, {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(std::ranges::equal(unit->substream(0), plain->substream(0)));
  EXPECT_FALSE(std::ranges::equal(unit->substream(1), plain->substream(1)));

  // Every substream decodes to exact zeros.
  Eac3Decoder dec;
  // A single decoder takes both substreams in order, and every output sample must equal exactly
  // 0.0f.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto out = dec.decode_substream(std::as_bytes(unit->substream(i)));
    ASSERT_TRUE(out.has_value() && out->has_value()) << i;
    for (const auto& ch : (*out)->channels) {
      for (float v : ch) ASSERT_EQ(v, 0.0f) << i;
    }
  }

  // A VBR config on the dependent makes silent building refuse with kInvalidBitrate.
  u.dependents[0].vbr = VbrConfig{};
  const auto vbr = build_silent_access_unit(u, {});
  ASSERT_FALSE(vbr.has_value());
  EXPECT_EQ(vbr.error(), FrameError::kInvalidBitrate);
  EXPECT_EQ(build_silent_access_unit(unit_7_1(), Bytes(512, 0)).error(), FrameError::kInvalidObjectAudio);
}

// Every substream of every unit decodes with the encoder's and the
// decoder's traces equal, and a tone comes back.
TEST(Eac3AccessUnit, SubstreamsDecodeWithEqualTraces) {
  // Each substream's encoder trace is attached through its FrameConfig, and each trace slot
  // belongs to exactly one substream.
  AccessUnitConfig u = unit_7_1_4();
  std::vector<verify::Eac3SubstreamTrace> traces(3);
  u.independent.trace = &traces[0];
  u.dependents[0].trace = &traces[1];
  u.dependents[1].trace = &traces[2];
  AccessUnitEncoder enc(u);
  // One decoder per substream, each with its own trace, so every decoder sees only its own
  // substream.
  std::vector<verify::Eac3AccessUnitTrace> decoded(3);
  std::vector<Eac3Decoder> decoders;
  for (std::size_t i = 0; i < 3; ++i) {
    DecoderConfig dc;
    dc.eac3_trace = &decoded[i];
    decoders.emplace_back(dc);
  }
  // Input channels of each substream: 6, 4 and 4.
  constexpr std::array<std::size_t, 4> kFirst = {0, 6, 10, 14};
  // Per channel, sent and received hold all six frames back to back.
  std::vector<std::vector<float>> sent(14), received(14);
  for (int frame = 0; frame < 6; ++frame) {
    // Noise 0.0 leaves a pure tone, so the difference measures only coding error.
    const Pcm pcm(14, 1536, frame, 0.3, 0.0);
    const auto unit = enc.encode_access_unit(pcm.spans, {});
    ASSERT_TRUE(unit.has_value()) << frame;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto out = decoders[i].decode_substream(std::as_bytes(unit->substream(i)));
      ASSERT_TRUE(out.has_value() && out->has_value()) << frame << " " << i;
      ASSERT_FALSE(decoded[i].substreams().empty());
      // Compares the encoder's trace with the newest substream record the decoder wrote. frame and
      // i label any mismatching rows.
      const auto rows = verify::compare(traces[i], decoded[i].substreams().back(), static_cast<std::size_t>(frame), i);
      EXPECT_TRUE(rows.empty()) << frame << " " << i << ":\n" << verify::report(rows, decoded[i]);
      // Each decoder returns as many channels as its substream takes as input, for example 4 for
      // substream 1.
      ASSERT_EQ((*out)->channels.size(), kFirst[i + 1] - kFirst[i]);
      for (std::size_t ch = kFirst[i]; ch < kFirst[i + 1]; ++ch) {
        sent[ch].insert(sent[ch].end(), pcm.data[ch].begin(), pcm.data[ch].end());
        const auto& got = (*out)->channels[ch - kFirst[i]];
        received[ch].insert(received[ch].end(), got.begin(), got.end());
      }
    }
  }
  // Every channel of every substream returns its tone 256 samples later
  // (the independent substream's LFE is coded only up to its 7 bins).
  for (std::size_t ch = 0; ch < 14; ++ch) {
    if (ch == 5) continue;
    double signal = 0.0, noise = 0.0;
    // The first frame of output is skipped, and received[n] is compared with sent[n - 256].
    for (std::size_t n = 1536; n < received[ch].size(); ++n) {
      const double x = sent[ch][n - 256];
      signal += x * x;
      noise += (received[ch][n] - x) * (received[ch][n] - x);
    }
    // This is the SNR in dB. Clamping noise keeps the division finite, and 40 dB means the error
    // energy is under 1/10000 of the signal's.
    EXPECT_GT(10.0 * std::log10(signal / std::max(noise, 1e-30)), 40.0) << "channel " << ch;
  }
}

}  // namespace
}  // namespace ac3::eac3

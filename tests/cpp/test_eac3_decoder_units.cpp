// E-AC-3 access units decoded into programmes: where each substream's
// channels land in the programme layout, the output stage once per unit,
// the caller's buffers, the programme filter, dropped dependents, holdback
// across units, damaged units and flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ac3_test_frames.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"

namespace ac3 {
namespace {

using eac3::chanmap::Location;
using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;
using Bytes = std::vector<std::uint8_t>;
using Pcm = std::vector<std::vector<float>>;

std::span<const std::byte> view(const Bytes& b) { return {reinterpret_cast<const std::byte*>(b.data()), b.size()}; }

Bytes unit_of(std::initializer_list<const Eac3TestFrame*> frames) {
  Bytes out;
  for (const Eac3TestFrame* f : frames) out.insert(out.end(), f->bytes.begin(), f->bytes.end());
  return out;
}

// Random mantissas, dither off: every decoder gives the same PCM.
Eac3FrameSpec independent(unsigned acmod, bool lfe, std::uint32_t seed, unsigned substreamid = 0) {
  Eac3FrameSpec s;
  s.acmod = acmod;
  s.lfe = lfe;
  s.substreamid = substreamid;
  s.frame_words = 2048;
  s.exponent = 12;
  s.mantissa_seed = seed;
  s.dithflage = true;
  s.dither = false;
  return s;
}

Eac3FrameSpec dependent(std::uint16_t chanmap, unsigned acmod, std::uint32_t seed, unsigned substreamid = 0) {
  Eac3FrameSpec s = independent(acmod, false, seed, substreamid);
  s.strmtyp = 1;
  s.chanmap = chanmap;
  s.compr = 0;  // the last dependent
  return s;
}

// Pre-noise data in channel 0: the row holds each substream back a call.
Eac3FrameSpec with_prenoise(Eac3FrameSpec s) {
  s.transproce = true;
  s.chintransproc[0] = true;
  s.transprocloc[0] = 97;
  s.transproclen[0] = 40;
  return s;
}

Pcm substream_pcm(Eac3Decoder& decoder, const Eac3TestFrame& frame) {
  const auto out = decoder.decode_substream(frame.view());
  EXPECT_TRUE(out && *out);
  return out && *out ? (*out)->channels : Pcm{};
}

std::vector<Location> locations(const eac3::chanmap::Layout& layout) {
  return {layout.slots.begin(), layout.slots.begin() + layout.count};
}

// Caller buffers filled with a marker value.
struct Buffers {
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> spans;
  Buffers(std::size_t count, std::size_t length) : data(count, std::vector<float>(length, 7.0f)) {
    for (auto& d : data) spans.emplace_back(d);
  }
  bool untouched() const {
    for (const auto& d : data)
      for (float v : d)
        if (v != 7.0f) return false;
    return true;
  }
};

constexpr std::size_t kFrame = 1536;

// Each programme position takes channel `channel` of substream `substream`;
// decoding into buffers gives the same PCM.
TEST(Eac3AccessUnits, ChannelsLandAtTheirLayoutPositions) {
  using L = Location;
  struct Source {
    int substream;
    int channel;
  };
  struct Case {
    std::string name;
    std::vector<Eac3FrameSpec> specs;
    std::vector<Location> layout;
    std::vector<Source> sources;  // one per layout position
  };
  const Eac3FrameSpec five_one = independent(7, true, 1);
  const std::vector<Case> cases = {
      {"5.1", {five_one}, {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLfe},
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
      {"7.1, Lrs/Rrs dependent", {five_one, dependent(0x0200, 2, 2)},
       {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLrs, L::kRrs, L::kLfe},
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}, {0, 5}}},
      // A 2/2 dependent carrying Ls and Rs replaces the independent's.
      {"7.1, 0x1A00 dependent", {five_one, dependent(0x1A00, 6, 2)},
       {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLrs, L::kRrs, L::kLfe},
       {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 5}}},
      {"7.1.4",
       {five_one, [] {
          Eac3FrameSpec s = dependent(0x1A00, 6, 2);
          s.compr.reset();
          return s;
        }(), dependent(0x0014, 6, 3, 1)},
       {L::kL, L::kC, L::kR, L::kLs, L::kRs, L::kLrs, L::kRrs, L::kVhl, L::kVhr, L::kLts, L::kRts, L::kLfe},
       {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eac3Decoder reference;
    Eac3Decoder owned;
    Eac3Decoder into;
    for (std::uint32_t frame = 0; frame < 2; ++frame) {
      std::vector<Eac3TestFrame> frames;
      std::vector<Pcm> expected;
      Bytes bytes;
      for (Eac3FrameSpec spec : c.specs) {
        *spec.mantissa_seed += 10 * frame;
        frames.push_back(write_eac3_frame(spec));
        bytes.insert(bytes.end(), frames.back().bytes.begin(), frames.back().bytes.end());
        expected.push_back(substream_pcm(reference, frames.back()));
      }
      const auto unit = owned.decode_access_unit(view(bytes));
      ASSERT_TRUE(unit.has_value()) << describe(unit.error());
      ASSERT_TRUE(unit->has_value());
      const DecodedAccessUnit& u = **unit;
      EXPECT_EQ(locations(u.layout), c.layout);
      EXPECT_EQ(u.substream_count, static_cast<int>(c.specs.size()));
      EXPECT_EQ(u.acmod, Acmod::k3_2);
      EXPECT_EQ(u.substreamid, 0);
      EXPECT_FALSE(u.concealed.has_value());
      ASSERT_EQ(u.channels.size(), c.layout.size());
      Buffers buffers(16, kFrame + 4);
      const auto written = into.decode_access_unit_into(view(bytes), buffers.spans);
      ASSERT_TRUE(written && *written);
      EXPECT_TRUE((*written)->channels.empty());
      for (std::size_t k = 0; k < c.sources.size(); ++k) {
        const Source s = c.sources[k];
        const std::vector<float>& want = expected[s.substream][s.channel];
        EXPECT_EQ(u.channels[k], want) << "position " << k;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), buffers.data[k].begin())) << "position " << k;
        EXPECT_EQ(buffers.data[k][kFrame], 7.0f) << "past the frame";
      }
      for (std::size_t k = c.sources.size(); k < 16; ++k) EXPECT_EQ(buffers.data[k][0], 7.0f);
    }
  }
}

// A downmix leaves two channels (one for mono) in the first arrays or
// buffers; 1+1 is never cut down; a unit led by an AC-3 syncframe passes the
// output stage exactly once.
TEST(Eac3AccessUnits, OutputStageOncePerUnit) {
  const auto seven_one = [](std::uint32_t seed) {
    const Eac3TestFrame lead = write_eac3_frame(independent(7, true, seed));
    const Eac3TestFrame wide = write_eac3_frame(dependent(0x1A00, 6, seed + 1));
    return unit_of({&lead, &wide});
  };
  for (const auto& [mode, count] : {std::pair{OutputMode::kLoRo, 2u}, std::pair{OutputMode::kLtRt, 2u},
                                    std::pair{OutputMode::kMono, 1u}}) {
    DecoderConfig config;
    config.output.mode = mode;
    config.output.apply_dialnorm = true;
    Eac3Decoder owned(config);
    Eac3Decoder into(config);
    for (std::uint32_t f = 0; f < 2; ++f) {
      const Bytes bytes = seven_one(5 + 10 * f);
      const auto unit = owned.decode_access_unit(view(bytes));
      ASSERT_TRUE(unit && *unit);
      ASSERT_EQ((*unit)->channels.size(), count);
      EXPECT_EQ((*unit)->layout.count, 8);
      Buffers buffers(8, kFrame);
      ASSERT_TRUE(into.decode_access_unit_into(view(bytes), buffers.spans).has_value());
      for (std::size_t c = 0; c < count; ++c) EXPECT_EQ((*unit)->channels[c], buffers.data[c]) << c;
    }
  }

  // 1+1: the first substream's channels, no layout, never downmixed.
  {
    Eac3FrameSpec dual = independent(0, true, 8);
    dual.frame_words = 1024;
    const Eac3TestFrame frame = write_eac3_frame(dual);
    Eac3Decoder reference;
    const Pcm expected = substream_pcm(reference, frame);
    DecoderConfig config;
    config.output.mode = OutputMode::kLoRo;
    Eac3Decoder decoder(config);
    const auto unit = decoder.decode_access_unit(frame.view());
    ASSERT_TRUE(unit && *unit);
    EXPECT_EQ((*unit)->layout.count, 0);
    EXPECT_EQ((*unit)->acmod, Acmod::kDualMono);
    EXPECT_EQ((*unit)->channels, expected);
    Buffers two(2, kFrame);
    EXPECT_EQ(decoder.decode_access_unit_into(frame.view(), two.spans).error(), DecodeError::kInvalidStream);
    EXPECT_TRUE(two.untouched());
    // Into buffers the channels pass the output stage as they do into the
    // unit: here the dialogue-normalisation gain.
    config.output.apply_dialnorm = true;
    Eac3Decoder owned(config);
    Eac3Decoder into(config);
    const auto gained = owned.decode_access_unit(frame.view());
    ASSERT_TRUE(gained && *gained);
    EXPECT_NE((*gained)->channels, expected);
    Buffers three(3, kFrame);
    ASSERT_TRUE(into.decode_access_unit_into(frame.view(), three.spans).has_value());
    EXPECT_EQ((*gained)->channels, three.data);
  }

  // An AC-3 syncframe leading a unit: the same PCM as the AC-3 decoder's,
  // whose output stage runs once; with a 2/0 dependent widening it to 7.1,
  // a Lo/Ro downmix still assembles.
  const auto ac3 = test::build_5_1_ac3_frame();
  const Bytes ac3_bytes(ac3.bytes.begin(), ac3.bytes.end());
  const Eac3TestFrame extension = write_eac3_frame(dependent(0x0200, 2, 9));
  Bytes widened = ac3_bytes;
  widened.insert(widened.end(), extension.bytes.begin(), extension.bytes.end());
  for (OutputMode mode : {OutputMode::kAsCoded, OutputMode::kLoRo}) {
    DecoderConfig config;
    config.output.apply_dialnorm = true;
    config.output.mode = mode;
    FrameDecoder reference(config);
    Eac3Decoder decoder(config);
    Eac3Decoder wide(config);
    for (int f = 0; f < 2; ++f) {
      const auto expected = reference.decode_frame(view(ac3_bytes));
      const auto unit = decoder.decode_access_unit(view(ac3_bytes));
      ASSERT_TRUE(expected && unit && *unit);
      EXPECT_EQ((*unit)->channels, expected->channels);
      const auto seven = wide.decode_access_unit(view(widened));
      ASSERT_TRUE(seven.has_value()) << describe(seven.error());
      ASSERT_TRUE(seven->has_value());
      EXPECT_EQ((*seven)->layout.count, 8);
      EXPECT_EQ((*seven)->channels.size(), mode == OutputMode::kAsCoded ? 8u : 2u);
    }
  }
}

TEST(Eac3AccessUnits, CallerBuffersAreCheckedBeforeAnyWrite) {
  const Eac3TestFrame lead = write_eac3_frame(independent(7, true, 1));
  const Eac3TestFrame wide = write_eac3_frame(dependent(0x0200, 2, 2));
  const Bytes bytes = unit_of({&lead, &wide});
  struct Case {
    std::string name;
    std::size_t count;
    std::size_t length;
    std::size_t short_one;  // index of a buffer one sample short; count for none
  };
  const Case cases[] = {
      {"no buffers", 0, kFrame, 0}, {"seven of eight", 7, kFrame, 7}, {"one short", 8, kFrame, 5},
      {"all short", 16, kFrame - 256, 16}};
  for (const Case& c : cases) {
    Eac3Decoder decoder;
    Buffers buffers(c.count, c.length);
    if (c.short_one < c.count) {
      buffers.data[c.short_one].resize(c.length - 1, 7.0f);
      buffers.spans[c.short_one] = buffers.data[c.short_one];
    }
    const auto result = decoder.decode_access_unit_into(view(bytes), buffers.spans);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), DecodeError::kInvalidStream) << c.name;
    EXPECT_TRUE(buffers.untouched()) << c.name;
  }
  // A mono programme downmixed to Lo/Ro needs a second buffer for Ro.
  DecoderConfig loro;
  loro.output.mode = OutputMode::kLoRo;
  const Eac3TestFrame centre = write_eac3_frame(independent(1, false, 3));
  Eac3Decoder decoder(loro);
  Buffers one(1, kFrame);
  EXPECT_FALSE(decoder.decode_access_unit_into(centre.view(), one.spans).has_value());
  EXPECT_TRUE(one.untouched());
  Buffers two(2, kFrame);
  ASSERT_TRUE(decoder.decode_access_unit_into(centre.view(), two.spans).has_value());
  EXPECT_EQ(two.data[0], two.data[1]);
  Eac3Decoder owned(loro);
  const auto unit = owned.decode_access_unit(centre.view());
  ASSERT_TRUE(unit && *unit);
  ASSERT_EQ((*unit)->channels.size(), 2u);
  EXPECT_EQ((*unit)->channels[1].size(), kFrame);
}

TEST(Eac3AccessUnits, ProgrammeFilter) {
  const Eac3TestFrame p0 = write_eac3_frame(independent(7, true, 1, 0));
  const Eac3TestFrame p0_dep = write_eac3_frame(dependent(0x0200, 2, 2, 0));
  const Bytes programme0 = unit_of({&p0, &p0_dep});
  std::vector<Bytes> programme1;
  for (std::uint32_t f = 0; f < 3; ++f) {
    const Eac3TestFrame lead = write_eac3_frame(independent(2, false, 20 + f, 1));
    const Eac3TestFrame dep = write_eac3_frame(dependent(0x0200, 2, 30 + f, 1));
    programme1.push_back(unit_of({&lead, &dep}));
  }
  DecoderConfig one;
  one.programme = 1;
  Eac3Decoder filtered(one);
  Eac3Decoder fresh(one);
  for (const Bytes& unit : programme1) {
    // Units of programme 0 pass by without a trace in the decoder.
    const auto skipped = filtered.decode_access_unit(view(programme0));
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(skipped->has_value());
    EXPECT_EQ(filtered.latency_samples(), 0);
    const auto a = filtered.decode_access_unit(view(unit));
    const auto b = fresh.decode_access_unit(view(unit));
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ((*a)->substreamid, 1);
    EXPECT_EQ((*a)->channels, (*b)->channels);
  }
  EXPECT_TRUE(filtered.flush().empty());

  // An AC-3 syncframe leads programme 0.
  test::Ac3FrameSpec spec;
  const auto ac3 = test::build_ac3_frame(spec);
  const Bytes ac3_bytes(ac3.bytes.begin(), ac3.bytes.end());
  const auto excluded = filtered.decode_access_unit(view(ac3_bytes));
  ASSERT_TRUE(excluded.has_value());
  EXPECT_FALSE(excluded->has_value());
  DecoderConfig zero;
  zero.programme = 0;
  Eac3Decoder ac3_filtered(zero);
  const auto passed = ac3_filtered.decode_access_unit(view(ac3_bytes));
  ASSERT_TRUE(passed && *passed);
}

TEST(Eac3AccessUnits, DroppedAndConcealedDependents) {
  const Eac3TestFrame lead = write_eac3_frame(independent(7, true, 1));
  const Eac3TestFrame dep = write_eac3_frame(dependent(0x0200, 2, 2));
  Eac3TestFrame damaged = dep;
  damaged.bytes[40] ^= 0x10;
  DecoderConfig config;
  config.concealment = 1;

  // No concealment record for the dependent yet: the unit goes on without it.
  Eac3Decoder decoder(config);
  const auto unit = decoder.decode_access_unit(view(unit_of({&lead, &damaged})));
  ASSERT_TRUE(unit && *unit);
  EXPECT_EQ((*unit)->substream_count, 1);
  EXPECT_EQ(locations((*unit)->layout).size(), 6u);
  ASSERT_TRUE((*unit)->concealed.has_value());
  EXPECT_EQ((*unit)->concealed->error, DecodeError::kBadCrc);
  EXPECT_EQ((*unit)->concealed->action, Concealment::kDependentDropped);

  // After a good one, the dependent is concealed in place and counted.
  ASSERT_TRUE(decoder.decode_access_unit(view(unit_of({&lead, &dep}))).has_value());
  const auto faded = decoder.decode_access_unit(view(unit_of({&lead, &damaged})));
  ASSERT_TRUE(faded && *faded);
  EXPECT_EQ((*faded)->substream_count, 2);
  ASSERT_TRUE((*faded)->concealed.has_value());
  EXPECT_EQ((*faded)->concealed->action, Concealment::kFaded);

  // Without concealment the damaged unit is an error; a damaged first
  // syncframe always is.
  Eac3Decoder strict;
  EXPECT_EQ(strict.decode_access_unit(view(unit_of({&lead, &damaged}))).error(), DecodeError::kBadCrc);
  Eac3TestFrame bad_lead = lead;
  bad_lead.bytes[40] ^= 0x10;
  Eac3Decoder concealing(config);
  EXPECT_EQ(concealing.decode_access_unit(view(unit_of({&bad_lead, &dep}))).error(), DecodeError::kBadCrc);
  // Shape errors: a dependent first, an independent second.
  const auto dep_first = concealing.decode_access_unit(view(unit_of({&dep, &lead})));
  ASSERT_FALSE(dep_first.has_value());
  EXPECT_EQ(dep_first.error(), DecodeError::kInvalidStream);
  EXPECT_EQ(concealing.decode_access_unit(view(unit_of({&lead, &lead}))).error(), DecodeError::kInvalidStream);
  EXPECT_EQ(concealing.decode_access_unit({}).error(), DecodeError::kInvalidStream);
}

// With the dependent row held back for pre-noise processing, every unit
// comes one call late with both substreams of the same frame, damaged units
// in between included; flush releases what is left after the output stage.
TEST(Eac3AccessUnits, HoldbackKeepsUnitsInStep) {
  constexpr int kUnits = 8;
  constexpr int kDamaged = 4;
  std::vector<Eac3TestFrame> leads;
  std::vector<Eac3TestFrame> deps;
  for (int f = 0; f < kUnits; ++f) {
    leads.push_back(write_eac3_frame(independent(7, true, 100 + f)));
    deps.push_back(write_eac3_frame(with_prenoise(dependent(0x1A00, 6, 200 + f))));
  }
  Eac3TestFrame broken = deps[kDamaged];
  broken.bytes[60] ^= 0x01;

  // What the substream path gives for the same syncframes, the damaged one
  // left out, frame by frame.
  Eac3Decoder reference;
  std::vector<Pcm> lead_pcm;
  std::vector<Pcm> dep_pcm;
  for (int f = 0; f < kUnits; ++f) {
    lead_pcm.push_back(substream_pcm(reference, leads[f]));
    if (f == kDamaged) continue;
    const auto out = reference.decode_substream(deps[f].view());
    ASSERT_TRUE(out.has_value());
    if (*out) dep_pcm.push_back((*out)->channels);
  }
  for (auto& s : reference.flush()) dep_pcm.push_back(s.channels);
  std::vector<int> dep_frames;
  for (int f = 0; f < kUnits; ++f)
    if (f != kDamaged) dep_frames.push_back(f);
  ASSERT_EQ(dep_pcm.size(), dep_frames.size());

  // Without concealment the damaged unit is lost; with it the dependent is
  // concealed in place, and the substream it was holding back joins its own
  // unit at once.
  for (std::uint8_t concealment : {0, 1}) {
    SCOPED_TRACE(int(concealment));
    DecoderConfig config;
    config.concealment = concealment;
    Eac3Decoder decoder(config);
    std::vector<int> returned;
    for (int f = 0; f < kUnits; ++f) {
      const Bytes bytes = unit_of({&leads[f], f == kDamaged ? &broken : &deps[f]});
      const auto unit = decoder.decode_access_unit(view(bytes));
      if (f == kDamaged && concealment == 0) {
        ASSERT_FALSE(unit.has_value());
        EXPECT_EQ(unit.error(), DecodeError::kBadCrc);
        continue;
      }
      ASSERT_TRUE(unit.has_value()) << f;
      if (f == 0) {
        EXPECT_FALSE(unit->has_value());
        continue;
      }
      ASSERT_TRUE(unit->has_value()) << f;
      // The unit's frame: its independent channels say which.
      const DecodedAccessUnit& u = **unit;
      int frame = -1;
      for (int g = 0; g < kUnits; ++g)
        if (u.channels[0] == lead_pcm[g][0]) frame = g;
      ASSERT_GE(frame, 0) << f;
      returned.push_back(frame);
      EXPECT_EQ(u.substream_count, 2);
      EXPECT_EQ(u.channels[7], lead_pcm[frame][5]);
      EXPECT_EQ(u.concealed.has_value(), frame == kDamaged);
      // Ls, Rs, Lrs and Rrs come from the dependent of the same frame (the
      // pre-noise processing around a concealed one differs).
      if (concealment != 0 && frame >= kDamaged - 1) continue;
      const auto at = std::find(dep_frames.begin(), dep_frames.end(), frame) - dep_frames.begin();
      ASSERT_LT(static_cast<std::size_t>(at), dep_pcm.size());
      for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(u.channels[3 + j], dep_pcm[at][j]) << f << " " << j;
    }
    const std::vector<int> in_order =
        concealment == 0 ? std::vector<int>{0, 1, 2, 3, 5, 6} : std::vector<int>{0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(returned, in_order);
    EXPECT_EQ(decoder.latency_samples(), 1536);
    // Frame 7's independent substream waits in its queue, its dependent is
    // held back; they leave in that order, with the output stage neutral as
    // decoded.
    const auto flushed = decoder.flush();
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[0].channels, lead_pcm.back());
    EXPECT_EQ(flushed[1].strmtyp, eac3::StreamType::kDependent);
    if (concealment == 0) {
      EXPECT_EQ(flushed[1].channels, dep_pcm.back());
    }
    EXPECT_TRUE(decoder.flush().empty());
    EXPECT_EQ(decoder.latency_samples(), 0);
  }
}

// Flush gives each substream the shape its own path would have returned:
// after the output stage for access units, as decoded for decode_substream.
TEST(Eac3AccessUnits, FlushFollowsEachSubstreamsPath) {
  DecoderConfig loro;
  loro.output.mode = OutputMode::kLoRo;
  const Eac3TestFrame lead = write_eac3_frame(with_prenoise(independent(7, true, 1)));
  const Eac3TestFrame held = write_eac3_frame(with_prenoise(dependent(0x1A00, 6, 2)));

  // Both rows held back: a six-block 3/2 + LFE and a 2/2 substream come
  // back downmixed.
  Eac3Decoder units(loro);
  const auto first = units.decode_access_unit(view(unit_of({&lead, &held})));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
  const auto from_units = units.flush();
  ASSERT_EQ(from_units.size(), 2u);
  for (const DecodedSubstream& s : from_units) {
    ASSERT_EQ(s.channels.size(), 2u);
    EXPECT_EQ(s.channels[0].size(), kFrame);
    EXPECT_EQ(s.channels[1].size(), kFrame);
  }
  EXPECT_TRUE(units.flush().empty());

  Eac3Decoder substreams(loro);
  const auto out = substreams.decode_substream(held.view());
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->has_value());
  ASSERT_TRUE(substreams.decode_substream(lead.view()).has_value());
  const auto from_substreams = substreams.flush();
  ASSERT_EQ(from_substreams.size(), 2u);
  EXPECT_EQ(from_substreams[0].channels.size(), 6u);
  EXPECT_EQ(from_substreams[1].channels.size(), 4u);
  EXPECT_TRUE(substreams.flush().empty());
  EXPECT_TRUE(Eac3Decoder().flush().empty());
}

// A unit whose dependent fails leaves nothing queued: the clean units after
// it decode exactly as a fresh decoder decodes them.
TEST(Eac3AccessUnits, FailedUnitLeavesNothingBehind) {
  Eac3FrameSpec silence = independent(7, true, 1);
  silence.mantissa_seed.reset();
  silence.exponent = 24;
  const Eac3TestFrame silent_lead = write_eac3_frame(silence);
  Eac3TestFrame damaged = write_eac3_frame(dependent(0x0200, 2, 2));
  damaged.bytes[50] ^= 0x04;
  std::vector<Bytes> clean;
  for (std::uint32_t f = 0; f < 4; ++f) {
    const Eac3TestFrame lead = write_eac3_frame(independent(7, true, 10 + f));
    const Eac3TestFrame dep = write_eac3_frame(dependent(0x0200, 2, 20 + f));
    clean.push_back(unit_of({&lead, &dep}));
  }
  Eac3Decoder decoder;
  Eac3Decoder fresh;
  EXPECT_EQ(decoder.decode_access_unit(view(unit_of({&silent_lead, &damaged}))).error(), DecodeError::kBadCrc);
  for (const Bytes& unit : clean) {
    const auto a = decoder.decode_access_unit(view(unit));
    const auto b = fresh.decode_access_unit(view(unit));
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ((*a)->channels, (*b)->channels);
  }
  EXPECT_TRUE(decoder.flush().empty());
}

// Long runs of damaged units, with and without concealment and holdback,
// leave at most a unit's worth of substreams behind.
TEST(Eac3AccessUnits, QueuesStayBoundedUnderDamage) {
  const Eac3TestFrame lead = write_eac3_frame(independent(7, true, 1));
  const Eac3TestFrame held_lead = write_eac3_frame(with_prenoise(independent(7, true, 1)));
  const Eac3TestFrame dep = write_eac3_frame(dependent(0x0200, 2, 2));
  const Eac3TestFrame held_dep = write_eac3_frame(with_prenoise(dependent(0x0200, 2, 2)));
  Eac3TestFrame damaged = dep;
  damaged.bytes[50] ^= 0x04;
  const Eac3TestFrame second = write_eac3_frame(dependent(0x0014, 2, 3, 1));
  const std::vector<Bytes> patterns = {
      unit_of({&lead, &damaged}),          unit_of({&held_lead, &damaged}),
      unit_of({&lead, &held_dep, &damaged}), unit_of({&held_lead, &held_dep, &second, &damaged}),
      unit_of({&lead, &held_dep}),         unit_of({&dep, &held_dep}),
      unit_of({&lead, &held_dep, &held_dep}),
  };
  for (std::uint8_t concealment : {0, 1, 2}) {
    DecoderConfig config;
    config.concealment = concealment;
    Eac3Decoder decoder(config);
    for (int i = 0; i < 400; ++i) (void)decoder.decode_access_unit(view(patterns[(i * 7 + i / 3) % patterns.size()]));
    const auto left = decoder.flush();
    EXPECT_LE(left.size(), 2 * 4 + 2u) << int(concealment);
    // Decoding goes on normally afterwards.
    const auto unit = decoder.decode_access_unit(view(unit_of({&lead, &dep})));
    ASSERT_TRUE(unit && *unit) << int(concealment);
    EXPECT_EQ((*unit)->substream_count, 2);
  }
}

}  // namespace
}  // namespace ac3

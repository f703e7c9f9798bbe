// Two clicks in one switched block, the one far below the other, over room
// tone. The coarse exponent strategies share each exponent between the two
// short transforms' interleaved bins, so the quieter transform's mantissas
// can quantise to zero under the louder one's exponents, and the decoders
// dither only bins without a pointer: such a transform can decode silent,
// and no mend reaches it. No rate is free of such silences: members aimed
// at the flat placements have found them up to AC-3 640 and E-AC-3 800
// kbit/s, rarely, each a transform just over the loudness line beside a far
// louder one (docs/two-clicks.md). The README gives the rates a random
// sample left clean, to pick by. Here, per layout, a smaller sample that
// reaches every full-bandwidth channel, both orders of the clicks, bursts
// and room tone at several levels is held silent-free at the rate from
// which the samples of docs/two-clicks.md's tables found no silence, so
// that a change which silences it is caught; and at a lower rate a member
// is silent. Further targeted members are silent at some of these rates
// (AC-3 1/0 + LFE 112, 3/0 and 2/1 448, 3/1 and 2/2 576; E-AC-3 3/0 and 2/1
// 448, 3/2 + LFE 800), in placements this sample does not reach.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "heard_silence.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using Pcm = std::vector<std::vector<float>>;

constexpr int kFrames = 4;
constexpr int kClickFrame = 1;  // the frame before it sets the encoder's state; the one after ends the output

// A pair of clicks about the own samples of a block: the quieter `quiet`
// samples from their start at `quiet_db` dBFS, the louder `loud` samples from
// it at `loud_db`. A negative offset lies in the first short transform's
// half (the 256 samples before the block's own), a positive one in the
// second's: the quieter first or, the mirror, the louder first. The louder
// is `loud_burst` samples long, or as long as the ground's burst when 0.
struct Clicks {
  int quiet;
  int loud;
  double quiet_db;
  double loud_db;
  int loud_burst = 0;
};

// What the clicks lie on: room tone at `room_db` dBFS from noise draw `draw`,
// and clicks `burst` samples long (the quieter centred on its offset, the
// louder starting at its own).
struct Ground {
  double room_db;
  int burst;
  std::uint32_t draw;
};

constexpr int kEveryChannel = -1;

// One signal of the family: the same pair of clicks about each of the first
// `pairs` of `blocks` of the click frame, in full-bandwidth channel `channel`
// or in all of them at once.
struct Member {
  int channel;
  std::array<int, 3> blocks;
  int pairs;
  Clicks clicks;
  Ground ground;
};

Pcm two_clicks(int channels, int nfchans, const Member& m) {
  Pcm in(static_cast<std::size_t>(channels), std::vector<float>(kFrames * 1536));
  std::uint32_t x = m.ground.draw * 2654435761u + 12345u;
  const double room = std::pow(10.0, m.ground.room_db / 20.0) * std::sqrt(3.0);
  for (auto& c : in) {
    for (float& v : c) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<float>(room * (static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0));
    }
  }
  const auto quiet = static_cast<float>(std::pow(10.0, m.clicks.quiet_db / 20.0));
  const auto loud = static_cast<float>(std::pow(10.0, m.clicks.loud_db / 20.0));
  for (int p = 0; p < m.pairs; ++p) {
    const long own = 1536L * kClickFrame + 256L * m.blocks[static_cast<std::size_t>(p)];
    for (int ch = 0; ch < nfchans; ++ch) {
      if (m.channel != kEveryChannel && m.channel != ch) continue;
      auto& c = in[static_cast<std::size_t>(ch)];
      for (int k = 0; k < m.ground.burst; ++k) {
        c[static_cast<std::size_t>(own + m.clicks.quiet - m.ground.burst / 2 + k)] += quiet;
      }
      const int loud_burst = m.clicks.loud_burst > 0 ? m.clicks.loud_burst : m.ground.burst;
      for (int k = 0; k < loud_burst; ++k) c[static_cast<std::size_t>(own + m.clicks.loud + k)] += loud;
    }
  }
  return in;
}

std::string describe(const Member& m) {
  std::string s = m.channel == kEveryChannel ? "every channel" : "channel " + std::to_string(m.channel);
  s += ", block";
  for (int p = 0; p < m.pairs; ++p) s += " " + std::to_string(m.blocks[static_cast<std::size_t>(p)]);
  const auto db = [](double v) { return std::to_string(static_cast<int>(v)) + " dBFS"; };
  const std::string louder = m.clicks.loud_burst > 0 ? " (the louder " + std::to_string(m.clicks.loud_burst) + ")" : "";
  return s + ", clicks at " + std::to_string(m.clicks.quiet) + " (" + db(m.clicks.quiet_db) + ") and " +
         std::to_string(m.clicks.loud) + " (" + db(m.clicks.loud_db) + "), " + std::to_string(m.ground.burst) +
         " samples long" + louder + ", room tone " + db(m.ground.room_db) + " draw " + std::to_string(m.ground.draw);
}

// What one coding of `in` decodes to: the PCM of every channel, and per
// frame and block the switch flags and the bins each full-bandwidth channel
// decodes.
struct Decoded {
  Pcm out;
  std::array<std::array<std::uint8_t, 6>, kFrames> blksw{};
  std::array<std::array<std::array<int, 5>, 6>, kFrames> end{};
};

Decoded code_ac3(const Pcm& in, Acmod acmod, bool lfe, bool coupling, std::int32_t kbps, const std::string& what) {
  EncoderConfig c;
  c.acmod = acmod;
  c.lfe = lfe;
  c.coupling = coupling;
  c.bitrate_kbps = kbps;
  if (acmod == Acmod::kDualMono) c.dialnorm2 = 31;
  verify::FrameTrace trace;
  DecodeReport report;
  DecoderConfig dc;
  dc.trace = &trace;
  dc.report = &report;
  FrameEncoder encoder(c);
  FrameDecoder decoder(dc);
  Decoded d;
  d.out.resize(in.size());
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::span<const float>> spans;
    for (const auto& x : in) spans.push_back(std::span(x).subspan(static_cast<std::size_t>(f) * 1536, 1536));
    const auto frame = encoder.encode_frame(spans);
    EXPECT_TRUE(frame.has_value()) << what;
    if (!frame) return d;
    const auto pcm = decoder.decode_frame(std::as_bytes(std::span(*frame)));
    EXPECT_TRUE(pcm.has_value()) << what;
    if (!pcm) return d;
    for (std::size_t ch = 0; ch < in.size(); ++ch) d.out[ch].insert(d.out[ch].end(), pcm->channels[ch].begin(), pcm->channels[ch].end());
    for (std::size_t b = 0; b < 6; ++b) {
      d.blksw[static_cast<std::size_t>(f)][b] = report.block[b].blksw;
      for (int ch = 0; ch < trace.fullbw_channels; ++ch) {
        d.end[static_cast<std::size_t>(f)][b][static_cast<std::size_t>(ch)] =
            static_cast<int>(trace.blocks[b].streams[static_cast<std::size_t>(ch)].coefficients.size());
      }
    }
  }
  return d;
}

// E-AC-3 with six blocks and the coding tools off, as configured by default.
Decoded code_eac3(const Pcm& in, Acmod acmod, bool lfe, std::int32_t kbps, const std::string& what) {
  eac3::FrameConfig c;
  c.acmod = acmod;
  c.lfe = lfe;
  c.bitrate_kbps = static_cast<std::uint32_t>(kbps);
  if (acmod == Acmod::kDualMono) c.dialnorm2 = 31;
  verify::Eac3AccessUnitTrace trace;
  DecodeReport report;
  DecoderConfig dc;
  dc.eac3_trace = &trace;
  dc.report = &report;
  eac3::FrameEncoder encoder(c);
  Eac3Decoder decoder(dc);
  Decoded d;
  d.out.resize(in.size());
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::span<const float>> spans;
    for (const auto& x : in) spans.push_back(std::span(x).subspan(static_cast<std::size_t>(f) * 1536, 1536));
    const auto frame = encoder.encode_frame(spans, eac3::FrameMetadata{}, {});
    EXPECT_TRUE(frame.has_value()) << what;
    if (!frame) return d;
    const auto pcm = decoder.decode_substream(std::as_bytes(std::span(*frame)));
    EXPECT_TRUE(pcm && pcm->has_value()) << what;
    if (!pcm || !pcm->has_value()) return d;
    for (std::size_t ch = 0; ch < in.size(); ++ch) {
      d.out[ch].insert(d.out[ch].end(), (**pcm).channels[ch].begin(), (**pcm).channels[ch].end());
    }
    const verify::Eac3SubstreamTrace& t = trace.substreams().back();
    for (std::size_t b = 0; b < 6; ++b) {
      d.blksw[static_cast<std::size_t>(f)][b] = report.block[b].blksw;
      const verify::Eac3BlockTrace& bt = t.blocks[b];
      for (int ch = 0; ch < t.fullbw_channels; ++ch) {
        const auto uch = static_cast<std::size_t>(ch);
        d.end[static_cast<std::size_t>(f)][b][uch] =
            bt.cplinu != 0 && bt.channel_records[uch].chincpl != 0 ? bt.cplendmant : bt.streams[uch].endmant;
      }
    }
  }
  return d;
}

// The loud transforms of the click frame and the next that decode silent.
int silent_transforms(const Pcm& in, const Decoded& d, int nfchans, std::string& first) {
  int silent = 0;
  for (int f = kClickFrame; f < kFrames - 1; ++f) {
    for (int b = 0; b < 6; ++b) {
      for (int ch = 0; ch < nfchans; ++ch) {
        const auto uf = static_cast<std::size_t>(f);
        const auto ub = static_cast<std::size_t>(b);
        const auto uch = static_cast<std::size_t>(ch);
        const bool switched = (d.blksw[uf][ub] >> ch) & 1;
        test::HeardTally t;
        test::tally_heard(test::heard_transforms(in[uch], d.out[uch], 1536L * f + 256L * b, switched, d.end[uf][ub][uch]),
                          "frame " + std::to_string(f) + " block " + std::to_string(b) + " channel " + std::to_string(ch),
                          t);
        silent += t.silent;
        if (first.empty()) first = t.first;
      }
    }
  }
  return silent;
}

struct Layout {
  const char* name;
  Acmod acmod;
  bool lfe;
};

// The placements a held rate is held on: the quieter click at or about the
// middle of its short transform, where its spectrum is flat and lies lowest
// under the louder click's exponents, in both orders, the louder at several
// distances and levels.
constexpr std::array<Clicks, 8> kPlacements{{
    {-129, 64, -18.0, -3.0},
    {-128, 40, -18.0, -3.0},
    {-127, 48, -21.0, -6.0},
    {-130, 124, -21.0, -3.0},
    {128, -64, -18.0, -3.0},
    {127, -104, -18.0, -3.0},
    {126, -56, -21.0, -3.0},
    {129, -48, -21.0, -6.0},
}};

// Room tone from -70 to -55 dBFS, clicks of one sample to bursts of eight.
constexpr std::array<Ground, 4> kGrounds{{
    {-65.0, 1, 7},
    {-60.0, 3, 1007},
    {-70.0, 5, 2007},
    {-55.0, 8, 3007},
}};

// The members a held rate is held on: every placement on every ground in
// every full-bandwidth channel at once, about block 1, about block 4, and
// about blocks 0, 3 and 5 of one frame; and every placement in each channel
// alone about block 4, on the grounds in turn.
std::vector<Member> held_sample(int nfchans) {
  constexpr std::array<std::array<int, 3>, 3> kBlocks{{{1, 0, 0}, {4, 0, 0}, {0, 3, 5}}};
  constexpr std::array<int, 3> kPairs{1, 1, 3};
  std::vector<Member> sample;
  for (std::size_t b = 0; b < kBlocks.size(); ++b) {
    for (const Clicks& clicks : kPlacements) {
      for (const Ground& ground : kGrounds) sample.push_back({kEveryChannel, kBlocks[b], kPairs[b], clicks, ground});
    }
  }
  for (int ch = 0; ch < nfchans; ++ch) {
    for (std::size_t p = 0; p < kPlacements.size(); ++p) {
      const Ground& ground = kGrounds[(p + static_cast<std::size_t>(ch)) % kGrounds.size()];
      sample.push_back({ch, {4, 0, 0}, 1, kPlacements[p], ground});
    }
  }
  return sample;
}

// How many members leave a loud transform silent, and the first that does.
struct Silent {
  int members = 0;
  std::string first;
};

// Codes each of `sample` with `code`; with `first_only`, up to the first
// member that leaves a loud transform silent.
template <typename Code>
Silent silent_members(const Layout& k, std::span<const Member> sample, bool first_only, Code&& code) {
  const int nfchans = fullbw_channel_count(k.acmod);
  const int channels = nfchans + (k.lfe ? 1 : 0);
  Silent silent;
  for (const Member& m : sample) {
    const Pcm in = two_clicks(channels, nfchans, m);
    const Decoded d = code(in);
    if (d.out.empty() || d.out[0].size() != in[0].size()) return {-1, "a frame that did not code or decode"};
    std::string where;
    if (silent_transforms(in, d, nfchans, where) == 0) continue;
    if (silent.members++ == 0) silent.first = describe(m) + ": " + where;
    if (first_only) return silent;
  }
  return silent;
}

// Members that leave a loud transform silent at a rate below a held rate,
// or at the highest where no rate holds (every channel at once where the
// channel reads kEveryChannel).
using Witnesses = std::vector<Member>;

// AC-3: the rate at which the sample must leave nothing silent, without
// coupling and with it (0: none, as no rate measured is clean of 3/2), and
// at a lower A/52 rate (640 for 3/2) members that leave a transform silent.
// A row of the tables in docs/two-clicks.md holds its layouts to the rate
// of the worst of them. These rates guard the sample, and are not promised
// free of silences.
TEST(TwoClicks, Ac3SampleHoldsFromItsHeldRates) {
  struct Case {
    Layout layout;
    std::int32_t stated;
    std::int32_t below;
    Witnesses witnesses;
  };
  const Case cases[] = {
      {{"1/0", Acmod::k1_0, false},
       112,
       80,
       {{kEveryChannel, {0, 2, 4}, 3, {127, -216, -18.0, -3.0}, {-65.0, 3, 83240}}}},
      {{"1/0 + LFE", Acmod::k1_0, true},
       112,
       96,
       {{kEveryChannel, {1, 3, 5}, 3, {128, -72, -18.0, -3.0, 3}, {-70.0, 1, 0}}}},
      {{"2/0", Acmod::k2_0, false},
       192,
       160,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 136, -21.0, -3.0, 1}, {-70.0, 1, 14}},
        {kEveryChannel, {1, 3, 5}, 3, {128, -120, -21.0, -3.0, 1}, {-70.0, 1, 45}}}},
      {{"2/0 + LFE", Acmod::k2_0, true},
       192,
       160,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 136, -21.0, -3.0, 1}, {-70.0, 1, 14}},
        {kEveryChannel, {1, 3, 5}, 3, {128, -120, -21.0, -3.0, 1}, {-70.0, 1, 45}}}},
      {{"1+1", Acmod::kDualMono, false},
       320,
       256,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      {{"3/0", Acmod::k3_0, false},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      {{"2/1", Acmod::k2_1, false},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      {{"3/0 + LFE", Acmod::k3_0, true},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      {{"2/1 + LFE", Acmod::k2_1, true},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      {{"3/1", Acmod::k3_1, false},
       576,
       512,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-70.0, 1, 17}}}},
      {{"2/2", Acmod::k2_2, false},
       576,
       512,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-70.0, 1, 17}}}},
      {{"3/1 + LFE", Acmod::k3_1, true},
       576,
       512,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      {{"2/2 + LFE", Acmod::k2_2, true},
       576,
       512,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      {{"3/2", Acmod::k3_2, false},
       0,
       640,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
      // No AC-3 rate measured leaves 3/2 clean: a member is silent at 640, the highest.
      {{"3/2 + LFE", Acmod::k3_2, true},
       0,
       640,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 104, -21.0, -3.0, 8}, {-60.0, 1, 0}}}},
  };
  for (const Case& k : cases) {
    const std::vector<Member> sample = held_sample(fullbw_channel_count(k.layout.acmod));
    // No coupling in 1/0.
    for (const bool coupling : {false, true}) {
      if (coupling && k.layout.acmod == Acmod::k1_0) continue;
      const auto what = [&](std::int32_t kbps) {
        return std::string(k.layout.name) + (coupling ? " with coupling" : "") + " at " + std::to_string(kbps) + " kbit/s";
      };
      const auto at = [&](std::int32_t kbps, std::span<const Member> members, bool first_only) {
        return silent_members(k.layout, members, first_only, [&](const Pcm& in) {
          return code_ac3(in, k.layout.acmod, k.layout.lfe, coupling, kbps, what(kbps));
        });
      };
      if (k.stated != 0) {
        const Silent held = at(k.stated, sample, false);
        EXPECT_EQ(held.members, 0) << what(k.stated) << ", first " << held.first;
      }
      // What this is about: at a lower A/52 rate, a member is silent. That
      // rate is the next below the held one, but for 1/0 (80 below 112) and
      // 3/2 (640, the highest, where no rate is held).
      EXPECT_GT(at(k.below, k.witnesses, true).members, 0) << what(k.below);
    }
  }
}

// E-AC-3 with six blocks and the coding tools off: the rate at which the
// sample must leave nothing silent (not a rate free of silences: further
// targeted members are silent at 3/0 and 2/1 448 and 3/2 + LFE 800), and
// at the rate below it on the ladder of docs/two-clicks.md (80, 96, 112,
// 128, 160, 192, 224, 256, 320, 384, 448, 640 and 800 kbit/s), members that
// leave a transform silent.
TEST(TwoClicks, Eac3SampleHoldsFromItsHeldRates) {
  struct Case {
    Layout layout;
    std::int32_t stated;
    std::int32_t below;
    Witnesses witnesses;
  };
  const Case cases[] = {
      {{"1/0", Acmod::k1_0, false},
       96,
       80,
       {{kEveryChannel, {0, 4, 3}, 3, {127, -4, -21.0, -3.0}, {-65.0, 5, 83089}}}},
      {{"1/0 + LFE", Acmod::k1_0, true},
       96,
       80,
       {{kEveryChannel, {0, 4, 3}, 3, {127, -4, -21.0, -3.0}, {-65.0, 5, 83089}}}},
      {{"2/0", Acmod::k2_0, false},
       128,
       112,
       {{kEveryChannel, {2, 4, 5}, 3, {130, -16, -21.0, -3.0}, {-55.0, 1, 61045}}}},
      {{"2/0 + LFE", Acmod::k2_0, true},
       128,
       112,
       {{kEveryChannel, {2, 4, 5}, 3, {130, -16, -21.0, -3.0}, {-55.0, 1, 61045}}}},
      {{"1+1", Acmod::kDualMono, false},
       320,
       256,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 200, -21.0, -3.0, 8}, {-70.0, 1, 67}}}},
      {{"3/0", Acmod::k3_0, false},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 200, -21.0, -3.0, 8}, {-70.0, 1, 96}}}},
      {{"2/1", Acmod::k2_1, false},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 200, -21.0, -3.0, 8}, {-70.0, 1, 96}}}},
      {{"3/0 + LFE", Acmod::k3_0, true},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 200, -18.0, -3.0, 8}, {-70.0, 1, 28}}}},
      {{"2/1 + LFE", Acmod::k2_1, true},
       448,
       384,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 200, -18.0, -3.0, 8}, {-70.0, 1, 28}}}},
      {{"3/1", Acmod::k3_1, false},
       640,
       448,
       {{kEveryChannel, {1, 3, 5}, 3, {-128, 100, -18.0, -3.0, 3}, {-70.0, 1, 39}}}},
      {{"2/2", Acmod::k2_2, false},
       640,
       448,
       {{kEveryChannel, {1, 3, 5}, 3, {-128, 100, -18.0, -3.0, 3}, {-70.0, 1, 39}}}},
      {{"3/1 + LFE", Acmod::k3_1, true},
       640,
       448,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 120, -18.0, -3.0, 3}, {-70.0, 1, 2}}}},
      {{"2/2 + LFE", Acmod::k2_2, true},
       640,
       448,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 120, -18.0, -3.0, 3}, {-70.0, 1, 2}}}},
      {{"3/2", Acmod::k3_2, false},
       800,
       640,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 200, -21.0, -3.0, 8}, {-70.0, 1, 25}}}},
      {{"3/2 + LFE", Acmod::k3_2, true},
       800,
       640,
       {{kEveryChannel, {0, 2, 4}, 3, {-128, 200, -18.0, -3.0, 8}, {-70.0, 1, 41}}}},
  };
  for (const Case& k : cases) {
    const std::vector<Member> sample = held_sample(fullbw_channel_count(k.layout.acmod));
    const auto what = [&](std::int32_t kbps) { return std::string(k.layout.name) + " at " + std::to_string(kbps) + " kbit/s"; };
    const auto at = [&](std::int32_t kbps, std::span<const Member> members, bool first_only) {
      return silent_members(k.layout, members, first_only, [&](const Pcm& in) {
        return code_eac3(in, k.layout.acmod, k.layout.lfe, kbps, what(kbps));
      });
    };
    const Silent held = at(k.stated, sample, false);
    EXPECT_EQ(held.members, 0) << what(k.stated) << ", first " << held.first;
    // What this is about: at the rate below, a member is silent.
    EXPECT_GT(at(k.below, k.witnesses, true).members, 0) << what(k.below);
  }
}

}  // namespace
}  // namespace ac3

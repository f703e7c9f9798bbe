// Two clicks in one switched block, the first far below the second, over
// room tone. The coarse exponent strategies share each exponent between the
// two short transforms' interleaved bins, so the quieter transform's
// mantissas can quantise to zero under the louder one's exponents, and the
// decoders dither only bins without a pointer: such a transform can decode
// silent, and no mend reaches it. The README gives, per layout, the rates
// from which no placement leaves a loud transform silent; each is held here
// over several noise draws, and at a lower rate (for AC-3, the A/52 rate
// below) some placement leaves one silent.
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

// Two one-sample clicks in channel `ch` about the own samples of block
// `block` of the click frame: the quieter `quiet` samples from their start
// (before it: in the first short transform's half) at `quiet_db` dBFS, the
// louder `loud` samples from it at `loud_db`.
struct Clicks {
  int quiet;
  int loud;
  double quiet_db;
  double loud_db;
};

// The placements the test tries in each channel and block it names: the
// quieter click at the middle of the first short transform, where its
// spectrum is flat and lies lowest under the louder click's exponents, and
// pairs a few samples apart, the louder click's own transform then at stake
// too.
constexpr std::array<Clicks, 14> kPlacements{{
    {-129, 40, -18.0, -3.0},
    {-129, 48, -18.0, -3.0},
    {-129, 64, -18.0, -3.0},
    {-129, 72, -18.0, -3.0},
    {-128, 40, -18.0, -3.0},
    {-128, 48, -18.0, -3.0},
    {-128, 64, -18.0, -3.0},
    {-128, 72, -18.0, -3.0},
    {-127, 56, -18.0, -3.0},
    {-128, 42, -18.0, -6.0},
    {7, 8, -21.0, -3.0},
    {64, 72, -21.0, -3.0},
    {112, 136, -21.0, -6.0},
    {-104, -100, -21.0, -3.0},
}};

// Room tone at -65 dBFS in every channel, noise draw `seed`, and `clicks` in
// channel `ch` about block `block`.
Pcm two_clicks(int channels, int ch, int block, const Clicks& clicks, std::uint32_t seed) {
  Pcm in(static_cast<std::size_t>(channels), std::vector<float>(kFrames * 1536));
  std::uint32_t x = seed;
  for (auto& c : in) {
    for (float& v : c) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<float>(std::pow(10.0, -65.0 / 20.0) * std::sqrt(3.0) *
                             (static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0));
    }
  }
  const long own = 1536L * kClickFrame + 256L * block;
  auto& c = in[static_cast<std::size_t>(ch)];
  c[static_cast<std::size_t>(own + clicks.quiet)] += static_cast<float>(std::pow(10.0, clicks.quiet_db / 20.0));
  c[static_cast<std::size_t>(own + clicks.loud)] += static_cast<float>(std::pow(10.0, clicks.loud_db / 20.0));
  return in;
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

constexpr std::array<std::uint32_t, 3> kDraws{7, 1007, 2007};

// How many placements leave a loud transform silent, and where the first
// does.
struct Silent {
  int placements = 0;
  std::string first;
};

// Where the placements are tried: the stated rates in the first and the
// last full-bandwidth channel, blocks 1 and 4; the rate below in every
// channel, blocks 1, 4 and 5, up to the first placement that is silent.
enum class Sweep { kHolds, kFindSilent };

// Every placement, over the noise draws, in the channels and blocks `sweep`
// names. `code` codes one input.
template <typename Code>
Silent silent_placements(const Layout& k, Sweep sweep, Code&& code) {
  const int nfchans = fullbw_channel_count(k.acmod);
  const int channels = nfchans + (k.lfe ? 1 : 0);
  std::vector<int> tried;
  for (int ch = 0; ch < nfchans; ++ch) {
    if (sweep == Sweep::kFindSilent || ch == 0 || ch == nfchans - 1) tried.push_back(ch);
  }
  const std::vector<int> blocks = sweep == Sweep::kHolds ? std::vector<int>{1, 4} : std::vector<int>{1, 4, 5};
  Silent silent;
  for (const std::uint32_t seed : kDraws) {
    for (const int ch : tried) {
      for (const int block : blocks) {
        for (const Clicks& clicks : kPlacements) {
          const Pcm in = two_clicks(channels, ch, block, clicks, seed);
          const Decoded d = code(in);
          if (d.out.empty() || d.out[0].size() != in[0].size()) return {-1, "a frame that did not code or decode"};
          std::string where;
          if (silent_transforms(in, d, nfchans, where) == 0) continue;
          if (silent.placements++ == 0) {
            silent.first = "draw " + std::to_string(seed) + ", clicks in channel " + std::to_string(ch) + " block " +
                           std::to_string(block) + " at " + std::to_string(clicks.quiet) + " and " +
                           std::to_string(clicks.loud) + ": " + where;
          }
          if (sweep == Sweep::kFindSilent) return silent;
        }
      }
    }
  }
  return silent;
}

// AC-3: the rate from which the clicks hold without coupling and with it,
// and the A/52 rate below each.
TEST(TwoClicks, Ac3HoldsFromTheRatesTheReadmeGives) {
  struct Case {
    Layout layout;
    std::int32_t plain;
    std::int32_t plain_below;
    std::int32_t coupled;
    std::int32_t coupled_below;
  };
  // No coupling in 1/0: its coupled rates are 0, not tried.
  const Case cases[] = {
      {{"1/0", Acmod::k1_0, false}, 56, 48, 0, 0},
      {{"1/0 + LFE", Acmod::k1_0, true}, 56, 48, 0, 0},
      {{"2/0", Acmod::k2_0, false}, 96, 80, 96, 80},
      {{"2/0 + LFE", Acmod::k2_0, true}, 96, 80, 96, 80},
      {{"1+1", Acmod::kDualMono, false}, 96, 80, 96, 80},
      {{"3/0", Acmod::k3_0, false}, 128, 112, 128, 112},
      {{"2/1", Acmod::k2_1, false}, 128, 112, 128, 112},
      {{"3/0 + LFE", Acmod::k3_0, true}, 128, 112, 128, 112},
      {{"2/1 + LFE", Acmod::k2_1, true}, 128, 112, 128, 112},
      {{"3/1", Acmod::k3_1, false}, 160, 128, 160, 128},
      {{"2/2", Acmod::k2_2, false}, 160, 128, 160, 128},
      {{"3/1 + LFE", Acmod::k3_1, true}, 160, 128, 160, 128},
      {{"2/2 + LFE", Acmod::k2_2, true}, 160, 128, 160, 128},
      {{"3/2", Acmod::k3_2, false}, 192, 160, 192, 160},
      {{"3/2 + LFE", Acmod::k3_2, true}, 192, 160, 192, 160},
  };
  for (const Case& k : cases) {
    for (const bool coupling : {false, true}) {
      const std::int32_t stated = coupling ? k.coupled : k.plain;
      const std::int32_t below = coupling ? k.coupled_below : k.plain_below;
      if (stated == 0) continue;
      const auto what = [&](std::int32_t kbps) {
        return std::string(k.layout.name) + (coupling ? " with coupling" : "") + " at " + std::to_string(kbps) + " kbit/s";
      };
      const auto at = [&](std::int32_t kbps, Sweep sweep) {
        return silent_placements(k.layout, sweep, [&](const Pcm& in) {
          return code_ac3(in, k.layout.acmod, k.layout.lfe, coupling, kbps, what(kbps));
        });
      };
      const Silent held = at(stated, Sweep::kHolds);
      EXPECT_EQ(held.placements, 0) << what(stated) << ", first " << held.first;
      // What this is about: one A/52 rate lower, some placement is silent.
      EXPECT_GT(at(below, Sweep::kFindSilent).placements, 0) << what(below);
    }
  }
}

// E-AC-3 with six blocks and the coding tools off: the rate from which the
// clicks hold, and a lower rate of the README's list at which they do not.
TEST(TwoClicks, Eac3HoldsFromTheRatesTheReadmeGives) {
  struct Case {
    Layout layout;
    std::int32_t stated;
    std::int32_t below;
  };
  const Case cases[] = {
      {{"1/0", Acmod::k1_0, false}, 56, 48},
      {{"1/0 + LFE", Acmod::k1_0, true}, 56, 48},
      {{"2/0", Acmod::k2_0, false}, 72, 64},
      {{"2/0 + LFE", Acmod::k2_0, true}, 72, 64},
      {{"1+1", Acmod::kDualMono, false}, 72, 64},
      {{"3/0", Acmod::k3_0, false}, 72, 64},
      {{"2/1", Acmod::k2_1, false}, 72, 64},
      {{"3/0 + LFE", Acmod::k3_0, true}, 72, 64},
      {{"2/1 + LFE", Acmod::k2_1, true}, 72, 64},
      {{"3/1", Acmod::k3_1, false}, 80, 72},
      {{"2/2", Acmod::k2_2, false}, 80, 72},
      {{"3/1 + LFE", Acmod::k3_1, true}, 80, 72},
      {{"2/2 + LFE", Acmod::k2_2, true}, 80, 72},
      {{"3/2", Acmod::k3_2, false}, 80, 72},
      {{"3/2 + LFE", Acmod::k3_2, true}, 96, 80},
  };
  for (const Case& k : cases) {
    const auto what = [&](std::int32_t kbps) { return std::string(k.layout.name) + " at " + std::to_string(kbps) + " kbit/s"; };
    const auto at = [&](std::int32_t kbps, Sweep sweep) {
      return silent_placements(k.layout, sweep, [&](const Pcm& in) {
        return code_eac3(in, k.layout.acmod, k.layout.lfe, kbps, what(kbps));
      });
    };
    const Silent held = at(k.stated, Sweep::kHolds);
    EXPECT_EQ(held.placements, 0) << what(k.stated) << ", first " << held.first;
    // What this is about: at the lower rate, some placement is silent.
    EXPECT_GT(at(k.below, Sweep::kFindSilent).placements, 0) << what(k.below);
  }
}

}  // namespace
}  // namespace ac3

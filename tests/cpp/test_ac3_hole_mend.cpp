// AC-3 holes mended in their own channel and block. A plucked bass in the
// centre of a 3/2+LFE frame decays under exponents reused from its louder
// blocks until its mantissas quantise to zero; the encoder gives the centre
// exponents of its own there, a finer strategy or its own allocation, and
// no other channel's exponents, strategies or bandwidth change for it. A
// hole in the LFE is its own allocation's to fill. A hole no mend fills
// still goes down the step-down ladder. Encoder and decoder traces agree
// field by field throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ac3_coded_frames.hpp"
#include "ac3_decoded_holes.hpp"
#include "allocation_counter.hpp"
#include "heard_silence.hpp"
#include "hole_material.hpp"
#include "pink_filter.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kFrames = 24;
using Pcm = std::vector<std::vector<float>>;

// Where a case puts its bass: plucked, decaying 15 dB per frame from
// -10 dBFS (mean square) and plucked again every 7000 samples, or held at
// -10 dBFS.
enum class Bass { kPlucked, kHeld };

// 3/2+LFE: music-like noise (pink noise at about -20 dBFS and three tones)
// in L, R, Ls and Rs; an 80 Hz bass alone in the centre, and in the LFE a
// 40 Hz bass when it is plucked, else a quiet 55 Hz tone.
Pcm material(Bass centre, Bass lfe) {
  Pcm out(6, std::vector<float>(kFrames * 1536));
  const auto bass = [](Bass kind, double hz, int n) {
    const int since = kind == Bass::kPlucked ? n % 7000 : 0;
    return std::sqrt(2.0) * 0.316 * std::exp(-since / 889.0) * std::sin(kTwoPi * hz * n / 48000.0);
  };
  for (std::size_t ch = 0; ch < 6; ++ch) {
    std::uint32_t x = 4242u + 7919u * static_cast<std::uint32_t>(ch);
    const auto white = [&] {
      x = x * 1664525u + 1013904223u;
      return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    test::PinkFilter pink;
    for (int n = 0; n < kFrames * 1536; ++n) {
      const double t = n / 48000.0;
      double v = 0.0;
      if (ch == 1) {
        v = bass(centre, 80.0, n);
      } else if (ch == 5) {
        v = lfe == Bass::kPlucked ? bass(lfe, 40.0, n) : 0.02 * std::sin(kTwoPi * 55.0 * t);
      } else {
        v = 0.1 * pink(white());
        for (double f : {220.0, 330.0, 440.0}) v += 0.02 * std::sin(kTwoPi * f * (1.0 + 0.003 * static_cast<double>(ch)) * t);
      }
      out[ch][static_cast<std::size_t>(n)] = static_cast<float>(v);
    }
  }
  return out;
}

using Coded = test::CodedFrames;

// Whether channel `ch` codes frame `f` alike in `a` and `b`: its exponent
// strategy and its exponents (up to its end bin) in every block, and
// whether it is coupled. For a coupled channel the coupling channel's too.
bool coded_alike(const Coded& a, const Coded& b, std::size_t f, int ch) {
  const auto c = static_cast<std::size_t>(ch);
  for (std::size_t blk = 0; blk < 6; ++blk) {
    const DecodeReport::Block& ra = a.reports[f].block[blk];
    const DecodeReport::Block& rb = b.reports[f].block[blk];
    if (ra.expstr[c] != rb.expstr[c] || ra.cplinu != rb.cplinu) return false;
    const auto& sa = a.traces[f].blocks[blk].streams;
    const auto& sb = b.traces[f].blocks[blk].streams;
    if (sa[c].exponents != sb[c].exponents) return false;
  }
  return true;
}

// Each case codes the material twice: with its bass plucked, and with the
// bass held, which leaves no hole and codes every other channel from the
// same input. Where the mend fills the holes, every other channel codes
// alike in the two; a hole no mend fills takes a step down the ladder,
// which codes the other channels otherwise too.
TEST(Ac3HoleMend, AHoleIsMendedInItsOwnChannelAndBlock) {
  enum class Expect {
    kCentreMended,  // the centre's holes filled; every other channel coded as without them
    kLfeMended,     // the LFE's holes filled; every full-bandwidth channel coded as without them
    kLadder,        // holes no mend fills: the frame steps down its ladder, other channels too
  };
  struct Case {
    const char* name;
    bool coupling;
    std::int32_t kbps;
    Bass centre;
    Bass lfe;
    Expect expect;
  };
  const Case cases[] = {
      {"plucked centre bass", false, 160, Bass::kPlucked, Bass::kHeld, Expect::kCentreMended},
      {"plucked centre bass, coupling", true, 160, Bass::kPlucked, Bass::kHeld, Expect::kCentreMended},
      {"plucked centre bass", false, 192, Bass::kPlucked, Bass::kHeld, Expect::kCentreMended},
      {"plucked centre bass, coupling", true, 192, Bass::kPlucked, Bass::kHeld, Expect::kCentreMended},
      {"plucked LFE bass", true, 192, Bass::kHeld, Bass::kPlucked, Expect::kLfeMended},
      {"plucked centre bass", false, 64, Bass::kPlucked, Bass::kHeld, Expect::kLadder},
  };
  for (const Case& k : cases) {
    EncoderConfig c;
    c.acmod = Acmod::k3_2;
    c.lfe = true;
    c.coupling = k.coupling;
    c.bitrate_kbps = k.kbps;
    const std::string what = std::string(k.name) + " at " + std::to_string(k.kbps) + " kbit/s";
    // The same frames with the bass held where it decays: no hole, and
    // every other channel's input as it is.
    const Pcm in = material(k.centre, k.lfe);
    const Coded mended = test::code_frames(c, in, kFrames, what);
    const Coded held = test::code_frames(c, material(Bass::kHeld, Bass::kHeld), kFrames, what + ", held");
    ASSERT_EQ(mended.frames.size(), static_cast<std::size_t>(kFrames)) << what;
    ASSERT_EQ(held.frames.size(), static_cast<std::size_t>(kFrames)) << what;

    const int bass = k.expect == Expect::kLfeMended ? 5 : 1;
    test::TransformTally fullbw;
    test::TransformTally lfe;
    int others_changed = 0;
    for (int f = 0; f < kFrames; ++f) {
      const auto uf = static_cast<std::size_t>(f);
      test::tally_transforms(mended.traces[uf], mended.reports[uf], in, f, fullbw, lfe);
      for (int ch = 0; ch < 6; ++ch) {
        if (ch != bass && !coded_alike(mended, held, uf, ch)) ++others_changed;
      }
      if (k.expect != Expect::kLadder) {
        for (int ch = 0; ch < 6; ++ch) {
          EXPECT_TRUE(ch == bass || coded_alike(mended, held, uf, ch)) << what << ", frame " << f << ", channel " << ch;
        }
      }
    }
    switch (k.expect) {
      case Expect::kCentreMended:
      case Expect::kLfeMended:
        // Every loud transform carries a mantissa, or dither at about its
        // input's level where the energy rule gives it.
        EXPECT_EQ(fullbw.silent, 0) << what << " (first silent at " << fullbw.first << ")";
        EXPECT_EQ(fullbw.unfilled, fullbw.dithered) << what;
        EXPECT_EQ(lfe.unfilled, 0) << what << " (first silent at " << lfe.first << ")";
        EXPECT_GT(bass == 5 ? lfe.loud : fullbw.loud, 0) << what;
        break;
      case Expect::kLadder:
        EXPECT_GT(fullbw.silent, 0) << what;
        EXPECT_GT(others_changed, 0) << what;
        break;
    }
  }
}

// A band in 3/2+LFE: kick, snare and a bass line (re-struck every half
// second, fading) in the centre; kick, snare, hi-hat and a chord pad in
// front; pad and hi-hat in the surrounds; kick and bass low-passed in the
// LFE. Where a quiet block of the centre's fading bass shares its exponents
// with a louder block after it, the encoder gives it exponents of its own:
// no loud transform decodes without audio.
Pcm band(int frames) {
  constexpr double kFs = 48000.0;
  const auto n = static_cast<std::size_t>(frames) * 1536;
  std::uint32_t state = 0xBADCAFEu;
  const auto centred = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return 2.0 * (state / 4294967296.0) - 1.0;
  };
  std::vector<double> kick(n), snare(n), hat(n), bass(n), pad_l(n), pad_r(n);
  const double beat = 0.5;
  for (long b = 0; static_cast<double>(b) * beat * kFs < static_cast<double>(n); ++b) {
    const auto at = static_cast<std::size_t>(static_cast<double>(b) * beat * kFs);
    for (std::size_t t = 0; t < 7200 && at + t < n; ++t) {
      const double s = static_cast<double>(t) / kFs;
      kick[at + t] = 0.5 * std::exp(-s * 9.0) * std::sin(kTwoPi * (50.0 + 90.0 * std::exp(-s * 30.0)) * s);
    }
    if (b % 2 == 1) {
      for (std::size_t t = 0; t < 6000 && at + t < n; ++t) {
        const double s = static_cast<double>(t) / kFs;
        snare[at + t] = 0.25 * std::exp(-s * 25.0) * (centred() + 0.6 * std::sin(kTwoPi * 190.0 * s));
      }
    }
    const double notes[4] = {55.0, 55.0, 73.4, 65.4};
    const double f = notes[(b / 2) % 4];
    for (std::size_t t = 0; t < static_cast<std::size_t>(beat * kFs) && at + t < n; ++t) {
      const double s = static_cast<double>(t) / kFs;
      double v = 0.0;
      for (int h = 1; h <= 6; ++h) v += std::sin(kTwoPi * f * h * s) / h;
      bass[at + t] = 0.18 * std::exp(-s * 3.0) * v;
    }
  }
  double previous = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto in_eighth = static_cast<long>(i % static_cast<std::size_t>(kFs * beat / 2));
    const double w = centred();
    hat[i] = in_eighth < 1500 ? 0.12 * (w - previous) * std::exp(-static_cast<double>(in_eighth) / 250.0) : 0.0;
    previous = w;
    const double t = static_cast<double>(i) / kFs;
    const double roots[4] = {220.0, 220.0, 293.7, 261.6};
    const double r = roots[static_cast<int>(t) % 4];
    double vl = 0.0;
    double vr = 0.0;
    for (double m : {1.0, 1.26, 1.5}) {
      for (int h = 1; h <= 8; ++h) {
        vl += std::sin(kTwoPi * r * m * h * 1.002 * t) / h;
        vr += std::sin(kTwoPi * r * m * h * 0.998 * t + 0.5) / h;
      }
    }
    pad_l[i] = 0.02 * vl;
    pad_r[i] = 0.02 * vr;
  }
  Pcm out(6, std::vector<float>(n));
  double lfe = 0.0;
  const double a = 1.0 - std::exp(-kTwoPi * 120.0 / kFs);
  for (std::size_t i = 0; i < n; ++i) {
    const double front = 0.7 * kick[i] + 0.7 * snare[i] + hat[i];
    const double v[6] = {front + pad_l[i], bass[i] + snare[i] + 0.5 * kick[i], front + pad_r[i],
                         0.5 * pad_l[i] + 0.5 * hat[i], 0.5 * pad_r[i] + 0.5 * hat[i], lfe += a * (kick[i] + bass[i] - lfe)};
    for (std::size_t ch = 0; ch < 6; ++ch) out[ch][i] = static_cast<float>(std::clamp(v[ch], -0.95, 0.95));
  }
  return out;
}

TEST(Ac3HoleMend, AQuietBlockBeforeALouderOneGetsExponentsOfItsOwn) {
  constexpr int kBandFrames = 157;
  const Pcm in = band(kBandFrames);
  for (const bool coupling : {false, true}) {
    EncoderConfig c;
    c.acmod = Acmod::k3_2;
    c.lfe = true;
    c.coupling = coupling;
    c.bitrate_kbps = 192;
    const std::string what = std::string("band at 192 kbit/s") + (coupling ? ", coupling" : "");
    const Coded coded = test::code_frames(c, in, kBandFrames, what);
    ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kBandFrames)) << what;
    test::TransformTally fullbw;
    test::TransformTally lfe;
    for (int f = 0; f < kBandFrames; ++f) {
      const auto uf = static_cast<std::size_t>(f);
      test::tally_transforms(coded.traces[uf], coded.reports[uf], in, f, fullbw, lfe);
    }
    EXPECT_GT(fullbw.loud, 0) << what;
    EXPECT_EQ(fullbw.silent, 0) << what << " (first at " << fullbw.first << ")";
    EXPECT_EQ(lfe.silent, 0) << what << " (first at " << lfe.first << ")";
  }
}

// Mending allocates nothing: the runs it splits and the copies it undoes
// from keep their storage from frame to frame.
TEST(Ac3HoleMend, MendingAllocatesNothing) {
  EncoderConfig c;
  c.acmod = Acmod::k3_2;
  c.lfe = true;
  c.coupling = true;
  c.bitrate_kbps = 160;
  const Pcm in = material(Bass::kPlucked, Bass::kPlucked);
  FrameEncoder encoder(c);
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::span<const float>> spans;
    for (const auto& x : in) spans.push_back(std::span(x).subspan(static_cast<std::size_t>(f) * 1536, 1536));
    const std::uint64_t before = test::allocations();
    const auto frame = encoder.encode_frame(spans);
    const std::uint64_t after = test::allocations();
    ASSERT_TRUE(frame.has_value());
    // The first frames size what the rate control keeps.
    if (f >= 4) {
      EXPECT_EQ(after - before, 1u) << "frame " << f << ": only the returned vector";
    }
  }
}

// A bass plucked in the centre decays under the exponents of its louder
// blocks. A mend that stands refits the frame at a lower offset, which can
// empty a quieter block before the one mended: the mend sweeps the blocks
// again for it. Every loud transform decodes a mantissa, or dither where
// the dither stays within 10 dB of its input.
TEST(Ac3HoleMend, AQuietBlockAMendEmptiesIsMendedInTurn) {
  struct Case {
    Acmod acmod;
    bool lfe;
    std::int32_t kbps;
  };
  const Case cases[] = {
      {Acmod::k3_0, false, 80},
      {Acmod::k3_0, true, 80},
      {Acmod::k3_2, false, 128},
      {Acmod::k3_2, true, 224},
  };
  constexpr int kFrames = 60;
  for (const Case& k : cases) {
    EncoderConfig c;
    c.acmod = k.acmod;
    c.lfe = k.lfe;
    c.coupling = false;
    c.bitrate_kbps = k.kbps;
    const int channels = fullbw_channel_count(k.acmod) + (k.lfe ? 1 : 0);
    const std::string what = std::to_string(channels) + " channels" + (k.lfe ? " with LFE" : "") + " at " +
                             std::to_string(k.kbps) + " kbit/s";
    const std::vector<std::vector<float>> in = test::hole_material(test::HoleMaterial::kPluckedBass, channels, k.lfe, kFrames * 1536);
    const test::CodedFrames coded = test::code_frames(c, in, kFrames, what);
    ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kFrames)) << what;
    test::TransformTally fullbw;
    test::TransformTally lfe;
    int reused_loud_centre = 0;  // loud centre blocks that reuse an earlier block's exponents
    for (int f = 0; f < kFrames; ++f) {
      const auto uf = static_cast<std::size_t>(f);
      test::tally_transforms(coded.traces[uf], coded.reports[uf], in, f, fullbw, lfe);
      for (int b = 1; b < 6; ++b) {
        const test::LoudTransforms loud = test::loud_transforms(
            in[1], 1536L * f + 256L * b, false, static_cast<int>(coded.traces[uf].blocks[static_cast<std::size_t>(b)].streams[1].coefficients.size()));
        if (loud.own && coded.reports[uf].block[static_cast<std::size_t>(b)].expstr[1] == 0) ++reused_loud_centre;
      }
    }
    EXPECT_GT(reused_loud_centre, 0) << what;
    EXPECT_EQ(fullbw.silent, 0) << what << " (first silent at " << fullbw.first << ")";
    EXPECT_EQ(fullbw.unfilled, fullbw.dithered) << what;
    EXPECT_EQ(lfe.unfilled, 0) << what;
  }
}

// The plucked bass of 3/0 (hole_material kPluckedBass: a bass plucked every
// 0.3 s in the centre, decaying 20 dB in 25 ms, under music in L and R),
// 4 s, at rates from which 3/0 holds. Each case names a loud transform of
// the centre that decoded silent, and how:
//  - without coupling, the mend of a block's hole fitted the frame again at
//    a lower offset, which emptied another block of the centre that
//    carried its audio in a single mantissa under louder exponents, and the
//    frame kept the first hole. The mend goes on there: a D45 run and the
//    centre's own allocation, until neither block is empty.
//  - with coupling, the coupling channel had mantissas in the block, but
//    the centre's coordinates were near zero (its bass lies below the
//    coupling range), so it decoded them some 110 dB below its input, and
//    the hole rule took them for audio. It hears them through the
//    coordinates now, and the centre's own bins are mended.
// The transform gets exponents of its own, and no loud transform of the
// excerpt is heard as silence (60 dB or more below its input).
TEST(Ac3HoleMend, EveryLoudTransformOfAPluckedBassIsHeard) {
  enum class Kind { kEmptiedBlock, kCoordinatesNearZero };
  struct Case {
    bool coupling;
    std::int32_t kbps;
    int frame;
    int block;
    Kind kind;
  };
  const Case cases[] = {
      {false, 80, 66, 3, Kind::kEmptiedBlock},
      {false, 112, 38, 5, Kind::kEmptiedBlock},
      {true, 112, 19, 4, Kind::kCoordinatesNearZero},
      {true, 128, 94, 4, Kind::kCoordinatesNearZero},
  };
  constexpr int kSignalFrames = 125;
  constexpr int kCentre = 1;
  // One frame more, so that the last block's output is whole.
  const Pcm in = test::hole_material(test::HoleMaterial::kPluckedBass, 3, false, (kSignalFrames + 1) * 1536);
  for (const Case& k : cases) {
    EncoderConfig c;
    c.acmod = Acmod::k3_0;
    c.coupling = k.coupling;
    c.bitrate_kbps = k.kbps;
    const std::string what = std::string("3/0 ") + (k.coupling ? "with" : "without") + " coupling at " +
                             std::to_string(k.kbps) + " kbit/s, frame " + std::to_string(k.frame) + " block " +
                             std::to_string(k.block);
    const Coded coded = test::code_frames(c, in, kSignalFrames + 1, what);
    ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kSignalFrames + 1)) << what;
    Pcm out(3);
    FrameDecoder decoder{DecoderConfig{}};
    for (const auto& frame : coded.frames) {
      const auto pcm = decoder.decode_frame(std::as_bytes(std::span(frame)));
      ASSERT_TRUE(pcm.has_value()) << what;
      for (std::size_t ch = 0; ch < 3; ++ch) out[ch].insert(out[ch].end(), pcm->channels[ch].begin(), pcm->channels[ch].end());
    }
    const auto heard = [&](int f, int b, int ch) {
      const auto uf = static_cast<std::size_t>(f);
      const auto ub = static_cast<std::size_t>(b);
      const bool switched = (coded.reports[uf].block[ub].blksw >> ch & 1) != 0;
      const int end = static_cast<int>(coded.traces[uf].blocks[ub].streams[static_cast<std::size_t>(ch)].coefficients.size());
      return test::heard_transforms(in[static_cast<std::size_t>(ch)], out[static_cast<std::size_t>(ch)],
                                    1536L * f + 256L * b, switched, end);
    };
    const auto uf = static_cast<std::size_t>(k.frame);
    const auto ub = static_cast<std::size_t>(k.block);
    const verify::FrameTrace& trace = coded.traces[uf];
    const DecodeReport& report = coded.reports[uf];
    const test::HeardTransforms named = heard(k.frame, k.block, kCentre);
    ASSERT_FALSE(named.switched) << what;
    ASSERT_TRUE(named.loud(0)) << what;
    switch (k.kind) {
      case Kind::kEmptiedBlock: {
        // What this is about: another loud block of the centre in the frame
        // takes an earlier block's exponents and carries its audio in a
        // single mantissa, which a lower offset takes.
        int fragile = 0;
        for (int b = 0; b < 6; ++b) {
          const verify::StreamTrace& st = trace.blocks[static_cast<std::size_t>(b)].streams[kCentre];
          int mantissas = 0;
          for (std::size_t i = 0; i < st.baps.size(); ++i) mantissas += st.baps[i] != 0 && st.coefficients[i] != 0.0 ? 1 : 0;
          const bool reuses = report.block[static_cast<std::size_t>(b)].expstr[kCentre] == 0;
          if (b != k.block && reuses && mantissas == 1 && heard(k.frame, b, kCentre).loud(0)) ++fragile;
        }
        EXPECT_GT(fragile, 0) << what;
        break;
      }
      case Kind::kCoordinatesNearZero: {
        // What this is about: the coupling channel decodes mantissas in the
        // block, and the centre, coupled, decodes them 60 dB or more below
        // its input.
        const verify::StreamTrace& centre = trace.blocks[ub].streams[kCentre];
        const verify::StreamTrace& coupling = trace.blocks[ub].streams.back();
        ASSERT_EQ(report.block[ub].cplinu, 1) << what;
        ASSERT_GT(centre.coefficients.size(), centre.baps.size()) << what << ": the centre is coupled";
        int mantissas = 0;
        for (std::size_t i = centre.baps.size(); i < coupling.baps.size(); ++i) {
          mantissas += coupling.baps[i] != 0 && coupling.coefficients[i] != 0.0 ? 1 : 0;
        }
        double coupled = 0.0;
        for (std::size_t i = centre.baps.size(); i < centre.coefficients.size(); ++i) {
          coupled += centre.coefficients[i] * centre.coefficients[i];
        }
        EXPECT_GT(mantissas, 0) << what;
        EXPECT_LE(coupled, 1e-6 * named.in(0)) << what;
        break;
      }
    }
    // Mended where it is: the block has exponents of its own, and is heard.
    EXPECT_NE(report.block[ub].expstr[kCentre], 0) << what;
    EXPECT_FALSE(named.silent(0)) << what << ": decoded " << 10.0 * std::log10(named.out(0) / named.in(0))
                                  << " dB against its input";
    test::HeardTally all;
    for (int f = 0; f < kSignalFrames; ++f) {
      for (int b = 0; b < 6; ++b) {
        for (int ch = 0; ch < 3; ++ch) {
          test::tally_heard(heard(f, b, ch), "frame " + std::to_string(f) + " block " + std::to_string(b) + " channel " +
                                                 std::to_string(ch), all);
        }
      }
    }
    EXPECT_GT(all.loud, 0) << what;
    EXPECT_EQ(all.silent, 0) << what << " (first at " << all.first << ")";
  }
}

}  // namespace
}  // namespace ac3

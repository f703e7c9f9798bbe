// AC-3 holes mended in their own channel and block. A plucked bass in the
// centre of a 3/2+LFE frame decays under exponents reused from its louder
// blocks until its mantissas quantise to zero; the encoder gives the centre
// exponents of its own there, a finer strategy or its own allocation, and
// no other channel's exponents, strategies or bandwidth change for it. A
// hole in the LFE is its own allocation's to fill. A hole no mend fills
// still goes down the step-down ladder. Encoder and decoder traces agree
// field by field throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ac3_coded_frames.hpp"
#include "ac3_decoded_holes.hpp"
#include "allocation_counter.hpp"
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

}  // namespace
}  // namespace ac3

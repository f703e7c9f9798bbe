// AC-3 frames whose coding would leave a hole, a transform of loud input
// that decodes without audio: only those are coded otherwise (the LFE's own
// allocation raised, or the frame stepped down its ladder), the frames
// after them code as though they had not been, a switched block is judged
// per short transform, and dither fills a hole only up to 10 dB above its
// input. Two clicks in one switched block are held in test_two_clicks.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ac3_coded_frames.hpp"
#include "ac3_decoded_holes.hpp"
#include "allocation_counter.hpp"
#include "hole_material.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/transform.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

constexpr double kTwoPi = 6.283185307179586;
using Pcm = std::vector<std::vector<float>>;

using Coded = test::CodedFrames;

// A 50 Hz burst under a Hann envelope over samples 256 to 1279 of frame
// `frame` (blocks 1 to 4), at mean square `db` at its peak: the transforms
// of the frames before and after it never read it.
void add_lfe_burst(std::vector<float>& x, int frame, double db) {
  for (int n = 256; n < 1280; ++n) {
    const double envelope = 0.5 - 0.5 * std::cos(kTwoPi * (n - 256) / 1024.0);
    const double t = static_cast<double>(1536 * frame + n) / 48000.0;
    x[static_cast<std::size_t>(1536 * frame + n)] +=
        static_cast<float>(envelope * std::pow(10.0, db / 20.0) * std::sqrt(2.0) * std::sin(kTwoPi * 50.0 * t));
  }
}

// Each block's combined SNR offset of channel 0, from the decoder's trace.
int fullbw_offset(const verify::FrameTrace& t) { return t.blocks[0].streams[0].snr_offset; }

bool same_fullbw_exponents(const verify::FrameTrace& a, const verify::FrameTrace& b) {
  for (int blk = 0; blk < 6; ++blk) {
    for (int ch = 0; ch < a.fullbw_channels; ++ch) {
      if (a.blocks[static_cast<std::size_t>(blk)].streams[static_cast<std::size_t>(ch)].exponents !=
          b.blocks[static_cast<std::size_t>(blk)].streams[static_cast<std::size_t>(ch)].exponents) {
        return false;
      }
    }
  }
  return true;
}

// Two encoders given the same 3/2+LFE input but for frame kHoleFrame, where
// the LFE of input A carries a loud low burst that B's does not. The
// full-bandwidth channels and every other frame's input are the same, and
// no carried state reads the LFE, so every other frame must code alike: a
// frame coded otherwise for its hole leaves the next as its coding as
// decided would. The burst's level and the rate decide what fills it. With
// the code-set search, the set it keeps is carried from frame to frame too.
TEST(Ac3EncoderHoles, OnlyAFrameWithAHoleIsCodedOtherwise) {
  constexpr int kFrames = 8;
  constexpr int kHoleFrame = 4;
  enum class Fill { kStep, kLfeAllocation, kNothing };
  struct Case {
    const char* name;
    bool coupling;
    std::int32_t kbps;
    std::uint8_t search;  // bit_allocation_search
    double partial;       // the amplitude of each of the music's eight partials
    double burst_db;      // the LFE burst's mean square at its peak
    Fill fill;
  };
  const Case cases[] = {
      {"a hole a step down the ladder fills", true, 80, 0, 0.03, -46.0, Fill::kStep},
      {"a hole the LFE's own allocation fills", false, 64, 0, 0.03, -46.0, Fill::kLfeAllocation},
      {"a hole nothing fills", true, 32, 0, 0.03, -46.0, Fill::kNothing},
      // Quieter music, at which the search keeps code sets of its own.
      {"a hole nothing fills, code-set search by masking", true, 40, 2, 0.015, -36.0, Fill::kNothing},
  };
  for (const Case& k : cases) {
    EncoderConfig c;
    c.acmod = Acmod::k3_2;
    c.lfe = true;
    c.coupling = k.coupling;
    c.bitrate_kbps = k.kbps;
    c.bit_allocation_search = k.search;
    Pcm b(6, std::vector<float>(kFrames * 1536));
    for (std::size_t n = 0; n < b[0].size(); ++n) {
      const double t = static_cast<double>(n) / 48000.0;
      for (std::size_t ch = 0; ch < 5; ++ch) {
        double v = 0.0;
        for (double f : {220.0, 277.2, 329.6, 440.0, 660.0, 1320.0, 2640.0, 5280.0}) {
          v += k.partial * std::sin(kTwoPi * f * (1.0 + 0.01 * static_cast<double>(ch)) * t + static_cast<double>(ch));
        }
        b[ch][n] = static_cast<float>(v);
      }
      b[5][n] = static_cast<float>(std::pow(10.0, -62.0 / 20.0) * std::sqrt(2.0) * std::sin(kTwoPi * 50.0 * t));
    }
    Pcm a = b;
    add_lfe_burst(a[5], kHoleFrame, k.burst_db);
    const Coded ca = test::code_frames(c, a, kFrames);
    const Coded cb = test::code_frames(c, b, kFrames);
    ASSERT_EQ(ca.frames.size(), static_cast<std::size_t>(kFrames)) << k.name;
    ASSERT_EQ(cb.frames.size(), static_cast<std::size_t>(kFrames)) << k.name;
    for (int f = 0; f < kFrames; ++f) {
      if (f != kHoleFrame) {
        EXPECT_EQ(ca.frames[f], cb.frames[f]) << k.name << ", frame " << f;
      }
    }
    if (k.search != 0) {
      // The search is in play: it keeps a code set other than the first in
      // some frame, so B codes otherwise than without it.
      EncoderConfig plain = c;
      plain.bit_allocation_search = 0;
      EXPECT_NE(test::code_frames(plain, b, kFrames).frames, cb.frames) << k.name;
    }
    const auto h = static_cast<std::size_t>(kHoleFrame);
    test::TransformTally fullbw;
    test::TransformTally kept;
    test::tally_transforms(ca.traces[h], ca.reports[h], a, kHoleFrame, fullbw, kept);
    EXPECT_GT(kept.loud, 0) << k.name;
    if (k.fill != Fill::kNothing) {
      EXPECT_EQ(fullbw.unfilled, 0) << k.name;
    }
    switch (k.fill) {
      case Fill::kStep:
        // A step down the ladder frees bits for every channel; the LFE's own
        // allocation only takes bits from the others.
        EXPECT_EQ(kept.unfilled, 0) << k.name;
        EXPECT_GT(fullbw_offset(ca.traces[h]), fullbw_offset(cb.traces[h])) << k.name;
        break;
      case Fill::kLfeAllocation:
        EXPECT_EQ(kept.unfilled, 0) << k.name;
        EXPECT_TRUE(same_fullbw_exponents(ca.traces[h], cb.traces[h])) << k.name;
        EXPECT_LE(fullbw_offset(ca.traces[h]), fullbw_offset(cb.traces[h])) << k.name;
        EXPECT_GT(ca.traces[h].blocks[0].streams[5].snr_offset - fullbw_offset(ca.traces[h]),
                  cb.traces[h].blocks[0].streams[5].snr_offset - fullbw_offset(cb.traces[h]))
            << k.name;
        break;
      case Fill::kNothing:
        // No coding is better than the frame as decided, which it keeps:
        // the full-bandwidth channels code as without the burst.
        EXPECT_GT(kept.unfilled, 0) << k.name;
        EXPECT_TRUE(same_fullbw_exponents(ca.traces[h], cb.traces[h])) << k.name;
        break;
    }
  }
}

// 3/2+LFE at rates users pick: broadband music in L, R, Ls and Rs, and a
// bass plucked in the centre, whose decaying blocks can leave holes under
// the exponents of the pluck. A frame-wide rung that filled them would
// take the music channels' bandwidth or exponent resolution, which the
// perceptual score judges worse than the hole: L, R, Ls and Rs code
// every frame with the exponents (so also the bandwidth and strategies)
// they have beside a silent centre. Judging the rungs allocates nothing.
TEST(Ac3EncoderHoles, AHoleInTheCentreCostsTheOtherChannelsNothing) {
  constexpr int kFrames = 40;
  for (const std::int32_t kbps : {192, 256}) {
    EncoderConfig c;
    c.acmod = Acmod::k3_2;
    c.lfe = true;
    c.bitrate_kbps = kbps;
    const Pcm plucked = test::hole_material(test::HoleMaterial::kPluckedBass, 6, true, kFrames * 1536);
    Pcm silent = plucked;
    std::fill(silent[1].begin(), silent[1].end(), 0.0f);
    const Coded a = test::code_frames(c, plucked, kFrames);
    const Coded b = test::code_frames(c, silent, kFrames);
    ASSERT_EQ(a.frames.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(b.frames.size(), static_cast<std::size_t>(kFrames));
    int changed = 0;  // channel blocks
    std::string first;
    for (std::size_t f = 0; f < a.traces.size(); ++f) {
      for (std::size_t blk = 0; blk < 6; ++blk) {
        for (std::size_t ch : {0u, 2u, 3u, 4u}) {
          const bool same = a.traces[f].blocks[blk].streams[ch].exponents == b.traces[f].blocks[blk].streams[ch].exponents;
          if (!same && changed++ == 0) first = "frame " + std::to_string(f) + " channel " + std::to_string(ch);
        }
      }
    }
    EXPECT_EQ(changed, 0) << kbps << " kbit/s, first at " << first;
    // Judging the rungs allocates nothing: each frame only its bytes.
    FrameEncoder enc(c);
    for (int f = 0; f < kFrames; ++f) {
      std::vector<std::span<const float>> spans;
      for (const auto& x : plucked) spans.push_back(std::span(x).subspan(static_cast<std::size_t>(f) * 1536, 1536));
      const std::uint64_t before = test::allocations();
      ASSERT_TRUE(enc.encode_frame(spans).has_value());
      EXPECT_EQ(test::allocations() - before, 1u) << kbps << " kbit/s, frame " << f;
    }
  }
}

// The energy the decoders' dither gives a zero-pointer bin at exponent e.
double dither_energy(int e) { return std::ldexp(0.16663, -2 * std::min(e, 24)); }

// 1/0 at 32 kbit/s: loud noise in the first half of every frame, then a
// quiet floor and a click in block 4's own half, which switches block 4. The
// click is loud by a few decibels only, and the noise takes the frame's
// bits: in every frame the click's short transform (the odd bins) has no
// pointer above 0, and the dither fills it, within ten decibels of the
// input (the whole block's zero-pointer bins judged together). No loud
// transform decodes to zeros.
TEST(Ac3EncoderHoles, ClickInTheSecondShortTransformOfASwitchedBlock) {
  constexpr int kFrames = 6;
  Pcm in(1, std::vector<float>(kFrames * 1536));
  std::uint32_t x = 99;
  const auto white = [&] {
    x = x * 1664525u + 1013904223u;
    return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
  };
  for (int f = 0; f < kFrames; ++f) {
    for (int n = 0; n < 1536; ++n) {
      double v = n < 768 ? 0.7 * white() : 0.0003 * white();
      if (n >= 1100 && n < 1124) v += 0.1 * std::exp(-(n - 1100) / 6.0) * (n % 2 == 0 ? -1.0 : 1.0);
      in[0][static_cast<std::size_t>(f * 1536 + n)] = static_cast<float>(v);
    }
  }
  EncoderConfig c;
  c.acmod = Acmod::k1_0;
  c.bitrate_kbps = 32;
  const Coded coded = test::code_frames(c, in, kFrames);
  ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kFrames));
  test::TransformTally fullbw;
  test::TransformTally lfe;
  for (int f = 0; f < kFrames; ++f) {
    const std::string at = "frame " + std::to_string(f);
    const DecodeReport::Block& block = coded.reports[static_cast<std::size_t>(f)].block[4];
    const verify::StreamTrace& s = coded.traces[static_cast<std::size_t>(f)].blocks[4].streams[0];
    // What this is about: a switched block whose second short transform,
    // loud, has no mantissa, and which the decoders dither.
    ASSERT_EQ(block.blksw & 1, 1) << at;
    ASSERT_TRUE(test::loud_transforms(in[0], 1536L * f + 1024, true, static_cast<int>(s.coefficients.size())).own) << at;
    int pointers = 0;
    int decoded = 0;
    for (std::size_t k = 1; k < s.baps.size(); k += 2) {
      pointers += s.baps[k] != 0 ? 1 : 0;
      decoded += s.coefficients[k] != 0.0 ? 1 : 0;
    }
    EXPECT_EQ(pointers, 0) << at;
    EXPECT_EQ(block.dithflag & 1, 1) << at;
    EXPECT_GT(decoded, 0) << at;
    const auto input = test::input_coefficients(in[0], 1536L * f + 1024, true);
    double signal = 0.0;
    double dither = 0.0;
    for (std::size_t k = 0; k < s.baps.size(); ++k) {
      if (s.baps[k] != 0) continue;
      signal += input[k] * input[k];
      dither += dither_energy(s.exponents[k]);
    }
    EXPECT_LE(dither, 10.0 * signal * 1.01) << at;
    test::tally_transforms(coded.traces[static_cast<std::size_t>(f)], coded.reports[static_cast<std::size_t>(f)], in, f,
                           fullbw, lfe);
  }
  EXPECT_EQ(fullbw.silent, 0) << "first at " << fullbw.first;
}

// Castanet-like bursts at low rates, without coupling, so that the coded
// coefficients are the input's: the decoders' dither never puts more than
// 10 dB above the input's energy into a block's zero-pointer bins, and a
// loud transform is left decoding to zeros only where it would have. Each
// case leaves holes of both kinds: three channels at 32 kbit/s, five at 40
// (three at 48 leave none that the dither may fill).
TEST(Ac3EncoderHoles, DitherStaysWithinTenDecibelsOfTheInput) {
  constexpr int kFrames = 12;
  struct Case {
    Acmod acmod;
    std::int32_t kbps;
  };
  for (const Case k : {Case{Acmod::k3_0, 32}, Case{Acmod::k3_2, 40}}) {
    const int channels = fullbw_channel_count(k.acmod);
    Pcm in(static_cast<std::size_t>(channels), std::vector<float>(kFrames * 1536));
    for (int ch = 0; ch < channels; ++ch) {
      std::uint32_t x = 777u + 31u * static_cast<std::uint32_t>(ch);
      const auto white = [&] {
        x = x * 1664525u + 1013904223u;
        return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
      };
      long next = 300 + 211 * ch;
      long burst = -100000;
      for (long n = 0; n < kFrames * 1536; ++n) {
        if (n >= next) {
          burst = n;
          next = n + 2500 + static_cast<long>(2500.0 * (0.5 + 0.5 * white()));
        }
        const long since = n - burst;
        const double v = (since < 1500 ? 0.6 * std::exp(-static_cast<double>(since) / 150.0) : 0.0) * white() + 0.002 * white();
        in[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(v);
      }
    }
    EncoderConfig c;
    c.acmod = k.acmod;
    c.bitrate_kbps = k.kbps;
    const Coded coded = test::code_frames(c, in, kFrames);
    ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kFrames));
    int dithered_holes = 0;
    int left = 0;
    for (int f = 0; f < kFrames; ++f) {
      const verify::FrameTrace& trace = coded.traces[static_cast<std::size_t>(f)];
      const DecodeReport& report = coded.reports[static_cast<std::size_t>(f)];
      for (int b = 0; b < 6; ++b) {
        for (int ch = 0; ch < channels; ++ch) {
          const std::string where = std::to_string(channels) + " channels at " + std::to_string(k.kbps) +
                                    " kbit/s, frame " + std::to_string(f) + " block " + std::to_string(b) +
                                    " channel " + std::to_string(ch);
          const verify::StreamTrace& s = trace.blocks[static_cast<std::size_t>(b)].streams[static_cast<std::size_t>(ch)];
          const bool switched = (report.block[static_cast<std::size_t>(b)].blksw >> ch) & 1;
          const bool dithered = (report.block[static_cast<std::size_t>(b)].dithflag >> ch) & 1;
          const auto input = test::input_coefficients(in[static_cast<std::size_t>(ch)], 1536L * f + 256L * b, switched);
          double signal = 0.0;
          double dither = 0.0;
          for (std::size_t i = 0; i < s.baps.size(); ++i) {
            if (s.baps[i] != 0) continue;
            signal += input[i] * input[i];
            dither += dither_energy(s.exponents[i]);
          }
          if (dithered) {
            EXPECT_LE(dither, 10.0 * signal * 1.01) << where;
            if (signal < dither) ++dithered_holes;
            continue;
          }
          // A loud transform that decodes to zeros is one the dither would
          // have filled too loud.
          const long own = 1536L * f + 256L * b;
          const test::LoudTransforms heard =
              test::loud_transforms(in[static_cast<std::size_t>(ch)], own, switched, static_cast<int>(s.coefficients.size()));
          for (int part = 0; part < (switched ? 2 : 1); ++part) {
            const bool loud = part == 0 ? heard.before : heard.own;
            bool zero = true;
            for (std::size_t i = switched ? static_cast<std::size_t>(part) : 0; i < s.coefficients.size(); i += switched ? 2 : 1) {
              zero = zero && s.coefficients[i] == 0.0;
            }
            if (!loud || !zero) continue;
            ++left;
            EXPECT_TRUE(dither == 0.0 || dither > 10.0 * signal * 0.99) << where;
          }
        }
      }
    }
    // What this is about, in each case: holes dithered, and holes left.
    const std::string what = std::to_string(channels) + " channels at " + std::to_string(k.kbps) + " kbit/s";
    EXPECT_GT(dithered_holes, 0) << what;
    EXPECT_GT(left, 0) << what;
  }
}

// A bass plucked in the centre of a 5.1 mix under music in the others, with
// coupling: the centre is coupled with coordinates near zero (its audio lies
// below the coupling range), and a decaying block whose few mantissas
// quantise to zero decodes nothing but dither. The input those mantissas
// lose is what the dither stands in for: every such loud block is dithered
// where the dither the decoders add is within 10 dB of the block's input,
// and is left as it is only where the dither would be well above it.
TEST(Ac3EncoderHoles, ACoupledCentreWithoutMantissasIsDitheredAsItDecodes) {
  constexpr int kFrames = 40;
  constexpr int kCentre = 1;
  struct Case {
    const char* name;
    Acmod acmod;
    bool lfe;
  };
  for (const Case k : {Case{"3/2 + LFE", Acmod::k3_2, true}, Case{"3/0", Acmod::k3_0, false}}) {
    const int channels = fullbw_channel_count(k.acmod) + (k.lfe ? 1 : 0);
    const Pcm in = test::hole_material(test::HoleMaterial::kPluckedBass, channels, k.lfe, kFrames * 1536);
    for (const std::int32_t kbps : {48, 64, 80}) {
      EncoderConfig c;
      c.acmod = k.acmod;
      c.lfe = k.lfe;
      c.coupling = true;
      c.bitrate_kbps = kbps;
      const std::string what = std::string(k.name) + " at " + std::to_string(kbps) + " kbit/s";
      const Coded coded = test::code_frames(c, in, kFrames, what);
      ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kFrames)) << what;
      int dithered = 0;
      for (int f = 0; f < kFrames; ++f) {
        const verify::FrameTrace& trace = coded.traces[static_cast<std::size_t>(f)];
        const DecodeReport& report = coded.reports[static_cast<std::size_t>(f)];
        for (int b = 0; b < 6; ++b) {
          const std::string where = what + ", frame " + std::to_string(f) + " block " + std::to_string(b);
          const auto& streams = trace.blocks[static_cast<std::size_t>(b)].streams;
          const verify::StreamTrace& s = streams[kCentre];
          const verify::StreamTrace* coupling = static_cast<int>(streams.size()) > channels ? &streams.back() : nullptr;
          // A coupled centre decodes on past its own bins, through the
          // coupling range.
          const std::size_t end = s.coefficients.size();
          if (coupling == nullptr || end <= s.baps.size()) continue;
          const bool switched = (report.block[static_cast<std::size_t>(b)].blksw >> kCentre) & 1;
          const long own = 1536L * f + 256L * b;
          const test::LoudTransforms loud = test::loud_transforms(in[kCentre], own, switched, static_cast<int>(end));
          if (!loud.before && !loud.own) continue;
          bool mantissa = false;
          for (std::size_t i = 0; i < end; ++i) {
            const int pointer = i < s.baps.size() ? s.baps[i] : i < coupling->baps.size() ? coupling->baps[i] : 0;
            mantissa = mantissa || (pointer > 0 && s.coefficients[i] != 0.0);
          }
          if (mantissa) continue;
          // The block decodes no mantissa: what it decodes is the dither in
          // its own zero-pointer bins (the coupling channel's, through
          // coordinates near zero, adds next to nothing), against all that
          // its input puts into its bins.
          const auto input = test::input_coefficients(in[kCentre], own, switched);
          double signal = 0.0;
          for (std::size_t i = 0; i < end; ++i) signal += input[i] * input[i];
          double dither = 0.0;
          for (std::size_t i = 0; i < s.baps.size(); ++i) {
            if (s.baps[i] == 0) dither += dither_energy(s.exponents[i]);
          }
          if ((report.block[static_cast<std::size_t>(b)].dithflag >> kCentre) & 1) {
            ++dithered;
            EXPECT_LE(dither, 10.0 * signal * 1.05) << where;
          } else {
            EXPECT_GT(dither, 10.0 * signal * 0.5) << where << ": left silent, its dither "
                                                   << 10.0 * std::log10(dither / signal) << " dB against its input";
          }
        }
      }
      // What this is about: such blocks, dithered.
      EXPECT_GT(dithered, 0) << what;
    }
  }
}

}  // namespace
}  // namespace ac3

// Loud input at low rates: where the step-down ladder can carry audio, no
// frame goes without mantissas, no channel block of loud steady input
// decodes as silence, and no loud channel block left without a mantissa
// goes undithered, in either encoder; the encoder's and the decoder's
// traces stay equal field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ac3_decoded_holes.hpp"
#include "eac3_holes.hpp"
#include "hole_material.hpp"
#include "pink_filter.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kFrames = 24;

enum class Signal { kPink, kWhite, kBursts, kMix };

const char* name(Signal s) {
  switch (s) {
    case Signal::kPink: return "pink noise";
    case Signal::kWhite: return "white noise";
    case Signal::kBursts: return "bursts";
    case Signal::kMix: return "5.1 mix";
  }
  return "";
}

// `samples` samples of each of `channels` channels, the LFE (if any) last:
// pink noise at about -12 dBFS, white noise at -25 dBFS, castanet-like
// bursts over a quiet floor, or a mix of chords, a voice-like buzz, ambience
// and a quiet low tone in the LFE (-33 dBFS).
std::vector<std::vector<float>> make_signal(Signal kind, int channels, bool lfe, int samples) {
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
  for (int ch = 0; ch < channels; ++ch) {
    const bool is_lfe = lfe && ch == channels - 1;
    std::uint32_t x = 12345u + 7919u * static_cast<std::uint32_t>(ch);
    const auto white = [&] {
      x = x * 1664525u + 1013904223u;
      return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    test::PinkFilter pink;
    long next = 500 + 131 * ch;
    long burst = -100000;
    for (int n = 0; n < samples; ++n) {
      const double t = n / 48000.0;
      double v = 0.0;
      switch (kind) {
        case Signal::kPink: v = 0.06 * pink(white()); break;
        case Signal::kWhite: v = 0.1 * white(); break;
        case Signal::kBursts: {
          if (n >= next) {
            burst = n;
            next = n + 4000 + static_cast<long>(3000.0 * (0.5 + 0.5 * white()));
          }
          const long since = n - burst;
          v = (since < 1500 ? 0.6 * std::exp(-since / 200.0) : 0.0) * white() + 0.003 * white();
          break;
        }
        case Signal::kMix: {
          if (is_lfe) {
            v = 0.03 * std::sin(kTwoPi * 55.0 * t);
          } else if (ch == 1) {  // centre: a buzz through a syllable envelope
            const double env = 0.5 + 0.5 * std::sin(kTwoPi * 3.0 * t);
            v = 0.15 * env * std::sin(kTwoPi * 140.0 * t) * std::sin(kTwoPi * 700.0 * t) + 0.01 * white();
          } else if (ch >= 3) {  // surrounds: ambience
            v = 0.02 * pink(white());
          } else {
            for (double f : {220.0, 277.2, 329.6, 440.0}) v += 0.06 * std::sin(kTwoPi * f * (1.0 + 0.003 * ch) * t);
            v += 0.01 * pink(white());
          }
          break;
        }
      }
      out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(v);
    }
  }
  return out;
}

// What a stream of decoded frames shows: frames of audible input without
// any mantissa, and full-bandwidth channel blocks of audible input (above
// -50 dBFS) decoded more than 30 dB below it. The LFE has no dither to fill
// its holes: it codes what the rate control gives it. The decoded block
// lags the input by the transform's 256 samples.
struct Holes {
  int empty_frames = 0;
  int undithered = 0;  // loud channel blocks without a mantissa and without dither
  int silent_blocks = 0;
  int loud_blocks = 0;
  std::string where;
};

void count_blocks(const std::vector<std::vector<float>>& in, const std::vector<std::vector<float>>& out, int frame,
                  int samples, int fullbw, Holes& h) {
  for (std::size_t ch = 0; ch < static_cast<std::size_t>(fullbw); ++ch) {
    for (int b = 0; b < samples / 256; ++b) {
      double input = 0.0;
      double decoded = 0.0;
      for (int n = b * 256; n < b * 256 + 256; ++n) {
        const double x = in[ch][static_cast<std::size_t>(frame * samples + n - 256)];
        const double y = out[ch][static_cast<std::size_t>(n)];
        input += x * x;
        decoded += y * y;
      }
      if (input < 256 * 1e-5) continue;
      ++h.loud_blocks;
      if (decoded < 1e-3 * input) {
        ++h.silent_blocks;
        if (h.where.empty()) h.where = "frame " + std::to_string(frame) + " channel " + std::to_string(ch) + " block " + std::to_string(b);
      }
    }
  }
}

// Whether the input of a frame's samples is audible.
bool audible(const std::vector<std::vector<float>>& in, int frame, int samples) {
  double sum = 0.0;
  for (const auto& x : in) {
    for (int n = 0; n < samples; ++n) sum += static_cast<double>(x[static_cast<std::size_t>(frame * samples + n)]) * x[static_cast<std::size_t>(frame * samples + n)];
  }
  return sum >= 1e-5 * samples * static_cast<double>(in.size());
}

template <class Streams>
bool any_mantissa(const Streams& blocks) {
  for (const auto& block : blocks) {
    for (const auto& stream : block.streams) {
      for (std::uint8_t bap : stream.baps) {
        if (bap != 0) return true;
      }
    }
  }
  return false;
}

// Counts the full-bandwidth channel blocks of a decoded frame that have no
// mantissa (nor, when the block has a coupling channel, one of its) while
// their input is audible, and that the decoder was not told to dither.
template <class Blocks>
void count_undithered(const Blocks& blocks, const DecodeReport& report, const std::vector<std::vector<float>>& in,
                      int frame, int samples, int fullbw, int channels, Holes& h) {
  const auto empty = [](const auto& stream) {
    for (std::uint8_t bap : stream.baps) {
      if (bap != 0) return false;
    }
    return true;
  };
  for (int b = 0; b < samples / 256; ++b) {
    const auto& streams = blocks[static_cast<std::size_t>(b)].streams;
    // The coupling channel's record follows those of the channels.
    const bool coupling_empty = static_cast<int>(streams.size()) <= channels || empty(streams.back());
    for (int ch = 0; ch < fullbw; ++ch) {
      if (!empty(streams[static_cast<std::size_t>(ch)]) || !coupling_empty) continue;
      double input = 0.0;
      for (int n = b * 256; n < b * 256 + 256; ++n) {
        const double x = in[static_cast<std::size_t>(ch)][static_cast<std::size_t>(frame * samples + n)];
        input += x * x;
      }
      const bool dithered = (report.block[static_cast<std::size_t>(b)].dithflag >> ch) & 1;
      if (input >= 256 * 1e-5 && !dithered) ++h.undithered;
    }
  }
}

// Steady input has no block that may decode silent; transients have blocks
// whose few mantissas quantise to zero.
bool steady(Signal kind) { return kind != Signal::kBursts; }

// An AC-3 case, coded from every signal; with `loud_lfe` the LFE carries
// 45 and 90 Hz at -8 dBFS instead. `lfe_share` is the most loud LFE blocks
// that may decode silent, in percent, for steady signals.
struct Ac3Case {
  const char* layout;
  Acmod acmod;
  bool lfe;
  bool coupling;
  std::int32_t kbps;
  std::uint8_t search = 0;  // bit_allocation_search
  bool loud_lfe = false;
  int lfe_share = 1;
};

// A full-bandwidth transform of loud steady input never decodes to exact
// zeros: it carries a mantissa, or dither where its mantissas leave it empty.
// (A transient's transform may stay empty where dither would put noise more
// than 10 dB above its input; Ac3EncoderHoles checks that bound.) Loud LFE
// blocks, which cannot be dithered, carry a mantissa in every frame, and
// all but `lfe_share` of them. No loud full-bandwidth block of steady input
// decodes more than 30 dB below it, as in E-AC-3. The traces agree field by
// field, and blocks 0 and 1 end within the part of the frame crc1 covers.
TEST(LoudInputCoding, Ac3CodesEveryLoudBlock) {
  const Ac3Case cases[] = {
      {"2/0", Acmod::k2_0, false, true, 32},
      {"2/0", Acmod::k2_0, false, true, 40},
      {"3/2+LFE", Acmod::k3_2, true, true, 96},
      {"3/2+LFE", Acmod::k3_2, true, true, 112},
      {"2/2+LFE", Acmod::k2_2, true, true, 96},
      {"3/2+LFE", Acmod::k3_2, true, false, 96},
      {"1/0", Acmod::k1_0, false, false, 32},
      // The code-set searches.
      {"2/0", Acmod::k2_0, false, false, 96, 1},
      {"3/2+LFE", Acmod::k3_2, true, true, 192, 1},
      {"3/2+LFE", Acmod::k3_2, true, true, 192, 2},
      {"2/2+LFE", Acmod::k2_2, true, false, 128, 2},
      {"3/2+LFE", Acmod::k3_2, true, true, 96, 1, true},
      {"3/2+LFE", Acmod::k3_2, true, true, 96, 2, true},
      // A loud LFE. At the lowest rates, where the only codings that fit
      // share one exponent set over the frame, the LFE blocks much quieter
      // than the frame's loudest keep no mantissa under any allocation of
      // their own (up to 10 % of them here).
      {"3/2+LFE", Acmod::k3_2, true, true, 48, 0, true, 15},
      {"3/2+LFE", Acmod::k3_2, true, true, 56, 0, true},
      {"3/2+LFE", Acmod::k3_2, true, true, 96, 0, true},
      {"2/2+LFE", Acmod::k2_2, true, false, 40, 0, true, 15},
      {"3/1+LFE", Acmod::k3_1, true, false, 40, 0, true, 15},
  };
  for (const Ac3Case& k : cases) {
    for (Signal kind : {Signal::kPink, Signal::kWhite, Signal::kBursts, Signal::kMix}) {
      EncoderConfig c;
      c.acmod = k.acmod;
      c.lfe = k.lfe;
      c.coupling = k.coupling;
      c.bitrate_kbps = k.kbps;
      c.bit_allocation_search = k.search;
      verify::FrameTrace enc_trace;
      verify::FrameTrace dec_trace;
      DecodeReport report;
      c.trace = &enc_trace;
      FrameEncoder encoder(c);
      DecoderConfig dc;
      dc.trace = &dec_trace;
      dc.report = &report;
      FrameDecoder decoder(dc);
      const int channels = encoder.channel_count();
      const std::string what = std::string("AC-3 ") + k.layout + (k.coupling ? " with coupling" : "") + " at " +
                               std::to_string(k.kbps) + " kbit/s" +
                               (k.search != 0 ? ", code-set search " + std::to_string(k.search) : "") + ", " +
                               name(kind) + (k.loud_lfe ? ", loud LFE" : "");
      auto in = make_signal(kind, channels, k.lfe, kFrames * 1536);
      if (k.loud_lfe) {
        for (std::size_t n = 0; n < in.back().size(); ++n) {
          const double t = static_cast<double>(n) / 48000.0;
          in.back()[n] = static_cast<float>(0.2 * std::sin(kTwoPi * 45.0 * t) + 0.2 * std::sin(kTwoPi * 90.0 * t));
        }
      }
      int empty_frames = 0;
      int silent_lfe_frames = 0;
      test::TransformTally fullbw;
      test::TransformTally lfe;
      Holes blocks;
      for (int frame = 0; frame < kFrames; ++frame) {
        std::vector<std::span<const float>> spans;
        for (const auto& x : in) spans.push_back(std::span(x).subspan(static_cast<std::size_t>(frame) * 1536, 1536));
        const auto coded = encoder.encode_frame(spans);
        ASSERT_TRUE(coded.has_value()) << what << ", frame " << frame;
        const auto decoded = decoder.decode_frame(std::as_bytes(std::span(*coded)));
        ASSERT_TRUE(decoded.has_value()) << what << ", frame " << frame;
        const auto rows = verify::compare(enc_trace, dec_trace, static_cast<std::size_t>(frame));
        EXPECT_TRUE(rows.empty()) << what << ", frame " << frame << ":\n"
                                  << verify::report(rows, dec_trace.fullbw_channels, dec_trace.channels);
        const std::uint64_t words = coded->size() / 2;
        EXPECT_LE(dec_trace.blocks[2].bit_offset, 16 * (words / 2 + words / 8)) << what << ", frame " << frame;
        if (audible(in, frame, 1536) && !any_mantissa(dec_trace.blocks)) ++empty_frames;
        test::TransformTally frame_lfe;
        test::tally_transforms(dec_trace, report, in, frame, fullbw, frame_lfe);
        if (frame_lfe.loud > 0 && frame_lfe.silent == frame_lfe.loud) ++silent_lfe_frames;
        lfe.loud += frame_lfe.loud;
        lfe.silent += frame_lfe.silent;
        if (frame > 0) count_blocks(in, decoded->channels, frame, 1536, fullbw_channel_count(k.acmod), blocks);
      }
      EXPECT_EQ(empty_frames, 0) << what;
      // (The bursts reach the LFE as full-band noise: loud as input, their
      // share in the LFE's seven bins is far below it.)
      if (steady(kind)) {
        EXPECT_EQ(silent_lfe_frames, 0) << what;
        EXPECT_EQ(fullbw.silent, 0) << what << " (of " << fullbw.loud << " loud transforms; first at " << fullbw.first << ")";
        EXPECT_LE(100 * lfe.silent, k.lfe_share * lfe.loud) << what << ": " << lfe.silent << " of " << lfe.loud;
        EXPECT_EQ(blocks.silent_blocks, 0) << what << " (of " << blocks.loud_blocks << " loud blocks; first at "
                                           << blocks.where << ")";
      }
    }
  }
}

// E-AC-3: every loud transform of every channel, the LFE included, is read
// back from the decoder (eac3_holes.hpp). A full-bandwidth transform
// without audio is a hole; the encoder steps such frames down, and dithers
// what no rung carries unless the dither would be more than 10 dB above the
// input there. The LFE has no dither: its own SNR offset or fast-gain code
// gives a loud LFE block a mantissa where the frame can carry one.
struct Eac3Case {
  const char* layout;
  Acmod acmod;
  bool lfe;
  int numblkscod;
  const char* tools;
  std::function<void(eac3::FrameConfig&)> set_tools;
  std::uint32_t kbps;
};

const auto kNoTools = [](eac3::FrameConfig&) {};
const auto kAutoTools = [](eac3::FrameConfig& c) { c.auto_tools = true; };

struct Eac3Run {
  test::Eac3Holes holes;
  Holes blocks;                // frames without mantissas, loud blocks decoded 30 dB below their input
  std::vector<float> decoded;  // the first channel, as decoded (256 samples behind the input)
};

Eac3Run run_eac3(const Eac3Case& k, const std::vector<std::vector<float>>& in, const std::string& what) {
  eac3::FrameConfig c;
  c.acmod = k.acmod;
  c.lfe = k.lfe;
  c.numblkscod = k.numblkscod;
  c.bitrate_kbps = k.kbps;
  k.set_tools(c);
  verify::Eac3SubstreamTrace encoded;
  verify::Eac3AccessUnitTrace decoded;
  DecodeReport report;
  c.trace = &encoded;
  eac3::FrameEncoder encoder(c);
  DecoderConfig dc;
  dc.eac3_trace = &decoded;
  dc.report = &report;
  Eac3Decoder decoder(dc);
  const int samples = encoder.samples_per_frame();
  const int frames = static_cast<int>(in.front().size()) / samples;
  Eac3Run r;
  for (int frame = 0; frame < frames; ++frame) {
    std::vector<std::span<const float>> spans;
    for (const auto& x : in) {
      spans.push_back(std::span(x).subspan(static_cast<std::size_t>(frame) * static_cast<std::size_t>(samples),
                                           static_cast<std::size_t>(samples)));
    }
    const auto coded = encoder.encode_frame(spans, {});
    EXPECT_TRUE(coded.has_value()) << what << ", frame " << frame;
    if (!coded) return r;
    const auto result = decoder.decode_substream(std::as_bytes(std::span(*coded)));
    EXPECT_TRUE(result && result->has_value()) << what << ", frame " << frame;
    if (!result || !result->has_value()) return r;
    const auto& substream = decoded.substreams().back();
    const auto rows = verify::compare(encoded, substream, static_cast<std::size_t>(frame), 0);
    EXPECT_TRUE(rows.empty()) << what << ", frame " << frame << ":\n" << verify::report(rows, decoded);
    if (audible(in, frame, samples) && !any_mantissa(substream.blocks)) ++r.blocks.empty_frames;
    test::count_eac3_holes(eac3::detail::EncoderAccess::of(encoder), substream, report, in,
                           static_cast<long>(frame) * samples, frame, r.holes);
    const auto& first = (**result).channels.front();
    r.decoded.insert(r.decoded.end(), first.begin(), first.end());
    if (frame * samples >= 1536) {
      count_blocks(in, (**result).channels, frame, samples, fullbw_channel_count(k.acmod), r.blocks);
    }
  }
  return r;
}

std::string describe(const test::Eac3Holes& h) {
  return std::to_string(h.holes) + " holes in " + std::to_string(h.loud) + " loud transforms, " +
         std::to_string(h.silent) + " silent that dither fills, " + std::to_string(h.refused) +
         " left silent under louder exponents, " + std::to_string(h.loud_dither) + " dithered too loud; " +
         std::to_string(h.lfe_silent) + " silent of " + std::to_string(h.lfe_loud) + " loud LFE blocks" +
         (h.first.empty() ? "" : "; first at " + h.first);
}

TEST(LoudInputCoding, Eac3CodesEveryLoudBlock) {
  const auto spx = [](eac3::FrameConfig& c) { c.spx = true; };
  const auto coupling = [](eac3::FrameConfig& c) { c.coupling = true; };
  const Eac3Case cases[] = {
      {"2/0", Acmod::k2_0, false, 3, "auto tools", kAutoTools, 32},
      {"2/0", Acmod::k2_0, false, 1, "auto tools", kAutoTools, 64},
      {"2/0", Acmod::k2_0, false, 1, "spectral extension", spx, 64},
      {"3/2+LFE", Acmod::k3_2, true, 2, "auto tools", kAutoTools, 112},
      {"3/2+LFE", Acmod::k3_2, true, 3, "coupling", coupling, 96},
      {"1/0", Acmod::k1_0, false, 1, "no tools", kNoTools, 48},
  };
  for (const Eac3Case& k : cases) {
    for (Signal kind : {Signal::kPink, Signal::kWhite, Signal::kBursts, Signal::kMix}) {
      const int channels = fullbw_channel_count(k.acmod) + (k.lfe ? 1 : 0);
      const std::string what = std::string("E-AC-3 ") + k.layout + ", " + std::to_string(k.numblkscod == 3 ? 6 : k.numblkscod + 1) +
                               " blocks, " + k.tools + " at " + std::to_string(k.kbps) + " kbit/s, " + name(kind);
      const Eac3Run r = run_eac3(k, make_signal(kind, channels, k.lfe, kFrames * 1536), what);
      EXPECT_EQ(r.blocks.empty_frames, 0) << what;
      EXPECT_EQ(r.holes.silent, 0) << what << ": " << describe(r.holes);
      EXPECT_EQ(r.holes.loud_dither, 0) << what << ": " << describe(r.holes);
      EXPECT_EQ(r.holes.lfe_silent, 0) << what << ": " << describe(r.holes);
      if (steady(kind)) {
        EXPECT_EQ(r.blocks.silent_blocks, 0) << what << " (of " << r.blocks.loud_blocks << " loud blocks; first at "
                                             << r.blocks.where << ")";
      }
    }
  }
}

// The holes a second look at low rates found: the hybrid transform's
// channels of six-block frames decoding loud blocks as zeros (speech, a
// film mix), a quiet block among loud ones whose few mantissas all quantise
// to zero, a click in the second short transform of a switched block, and
// a loud LFE left without a mantissa.
TEST(LoudInputCoding, Eac3LeavesNoHoleARungOrDitherCanFill) {
  using test::HoleMaterial;
  struct Case {
    Eac3Case coding;
    HoleMaterial material;
    const char* name;
  };
  const Case cases[] = {
      {{"2/0", Acmod::k2_0, false, 3, "auto tools", kAutoTools, 32}, HoleMaterial::kSpeech, "speech"},
      {{"3/0", Acmod::k3_0, false, 3, "auto tools", kAutoTools, 48}, HoleMaterial::kFilm, "film mix"},
      {{"3/2", Acmod::k3_2, false, 3, "no tools", kNoTools, 96}, HoleMaterial::kQuietBlock, "a quiet block"},
      {{"1/0", Acmod::k1_0, false, 2, "no tools", kNoTools, 15}, HoleMaterial::kClick, "a late click"},
      {{"3/2+LFE", Acmod::k3_2, true, 3, "no tools", kNoTools, 96}, HoleMaterial::kLoudLfe, "a loud LFE"},
      {{"3/2+LFE", Acmod::k3_2, true, 3, "auto tools", kAutoTools, 128}, HoleMaterial::kLoudLfe, "a loud LFE"},
      {{"3/2+LFE", Acmod::k3_2, true, 0, "auto tools", kAutoTools, 112}, HoleMaterial::kLoudLfe, "a loud LFE"},
  };
  for (const Case& k : cases) {
    const Eac3Case& e = k.coding;
    const int channels = fullbw_channel_count(e.acmod) + (e.lfe ? 1 : 0);
    const std::string what = std::string("E-AC-3 ") + e.layout + ", " + std::to_string(e.numblkscod == 3 ? 6 : e.numblkscod + 1) +
                             " blocks, " + e.tools + " at " + std::to_string(e.kbps) + " kbit/s, " + k.name;
    const Eac3Run r = run_eac3(e, test::hole_material(k.material, channels, e.lfe, kFrames * 1536), what);
    EXPECT_GT(r.holes.loud, 0) << what;
    EXPECT_EQ(r.holes.silent, 0) << what << ": " << describe(r.holes);
    EXPECT_EQ(r.holes.loud_dither, 0) << what << ": " << describe(r.holes);
    EXPECT_EQ(r.holes.lfe_silent, 0) << what << ": " << describe(r.holes);
    if (e.lfe) {
      EXPECT_GT(r.holes.lfe_loud, 0) << what;
    }
    if (k.material == HoleMaterial::kClick) {
      // Every click is heard: the transforms over it decode within 20 dB
      // of it, whether their mantissas or their dither carry it.
      const auto pcm = test::hole_material(k.material, channels, e.lfe, kFrames * 1536);
      const std::vector<float>& in = pcm.front();
      for (std::size_t block = 3; 256 * (block + 2) <= r.decoded.size(); block += 5) {
        double input = 0.0;
        double output = 0.0;
        for (std::size_t n = 256 * block; n < 256 * (block + 1); ++n) {
          input += static_cast<double>(in[n]) * in[n];
          output += static_cast<double>(r.decoded[n + 256]) * r.decoded[n + 256];
        }
        EXPECT_GT(output, 0.01 * input) << what << ", the click in block " << block;
      }
    }
  }
}

}  // namespace
}  // namespace ac3

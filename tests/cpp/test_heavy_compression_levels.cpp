// Heavy compression as a decoder plays it: a stream coded with a HeavyConfig,
// decoded with compr and the dialogue normalisation (RF mode, as coded and
// downmixed, and the heavy-compression switch with the normalisation that
// Python's DecoderConfig sets), plays its dialogue at the target and no
// sample over the ceiling but by the coding error, whatever the dialnorm and
// wherever the programme is panned. KESTRUNE_PRINT_HEAVY=1 prints the figures of every case
// (docs/heavy-compression.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/meta.hpp"
#include "level_signals.hpp"

namespace ac3 {
namespace {

using Pcm = std::vector<std::vector<float>>;
using test::peak_dbfs;
using test::speech_like;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFrames = 16;
constexpr int kSamples = 1536;
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
const meta::HeavyConfig kHeavy{-20.0, -0.5, 20.0};

enum class Signal { kDialogueTone, kDialogueSpeech, kLoudTone, kLoudChord, kLoudNoise };
enum class Placement { kOneChannel, kEveryChannel };

const char* name_of(Signal s) {
  switch (s) {
    case Signal::kDialogueTone: return "dialogue tone";
    case Signal::kDialogueSpeech: return "dialogue speech-like";
    case Signal::kLoudTone: return "loud tone";
    case Signal::kLoudChord: return "loud chord";
    default: return "loud noise";
  }
}

bool dialogue(Signal s) { return s == Signal::kDialogueTone || s == Signal::kDialogueSpeech; }

// Loud programme for channel ch: quiet (-40 dB) for four and a half frames,
// then a sudden loud passage of a chord under a slow swell, with white noise
// when `noisy`; scaled by the caller to its peak.
double programme(int ch, long n, bool noisy, std::uint32_t& noise) {
  const double t = static_cast<double>(n) / kRate;
  noise = noise * 1664525u + 1013904223u;
  const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
  double v = noisy ? 0.3 * white : 0.0;
  for (int k = 0; k < 4; ++k) v += std::sin(2.0 * kPi * (110.0 + 37.0 * ch) * (k + 1.5) * t + ch + k) / (k + 1);
  v *= 0.6 + 0.4 * std::sin(2.0 * kPi * (0.9 + 0.2 * ch) * t);
  return n < 4L * kSamples + kSamples / 2 ? 0.01 * v : v;
}

// Every channel's samples over all frames: the full-bandwidth channels in
// acmod order, then the LFE. Dialogue peaks at -dialnorm dBFS; the loud
// signals at 0.7 (the tone) and 0.99 (chord and noise), the LFE of a chord
// or noise in every channel with a 50 Hz tone at 0.9.
Pcm make_signal(Signal s, Placement p, Acmod acmod, bool lfe, int dialnorm) {
  const int nf = fullbw_channel_count(acmod);
  const long total = static_cast<long>(kFrames) * kSamples;
  Pcm x(static_cast<std::size_t>(nf + (lfe ? 1 : 0)), std::vector<float>(static_cast<std::size_t>(total), 0.0f));
  // One channel: dialogue where it is mixed (the centre when there is one),
  // loud programme off to one side (a surround when there is one).
  const a52::ChannelPositions pos = a52::channel_positions(acmod);
  const int solo = dialogue(s) ? (pos.c >= 0 ? pos.c : 0) : (pos.ls >= 0 ? pos.ls : 0);
  for (int ch = 0; ch < nf; ++ch) {
    if (p == Placement::kOneChannel && ch != solo) continue;
    std::vector<double> v(static_cast<std::size_t>(total));
    std::uint32_t noise = 12345u + 977u * static_cast<std::uint32_t>(ch);
    for (long n = 0; n < total; ++n) {
      const double t = static_cast<double>(n) / kRate;
      switch (s) {
        case Signal::kDialogueTone:
        case Signal::kLoudTone: v[static_cast<std::size_t>(n)] = std::sin(2.0 * kPi * 1000.0 * t); break;
        case Signal::kDialogueSpeech: v[static_cast<std::size_t>(n)] = speech_like(n); break;
        case Signal::kLoudChord:
        case Signal::kLoudNoise: v[static_cast<std::size_t>(n)] = programme(ch, n, s == Signal::kLoudNoise, noise); break;
      }
    }
    double peak = 0.0;
    for (double a : v) peak = std::max(peak, std::fabs(a));
    const double level = dialogue(s) ? std::pow(10.0, -dialnorm / 20.0) : s == Signal::kLoudTone ? 0.7 : 0.99;
    for (long n = 0; n < total; ++n) {
      x[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(v[static_cast<std::size_t>(n)] * level / peak);
    }
  }
  if (lfe && p == Placement::kEveryChannel && (s == Signal::kLoudChord || s == Signal::kLoudNoise)) {
    for (long n = 0; n < total; ++n) {
      x.back()[static_cast<std::size_t>(n)] = static_cast<float>(0.9 * std::sin(2.0 * kPi * 50.0 * static_cast<double>(n) / kRate));
    }
  }
  return x;
}

struct Layout {
  const char* name;
  Acmod acmod;
  bool lfe;
  int kbps;
};

struct Format {
  bool eac3;
  Layout layout;
};

std::vector<std::span<const float>> frame_of(const Pcm& x, int f) {
  std::vector<std::span<const float>> spans;
  for (const auto& c : x) spans.emplace_back(std::span<const float>(c).subspan(static_cast<std::size_t>(f) * kSamples, kSamples));
  return spans;
}

std::vector<Bytes> encode(const Format& format, const Pcm& x, int dialnorm) {
  std::vector<Bytes> frames;
  if (format.eac3) {
    eac3::FrameConfig c;
    c.acmod = format.layout.acmod;
    c.lfe = format.layout.lfe;
    c.bitrate_kbps = static_cast<std::uint32_t>(format.layout.kbps);
    c.dialnorm = dialnorm;
    c.heavy = kHeavy;
    eac3::FrameEncoder encoder(c);
    for (int f = 0; f < kFrames; ++f) {
      auto frame = encoder.encode_frame(frame_of(x, f), {});
      if (!frame) return {};
      frames.push_back(std::move(*frame));
    }
  } else {
    EncoderConfig c;
    c.acmod = format.layout.acmod;
    c.lfe = format.layout.lfe;
    c.bitrate_kbps = format.layout.kbps;
    c.dialnorm = dialnorm;
    c.heavy = kHeavy;
    FrameEncoder encoder(c);
    for (int f = 0; f < kFrames; ++f) {
      auto frame = encoder.encode_frame(frame_of(x, f));
      if (!frame) return {};
      frames.push_back(std::move(*frame));
    }
  }
  return frames;
}

// The decoded PCM, frame after frame, per output channel.
Pcm decode(const Format& format, const std::vector<Bytes>& frames, const DecoderConfig& config) {
  Pcm out;
  const auto append = [&](const std::vector<std::vector<float>>& channels) {
    if (out.empty()) out.resize(channels.size());
    for (std::size_t c = 0; c < channels.size() && c < out.size(); ++c) {
      out[c].insert(out[c].end(), channels[c].begin(), channels[c].end());
    }
  };
  if (format.eac3) {
    Eac3Decoder decoder(config);
    for (const Bytes& f : frames) {
      auto unit = decoder.decode_access_unit(std::as_bytes(std::span(f)));
      if (!unit) return {};
      if (*unit) append((*unit)->channels);
    }
  } else {
    FrameDecoder decoder(config);
    for (const Bytes& f : frames) {
      auto frame = decoder.decode_frame(std::as_bytes(std::span(f)));
      if (!frame) return {};
      append(frame->channels);
    }
  }
  return out;
}

struct Playback {
  const char* name;
  OutputMode mode;
  CompressionMode compression;
  bool phase_shift;
};

// RF mode as coded and in every downmix, and the heavy-compression switch
// with the dialogue normalisation and no downmix.
const Playback kPlaybacks[] = {
    {"RF as coded", OutputMode::kAsCoded, CompressionMode::kRf, true},
    {"RF Lo/Ro", OutputMode::kLoRo, CompressionMode::kRf, true},
    {"RF Lt/Rt", OutputMode::kLtRt, CompressionMode::kRf, true},
    {"RF Lt/Rt, no phase shift", OutputMode::kLtRt, CompressionMode::kRf, false},
    {"RF mono", OutputMode::kMono, CompressionMode::kRf, true},
    {"heavy + dialnorm", OutputMode::kAsCoded, CompressionMode::kCustom, true},
};

DecoderConfig config_of(const Playback& p) {
  DecoderConfig c;
  c.output.mode = p.mode;
  c.output.compression = p.compression;
  c.output.phase_shift = p.phase_shift;
  if (p.compression == CompressionMode::kCustom) {
    c.heavy_compression = true;
    c.output.apply_dialnorm = true;
  }
  return c;
}

// Where dialogue keeps its level through the output: as coded, and through
// the Lo/Ro and mono downmixes when every channel carries it alike (a single
// channel is spread over a downmix, and Lt/Rt sets the surrounds against the
// fronts).
bool dialogue_level_holds(const Playback& p, Placement placement) {
  if (p.mode == OutputMode::kAsCoded) return true;
  return placement == Placement::kEveryChannel && (p.mode == OutputMode::kLoRo || p.mode == OutputMode::kMono);
}

class HeavyCompressionLevels : public ::testing::TestWithParam<Format> {};

TEST_P(HeavyCompressionLevels, DialogueAtTheTargetAndNoSampleOverTheCeiling) {
  const Format& format = GetParam();
  const bool print = std::getenv("KESTRUNE_PRINT_HEAVY") != nullptr;
  // Dialogue is judged after the first frame, the decoder's warm-up.
  const std::size_t settled = kSamples;
  for (int dialnorm : {31, 24, 11}) {
    for (Signal s : {Signal::kDialogueTone, Signal::kDialogueSpeech, Signal::kLoudTone, Signal::kLoudChord,
                     Signal::kLoudNoise}) {
      for (Placement placement : {Placement::kOneChannel, Placement::kEveryChannel}) {
        const std::string what = std::string(format.eac3 ? "E-AC-3 " : "AC-3 ") + format.layout.name + ", dialnorm " +
                                 std::to_string(dialnorm) + ", " + name_of(s) +
                                 (placement == Placement::kOneChannel ? " in one channel" : " in every channel");
        const Pcm x = make_signal(s, placement, format.layout.acmod, format.layout.lfe, dialnorm);
        const std::vector<Bytes> frames = encode(format, x, dialnorm);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames)) << what;
        std::string row = what + ":";
        for (const Playback& p : kPlaybacks) {
          const Pcm y = decode(format, frames, config_of(p));
          ASSERT_FALSE(y.empty()) << what << ", " << p.name;
          const double peak = peak_dbfs(y, 0);
          // compr is measured on the input, so the decoded peak can pass the
          // ceiling by the coding error: on these signals up to 0.06 dB on the
          // tones and chords and 0.79 dB on the noisy chord
          // (docs/heavy-compression.md).
          const double slack = s == Signal::kLoudNoise ? 1.0 : 0.1;
          EXPECT_LE(peak, kHeavy.peak_ceiling_dbfs + slack) << what << ", " << p.name;
          char figure[64];
          std::snprintf(figure, sizeof figure, " %s %.2f", p.name, peak);
          row += figure;
          if (dialogue(s) && dialogue_level_holds(p, placement)) {
            EXPECT_NEAR(peak_dbfs(y, settled), kHeavy.dialogue_target_dbfs, 1.0) << what << ", " << p.name;
          }
        }
        if (print) std::printf("%s\n", row.c_str());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HeavyCompressionLevels,
    ::testing::Values(Format{false, {"2/0", Acmod::k2_0, false, 192}}, Format{false, {"3/2+LFE", Acmod::k3_2, true, 448}},
                      Format{true, {"2/0", Acmod::k2_0, false, 192}}, Format{true, {"3/2+LFE", Acmod::k3_2, true, 448}}),
    [](const ::testing::TestParamInfo<Format>& info) {
      return std::string(info.param.eac3 ? "Eac3" : "Ac3") + (info.param.layout.lfe ? "ThreeTwoLfe" : "TwoZero");
    });

// Loud material cut in from silence late in a frame: the frame holds little
// of it, so its word lifts it, and with it the coding error of the step.
// The ceiling holds per frame on the input, not on the stream as a whole:
// on the samples a frame's own blocks make (all but its first block, which
// overlaps the frame before at that frame's word), the decode with compr
// passes the ceiling by no more than the same frame decoded without compr
// passes the peak of the input its guard measured (the block before it and
// the frame).
enum class Onset { kChordAtACrest, kWhiteNoise };

Pcm onset_from_silence(Onset o, Acmod acmod, bool lfe, double peak, long at) {
  const int nf = fullbw_channel_count(acmod);
  const long total = static_cast<long>(kFrames) * kSamples;
  Pcm x(static_cast<std::size_t>(nf + (lfe ? 1 : 0)), std::vector<float>(static_cast<std::size_t>(total), 0.0f));
  for (int ch = 0; ch < nf; ++ch) {
    std::vector<double> v(static_cast<std::size_t>(total), 0.0);
    std::uint32_t noise = 4242u + 977u * static_cast<std::uint32_t>(ch);
    double top = 0.0;
    for (long n = at; n < total; ++n) {
      double s = 0.0;
      if (o == Onset::kChordAtACrest) {
        // Every partial at its crest on the first sample: the largest step.
        const double t = static_cast<double>(n - at) / kRate;
        const double ratios[] = {1.0, 1.25, 1.5, 2.0};
        for (int k = 0; k < 4; ++k) s += std::cos(2.0 * kPi * 110.0 * (1.0 + 0.03 * ch) * ratios[k] * t) / (k + 1);
      } else {
        noise = noise * 1664525u + 1013904223u;
        s = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
      }
      top = std::max(top, std::fabs(v[static_cast<std::size_t>(n)] = s));
    }
    for (long n = 0; n < total; ++n) {
      x[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(v[static_cast<std::size_t>(n)] * peak / top);
    }
  }
  return x;
}

// Peak over [from, to) of every channel, linear.
double peak_over(const Pcm& x, long from, long to) {
  double peak = 0.0;
  for (const auto& c : x) {
    for (long n = std::max(0L, from); n < to && n < static_cast<long>(c.size()); ++n) {
      peak = std::max(peak, std::fabs(static_cast<double>(c[static_cast<std::size_t>(n)])));
    }
  }
  return peak;
}

double to_db(double linear) { return 20.0 * std::log10(std::max(linear, 1e-10)); }

TEST(HeavyCompressionFrames, EachFramePassesTheCeilingByItsOwnCodingErrorAtMost) {
  const struct {
    const char* name;
    Onset onset;
    double peak;
    long at;  // samples into the sixth frame
  } cases[] = {
      {"chord at a crest, -9 dBFS, 42 samples before the frame's end", Onset::kChordAtACrest, 0.355, 1490},
      {"chord at a crest, peak 0.999, 11 samples before the frame's end", Onset::kChordAtACrest, 0.999, 1525},
      {"white noise, peak 0.999, mid-frame", Onset::kWhiteNoise, 0.999, 800},
  };
  const Format formats[] = {{false, {"2/0", Acmod::k2_0, false, 224}}, {true, {"2/0", Acmod::k2_0, false, 224}},
                            {false, {"3/2+LFE", Acmod::k3_2, true, 448}}, {true, {"3/2+LFE", Acmod::k3_2, true, 448}}};
  const long guard = 256;  // the block before the frame, which its first block overlaps
  for (const auto& c : cases) {
    for (const Format& format : formats) {
      for (int dialnorm : {31, 24}) {
        const std::string what = std::string(format.eac3 ? "E-AC-3 " : "AC-3 ") + format.layout.name + ", " + c.name +
                                 ", dialnorm " + std::to_string(dialnorm);
        const Pcm x = onset_from_silence(c.onset, format.layout.acmod, format.layout.lfe, c.peak, 5L * kSamples + c.at);
        const std::vector<Bytes> frames = encode(format, x, dialnorm);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames)) << what;
        const Pcm plain = decode(format, frames, DecoderConfig{});
        for (const Playback& p : {kPlaybacks[0], kPlaybacks[5]}) {
          const Pcm y = decode(format, frames, config_of(p));
          ASSERT_FALSE(y.empty() || plain.empty()) << what << ", " << p.name;
          for (long f = 0; f < kFrames; ++f) {
            const long start = f * kSamples, end = start + kSamples;
            const double input = peak_over(x, start - guard, end);
            if (input == 0.0) continue;
            // The decoded frame f plays the input from start - 256 on.
            const double error = std::max(0.0, to_db(peak_over(plain, start, end)) - to_db(input));
            const double over = to_db(peak_over(y, start + guard, end)) - kHeavy.peak_ceiling_dbfs;
            EXPECT_LE(over, error + 0.02) << what << ", " << p.name << ", frame " << f;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ac3

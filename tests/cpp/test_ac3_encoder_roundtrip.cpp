// AC-3 encoder against the AC-3 decoder: the two traces agree block by block
// and slot by slot, the PCM comes back delayed by 256 samples within coding
// noise, silence comes back as exact zeros, and every metadata word written
// is the word read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ac3_coded_frames.hpp"
#include "foundations/encoding/programme_peak.hpp"
#include "ac3_signals.hpp"
#include "pink_filter.hpp"
#include "traced_codecs.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/meta.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::Signal;

constexpr double kTwoPi = 6.283185307179586;

std::span<const std::byte> as_bytes(const std::vector<std::uint8_t>& v) {
  return std::as_bytes(std::span<const std::uint8_t>(v));
}

// A tone per full-bandwidth channel and a low tone in the LFE channel, which
// codes only the bins below about 600 Hz.
std::vector<float> tone(int channel, bool lfe_channel, long first, int count, double rate) {
  std::vector<float> out(static_cast<std::size_t>(count));
  const double f = lfe_channel ? 70.0 : 440.0 + 330.0 * channel;
  for (int i = 0; i < count; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(kTwoPi * f * static_cast<double>(first + i) / rate));
  }
  return out;
}

// Compares the encoder's and the decoder's trace of one frame: field by field
// through verify::compare, whose report shows where the two part ways, and
// beyond it that both traced all six blocks with the same channel counts and
// that delta records agree whole (entries past nseg zero on both sides).
void expect_same_trace(const verify::FrameTrace& enc, const verify::FrameTrace& dec, std::size_t frame,
                       const std::string& what) {
  const std::vector<verify::Mismatch> rows = verify::compare(enc, dec, frame);
  EXPECT_TRUE(rows.empty()) << what << ":\n" << verify::report(rows, dec.fullbw_channels, dec.channels);
  EXPECT_EQ(enc.fullbw_channels, dec.fullbw_channels) << what;
  EXPECT_EQ(enc.channels, dec.channels) << what;
  for (std::size_t b = 0; b < 6; ++b) {
    const verify::BlockTrace& e = enc.blocks[b];
    const verify::BlockTrace& d = dec.blocks[b];
    const std::string where = what + ", block " + std::to_string(b);
    EXPECT_TRUE(e.reached && d.reached) << where;
    EXPECT_TRUE(e.bit_allocation_computed && d.bit_allocation_computed) << where;
    if (!rows.empty() || e.streams.size() != d.streams.size()) continue;
    for (std::size_t s = 0; s < e.streams.size(); ++s) {
      EXPECT_EQ(e.streams[s].delta, d.streams[s].delta) << where << ", slot " << s;
    }
  }
}

struct RoundTrip {
  std::vector<std::vector<float>> input;   // per channel, all frames
  std::vector<std::vector<float>> output;  // per channel, all frames
  std::vector<DecodedFrame> frames;
  bool traces_checked = false;
};

// Encodes `frames` frames made by `make` and decodes them again, comparing
// the two traces of every frame.
RoundTrip round_trip(EncoderConfig c, int frames,
                     const std::function<std::vector<float>(int ch, long first, int count)>& make,
                     const std::string& what, DecoderConfig dc = {}) {
  verify::FrameTrace enc_trace;
  verify::FrameTrace dec_trace;
  c.trace = &enc_trace;
  dc.trace = &dec_trace;
  FrameEncoder encoder(c);
  FrameDecoder decoder(dc);
  RoundTrip rt;
  const int channels = encoder.channel_count();
  rt.input.resize(static_cast<std::size_t>(channels));
  rt.output.resize(static_cast<std::size_t>(channels));
  for (int i = 0; i < frames; ++i) {
    std::vector<std::vector<float>> pcm;
    std::vector<std::span<const float>> spans;
    for (int ch = 0; ch < channels; ++ch) pcm.push_back(make(ch, i * 1536L, 1536));
    for (const auto& x : pcm) spans.emplace_back(x);
    const auto coded = encoder.encode_frame(spans);
    EXPECT_TRUE(coded.has_value()) << what << ", frame " << i << ": " << (coded ? "" : describe(coded.error()));
    if (!coded) return rt;
    auto decoded = decoder.decode_frame(as_bytes(*coded));
    EXPECT_TRUE(decoded.has_value()) << what << ", frame " << i << ": " << (decoded ? "" : describe(decoded.error()));
    if (!decoded) return rt;
    expect_same_trace(enc_trace, dec_trace, static_cast<std::size_t>(i), what + ", frame " + std::to_string(i));
    EXPECT_EQ(static_cast<int>(decoded->channels.size()), channels) << what;
    for (int ch = 0; ch < channels && ch < static_cast<int>(decoded->channels.size()); ++ch) {
      auto& in = rt.input[static_cast<std::size_t>(ch)];
      auto& out = rt.output[static_cast<std::size_t>(ch)];
      in.insert(in.end(), pcm[static_cast<std::size_t>(ch)].begin(), pcm[static_cast<std::size_t>(ch)].end());
      const auto& d = decoded->channels[static_cast<std::size_t>(ch)];
      out.insert(out.end(), d.begin(), d.end());
    }
    rt.frames.push_back(std::move(*decoded));
  }
  rt.traces_checked = true;
  return rt;
}

// SNR in dB of output sample k against input sample k - 256, from the second
// frame on (the first holds the transform's start-up).
double delayed_snr_db(const std::vector<float>& in, const std::vector<float>& out) {
  double signal = 0.0;
  double error = 0.0;
  for (std::size_t k = 1536; k < out.size() && k < in.size() + 256; ++k) {
    const double x = in[k - 256];
    const double e = static_cast<double>(out[k]) - x;
    signal += x * x;
    error += e * e;
  }
  if (error <= 0.0) return 300.0;
  return 10.0 * std::log10(signal / error);
}

TEST(Ac3EncoderRoundTrip, EveryModeRateAndBitRate) {
  // Every acmod with and without LFE at each sample rate, over a spread of
  // the nominal rates that give each channel at least 48 kbit/s.
  int spread = 0;
  for (int acmod = 0; acmod < 8; ++acmod) {
    for (bool lfe : {false, true}) {
      for (SampleRate rate : {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000}) {
        EncoderConfig c;
        c.acmod = static_cast<Acmod>(acmod);
        c.lfe = lfe;
        c.sample_rate = rate;
        if (c.acmod == Acmod::kDualMono) c.dialnorm2 = 31;
        const int nfchans = fullbw_channel_count(c.acmod);
        std::vector<std::int32_t> rates;
        for (std::int32_t r : a52_nominal_bitrates) {
          if (r >= 48 * (nfchans + (lfe ? 1 : 0))) rates.push_back(r);
        }
        c.bitrate_kbps = rates[static_cast<std::size_t>(spread++ % static_cast<int>(rates.size()))];
        const double hz = sample_rate_hz(rate);
        const std::string what = "acmod " + std::to_string(acmod) + (lfe ? "+LFE" : "") + " at " +
                                 std::to_string(c.bitrate_kbps) + " kbit/s, " + std::to_string(static_cast<int>(hz)) + " Hz";
        const RoundTrip rt = round_trip(c, 5, [&](int ch, long first, int count) {
          return tone(ch, lfe && ch == nfchans, first, count, hz);
        }, what);
        ASSERT_TRUE(rt.traces_checked) << what;
        for (std::size_t ch = 0; ch < rt.input.size(); ++ch) {
          EXPECT_GT(delayed_snr_db(rt.input[ch], rt.output[ch]), 40.0) << what << ", channel " << ch;
        }
      }
    }
  }
}

TEST(Ac3EncoderRoundTrip, CodingToolsKeepTracesEqual) {
  struct Case {
    const char* name;
    std::function<void(EncoderConfig&)> change;
    Signal signal;
    double min_snr_db;  // on every channel; coupling is not waveform-exact
  };
  const Case cases[] = {
      {"2/0 coupled sine", [](EncoderConfig& c) { c.coupling = true; c.bitrate_kbps = 96; }, Signal::kSine, 15.0},
      {"3/2+LFE coupled chord with clicks",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.coupling = true;
         c.bitrate_kbps = 384;
       },
       Signal::kChordWithClick, 10.0},
      {"2/0 noise at 64 kbit/s", [](EncoderConfig& c) { c.bitrate_kbps = 64; }, Signal::kNoise, -3.0},
      {"2/0 sweep with fixed coupling range",
       [](EncoderConfig& c) {
         c.coupling = true;
         c.cplbegf = 2;
         c.cplendf = 12;
         c.bitrate_kbps = 128;
       },
       Signal::kSweep, 0.0},
      {"3/0 direct transforms without dither",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_0;
         c.fast_mdct = false;
         c.dither = false;
         c.bitrate_kbps = 256;
       },
       Signal::kChordWithClick, 25.0},
      {"noise-to-signal code-set search",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k2_2;
         c.bit_allocation_search = 1;
         c.bitrate_kbps = 256;
       },
       Signal::kChordWithClick, 25.0},
      {"noise-to-mask code-set search with coupling",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.coupling = true;
         c.bit_allocation_search = 2;
         c.bitrate_kbps = 448;
       },
       Signal::kSweep, 0.0},
      {"1/0 at 32 kbit/s", [](EncoderConfig& c) { c.acmod = Acmod::k1_0; c.bitrate_kbps = 32; }, Signal::kSine, 20.0},
      {"2/0 at 640 kbit/s", [](EncoderConfig& c) { c.bitrate_kbps = 640; }, Signal::kChordWithClick, 50.0},
  };
  for (const Case& tc : cases) {
    EncoderConfig c;
    tc.change(c);
    const RoundTrip rt = round_trip(c, 8, [&](int ch, long first, int count) {
      return test::signal_samples(tc.signal, ch, first, count);
    }, tc.name);
    ASSERT_TRUE(rt.traces_checked) << tc.name;
    for (std::size_t ch = 0; ch < rt.input.size(); ++ch) {
      EXPECT_GT(delayed_snr_db(rt.input[ch], rt.output[ch]), tc.min_snr_db) << tc.name << ", channel " << ch;
    }
  }
}

TEST(Ac3EncoderRoundTrip, ClickSwitchesItsChannelAndBlock) {
  // A click in the centre channel only, in block 3 of frame 2: that channel
  // and block are coded with short transforms, nothing else is.
  EncoderConfig c;
  c.acmod = Acmod::k3_0;
  c.coupling = true;
  c.bitrate_kbps = 256;
  const RoundTrip rt = round_trip(c, 4, [](int ch, long first, int count) {
    std::vector<float> x = tone(ch, false, first, count, 48000.0);
    for (int i = 0; i < count; ++i) {
      const long n = first + i;
      if (ch == 1 && n >= 2 * 1536 + 3 * 256 + 100 && n < 2 * 1536 + 3 * 256 + 110) x[static_cast<std::size_t>(i)] = 0.9f;
    }
    return x;
  }, "click");
  ASSERT_EQ(rt.frames.size(), 4u);
  for (std::size_t f = 0; f < rt.frames.size(); ++f) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
      for (std::size_t b = 0; b < 6; ++b) {
        EXPECT_EQ(rt.frames[f].blksw[ch][b], f == 2 && ch == 1 && b == 3) << f << "/" << ch << "/" << b;
      }
    }
  }
}

TEST(Ac3EncoderRoundTrip, SilenceDecodesToExactZeros) {
  for (int acmod = 0; acmod < 8; ++acmod) {
    for (std::int32_t kbps : {96, 640}) {
      EncoderConfig c;
      c.acmod = static_cast<Acmod>(acmod);
      c.lfe = acmod % 2 == 0;
      c.coupling = true;
      c.bitrate_kbps = kbps;
      if (c.acmod == Acmod::kDualMono) c.dialnorm2 = 31;
      const std::string what = "acmod " + std::to_string(acmod) + " at " + std::to_string(kbps);
      const RoundTrip rt = round_trip(c, 3, [](int, long, int count) { return std::vector<float>(static_cast<std::size_t>(count), 0.0f); }, what);
      ASSERT_TRUE(rt.traces_checked) << what;
      for (const auto& channel : rt.output) {
        for (float v : channel) ASSERT_EQ(v, 0.0f) << what;
      }
    }
  }
}

TEST(Ac3EncoderRoundTrip, DitherFlagsFollowTheConfigurationAndTheSignal) {
  struct Case {
    const char* name;
    bool dither;
    Signal signal;
    bool expect_some;  // some block of some channel is dithered
  };
  const Case cases[] = {
      {"sine with dither allowed", true, Signal::kSine, true},
      {"sine with dither off", false, Signal::kSine, false},
      {"silence", true, Signal::kSilence, false},
  };
  for (const Case& tc : cases) {
    EncoderConfig c;
    c.dither = tc.dither;
    c.acmod = Acmod::k3_0;
    c.bitrate_kbps = 192;
    DecodeReport report;
    DecoderConfig dc;
    dc.report = &report;
    FrameEncoder encoder(c);
    FrameDecoder decoder(dc);
    bool some = false;
    for (int i = 0; i < 3; ++i) {
      test::PcmFrame pcm(tc.signal, 3, i);
      const auto coded = encoder.encode_frame(pcm.view());
      ASSERT_TRUE(coded.has_value()) << tc.name;
      ASSERT_TRUE(decoder.decode_frame(as_bytes(*coded)).has_value()) << tc.name;
      for (const DecodeReport::Block& b : report.block) some = some || b.dithflag != 0;
    }
    EXPECT_EQ(some, tc.expect_some) << tc.name;
  }
}

TEST(Ac3EncoderRoundTrip, SpareBitsFillSkipFieldsFromTheLastBlock) {
  // Silence leaves most of a large frame spare: block 5's skip field takes
  // up to 511 bytes first, then block 4's, and so on; at most one block
  // takes a partial field and the blocks below it take none.
  for (std::int32_t kbps : {192, 448, 640}) {
    EncoderConfig c;
    c.acmod = Acmod::k1_0;
    c.bitrate_kbps = kbps;
    DecodeReport report;
    DecoderConfig dc;
    dc.report = &report;
    FrameEncoder encoder(c);
    FrameDecoder decoder(dc);
    test::PcmFrame pcm(Signal::kSilence, 1, 0);
    const auto coded = encoder.encode_frame(pcm.view());
    ASSERT_TRUE(coded.has_value());
    ASSERT_TRUE(decoder.decode_frame(as_bytes(*coded)).has_value());
    int bytes = 0;
    bool partial_seen = false;
    for (int b = 5; b >= 0; --b) {
      const DecodeReport::Block& blk = report.block[static_cast<std::size_t>(b)];
      EXPECT_EQ(blk.skiple != 0, blk.skipl > 0) << kbps << ", block " << b;
      if (partial_seen) {
        EXPECT_EQ(blk.skipl, 0) << kbps << ", block " << b;
      }
      if (blk.skipl < 511) partial_seen = true;
      bytes += blk.skipl;
    }
    EXPECT_EQ(report.block[5].skipl, 511) << kbps;
    // Nearly all of the frame: what is left is less than a skip field's worth.
    EXPECT_GT(bytes * 8, static_cast<int>(coded->size()) * 8 - 2000) << kbps;
  }
}

// Signals that load the first blocks of a frame: many steady partials (all
// exponents go out in block 0), full-band noise, and a click at the start
// of every frame over a quiet tone.
enum class FrontLoad { kTones, kNoise, kFrameClicks };

std::vector<float> front_loaded(FrontLoad kind, int channel, long first, int count, double rate) {
  std::vector<float> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const long n = first + i;
    const double t = static_cast<double>(n) / rate;
    double v = 0.0;
    switch (kind) {
      case FrontLoad::kTones:
        for (int k = 1; k <= 24; ++k) v += 0.03 * std::sin(kTwoPi * (110.0 + 37.0 * channel) * 1.013 * k * t + k);
        break;
      case FrontLoad::kNoise:
        v = 0.3 * test::signal_samples(Signal::kNoise, channel, n, 1)[0] / 0.25;
        break;
      case FrontLoad::kFrameClicks: {
        const long at = n % 1536;
        v = 0.01 * std::sin(kTwoPi * 300.0 * t);
        if (at < 48) v += 0.9 * std::exp(-static_cast<double>(at) / 8.0) * (at % 2 == 1 ? -1.0 : 1.0);
        break;
      }
    }
    out[static_cast<std::size_t>(i)] = static_cast<float>(v);
  }
  return out;
}

TEST(Ac3EncoderRoundTrip, FirstTwoBlocksEndWithinTheFirstFiveEighths) {
  // A decoder may start on blocks 0 and 1 once crc1 has checked the first
  // five-eighths of the frame, so block 1 must end by bit 16 (W/2 + W/8):
  // the decoder's trace gives the first bit of block 2. Every acmod, LFE on
  // and off (with coupling where the LFE is on), the three sample rates,
  // and the lowest accepted, 192 and 640 kbit/s rates.
  constexpr int kFrames = 3;
  int split_frames = 0;
  for (int acmod = 0; acmod < 8; ++acmod) {
    for (bool lfe : {false, true}) {
      for (SampleRate rate : {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000}) {
        for (FrontLoad kind : {FrontLoad::kTones, FrontLoad::kNoise, FrontLoad::kFrameClicks}) {
          bool lowest_found = false;
          for (std::int32_t kbps : a52_nominal_bitrates) {
            if (lowest_found && kbps != 192 && kbps != 640) continue;
            EncoderConfig c;
            c.acmod = static_cast<Acmod>(acmod);
            c.lfe = lfe;
            c.coupling = lfe && acmod >= 2;
            c.sample_rate = rate;
            c.bitrate_kbps = kbps;
            if (c.acmod == Acmod::kDualMono) c.dialnorm2 = 31;
            test::TracedAc3Codec codec(c);
            auto& [enc_trace, dec_trace, encoder, decoder] = codec;
            const double hz = sample_rate_hz(rate);
            const std::string what = "acmod " + std::to_string(acmod) + (lfe ? "+LFE" : "") + ", " +
                                     std::to_string(static_cast<int>(hz)) + " Hz, " + std::to_string(kbps) +
                                     " kbit/s, signal " + std::to_string(static_cast<int>(kind));
            bool accepted = true;
            for (int i = 0; i < kFrames && accepted; ++i) {
              std::vector<std::vector<float>> pcm;
              std::vector<std::span<const float>> spans;
              for (int ch = 0; ch < encoder.channel_count(); ++ch) pcm.push_back(front_loaded(kind, ch, i * 1536L, 1536, hz));
              for (const auto& x : pcm) spans.emplace_back(x);
              const auto coded = encoder.encode_frame(spans);
              if (!coded) {
                // Below the lowest rate the side information of some frame does not fit.
                ASSERT_FALSE(lowest_found) << what << ", frame " << i << ": " << describe(coded.error());
                ASSERT_EQ(coded.error(), FrameError::kInvalidBitrate) << what;
                accepted = false;
                break;
              }
              ASSERT_TRUE(decoder.decode_frame(as_bytes(*coded)).has_value()) << what << ", frame " << i;
              const std::uint64_t words = coded->size() / 2;
              EXPECT_LE(dec_trace.blocks[2].bit_offset, 16 * (words / 2 + words / 8)) << what << ", frame " << i;
              expect_same_trace(enc_trace, dec_trace, static_cast<std::size_t>(i), what + ", frame " + std::to_string(i));
              if (dec_trace.blocks[2].streams[0].snr_offset != dec_trace.blocks[0].streams[0].snr_offset) ++split_frames;
            }
            lowest_found = lowest_found || accepted;
          }
          EXPECT_TRUE(lowest_found) << "acmod " << acmod << (lfe ? "+LFE" : "");
        }
      }
    }
  }
  // The usual mend: blocks 2 to 5 take back, at an SNR offset of their own,
  // the bits that blocks 0 and 1 give up.
  EXPECT_GT(split_frames, 0);
}

TEST(Ac3EncoderRoundTrip, FirstBlocksAtALowerOffsetKeepTheFrameToItsSize) {
  // Room tone at -65 dBFS in every channel and, in frame 1 of channel 0, a
  // -21 dBFS click followed by a -3 dBFS one a sample later: blocks 0 and 1
  // take more than the first five-eighths of the frame, and the later
  // blocks gain nothing from an offset of their own, so the whole frame
  // codes at the lower offset that keeps blocks 0 and 1 inside. Its
  // mantissas can take more bits there than at the offset that fitted (a
  // grouped mantissa that moves up can leave a group it held alone): the
  // frame must still be exactly its size, and decode with traces equal.
  constexpr int kFrames = 4;
  struct Case {
    const char* name;
    Acmod acmod;
    int click;  // the first click's sample in frame 1
  };
  const Case cases[] = {
      {"3/0, click at 183", Acmod::k3_0, 183},
      {"3/0, click at 129", Acmod::k3_0, 129},
      {"2/1, click at 183", Acmod::k2_1, 183},
      {"2/1, click at 129", Acmod::k2_1, 129},
  };
  for (const Case& k : cases) {
    std::vector<std::vector<float>> in(static_cast<std::size_t>(fullbw_channel_count(k.acmod)),
                                       std::vector<float>(kFrames * 1536));
    std::uint32_t x = 7;
    for (auto& channel : in) {
      for (float& v : channel) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(std::pow(10.0, -65.0 / 20.0) * std::sqrt(3.0) *
                               (static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0));
      }
    }
    const auto at = static_cast<std::size_t>(1536 + k.click);
    in[0][at] += static_cast<float>(std::pow(10.0, -21.0 / 20.0));
    in[0][at + 1] += static_cast<float>(std::pow(10.0, -3.0 / 20.0));
    EncoderConfig c;
    c.acmod = k.acmod;
    c.bitrate_kbps = 128;
    const test::CodedFrames coded = test::code_frames(c, in, kFrames, k.name);
    ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kFrames)) << k.name;
    for (std::size_t f = 0; f < coded.frames.size(); ++f) {
      // 128 kbit/s at 48 kHz: 512 bytes a frame.
      EXPECT_EQ(coded.frames[f].size(), 512u) << k.name << ", frame " << f;
      EXPECT_LE(coded.traces[f].blocks[2].bit_offset, 16u * (256 / 2 + 256 / 8)) << k.name << ", frame " << f;
    }
  }
}

// Signals that load the side information at low bit rates: a tone with a
// short burst of noise every 4000 samples (block switching breaks the
// exponent runs), pink noise (coupling coordinates change in every block),
// and a plain tone.
enum class Tight { kBursts, kPinkNoise, kTone };

// `frames` frames of channel `channel`; the LFE channel's tone is low
// enough for its seven bins.
std::vector<float> tight_signal(Tight kind, int channel, bool lfe_channel, int frames) {
  const int n = frames * 1536;
  const std::vector<float> white = test::signal_samples(Signal::kNoise, channel, 0, n);  // +-0.25
  std::vector<float> out(static_cast<std::size_t>(n));
  test::PinkFilter pink;
  for (int i = 0; i < n; ++i) {
    const double w = 4.0 * white[static_cast<std::size_t>(i)];
    const double tone = std::sin(kTwoPi * (lfe_channel ? 70.0 : 1000.0 + 150.0 * channel) * i / 48000.0);
    double v = 0.0;
    switch (kind) {
      case Tight::kBursts:
        v = 0.2 * tone + ((i + 977 * channel) % 4000 < 64 ? 0.7 * w : 0.0);
        break;
      case Tight::kPinkNoise:
        v = 0.05 * pink(w);
        break;
      case Tight::kTone:
        v = 0.4 * tone;
        break;
    }
    out[static_cast<std::size_t>(i)] = static_cast<float>(v);
  }
  return out;
}

TEST(Ac3EncoderRoundTrip, LowestRatesCodeEveryFrame) {
  // At the lowest rates the exponents, coupling coordinates and delta
  // allocation of many frames do not fit beside the mantissas of a frame of
  // 1024 bits and up: such a frame is made lighter step by step until it
  // fits. Every frame codes, its traces agree, blocks 0 and 1 end within
  // the first five-eighths, and a tone keeps a sensible SNR.
  struct Mode {
    Acmod acmod;
    bool lfe;
    bool can_couple;
    double min_tone_snr_db;  // over the whole stream, every channel
  };
  // At these rates some frames of two channels code their tone at the
  // lowest offsets or none, stepped or not; five channels and the LFE leave
  // little room for a tone's mantissas, and the blocks left without any are
  // dithered rather than silent, so the error holds that noise besides the
  // tone (the check then guards only against garbage).
  const Mode modes[] = {{Acmod::k1_0, false, false, 30.0},
                        {Acmod::k2_0, false, true, 2.0},
                        {Acmod::k3_2, true, true, -8.0},
                        {Acmod::kDualMono, false, false, 5.0}};
  constexpr int kFrames = 16;
  for (const Mode& m : modes) {
    for (std::int32_t kbps : {32, 40, 48}) {
      for (bool coupling : {false, true}) {
        if (coupling && !m.can_couple) continue;
        for (Tight kind : {Tight::kBursts, Tight::kPinkNoise, Tight::kTone}) {
          EncoderConfig c;
          c.acmod = m.acmod;
          c.lfe = m.lfe;
          c.coupling = coupling;
          c.bitrate_kbps = kbps;
          if (c.acmod == Acmod::kDualMono) c.dialnorm2 = 31;
          test::TracedAc3Codec codec(c);
          auto& [enc_trace, dec_trace, encoder, decoder] = codec;
          const int channels = encoder.channel_count();
          const std::string what = "acmod " + std::to_string(static_cast<int>(m.acmod)) + (m.lfe ? "+LFE" : "") +
                                   " at " + std::to_string(kbps) + " kbit/s" + (coupling ? " with coupling" : "") +
                                   ", signal " + std::to_string(static_cast<int>(kind));
          std::vector<std::vector<float>> input;
          for (int ch = 0; ch < channels; ++ch) input.push_back(tight_signal(kind, ch, m.lfe && ch == channels - 1, kFrames));
          std::vector<std::vector<float>> output(static_cast<std::size_t>(channels));
          for (int i = 0; i < kFrames; ++i) {
            std::vector<std::span<const float>> spans;
            for (const auto& x : input) spans.push_back(std::span<const float>(x).subspan(static_cast<std::size_t>(i) * 1536, 1536));
            const auto coded = encoder.encode_frame(spans);
            ASSERT_TRUE(coded.has_value()) << what << ", frame " << i << ": " << describe(coded.error());
            const auto decoded = decoder.decode_frame(as_bytes(*coded));
            ASSERT_TRUE(decoded.has_value()) << what << ", frame " << i;
            expect_same_trace(enc_trace, dec_trace, static_cast<std::size_t>(i), what + ", frame " + std::to_string(i));
            const std::uint64_t words = coded->size() / 2;
            EXPECT_LE(dec_trace.blocks[2].bit_offset, 16 * (words / 2 + words / 8)) << what << ", frame " << i;
            for (int ch = 0; ch < channels; ++ch) {
              const auto& d = decoded->channels[static_cast<std::size_t>(ch)];
              output[static_cast<std::size_t>(ch)].insert(output[static_cast<std::size_t>(ch)].end(), d.begin(), d.end());
            }
          }
          if (kind != Tight::kTone) continue;
          for (int ch = 0; ch < channels; ++ch) {
            EXPECT_GT(delayed_snr_db(input[static_cast<std::size_t>(ch)], output[static_cast<std::size_t>(ch)]), m.min_tone_snr_db)
                << what << ", channel " << ch;
          }
        }
      }
    }
  }
}

TEST(Ac3EncoderRoundTrip, MetadataReadsBackAsWritten) {
  const meta::Profile film{-31.0, -26.0, 2.0, 6.0, 2.0, -16.0, 20.0, 10.0, 1000.0};
  const meta::Profile music{-31.0, -26.0, 2.0, 12.0, 2.0, -10.0, 20.0, 5.0, 200.0};
  const meta::HeavyConfig heavy{-20.0, -3.0, 20.0};
  struct Case {
    const char* name;
    std::function<void(EncoderConfig&)> change;
  };
  const Case cases[] = {
      {"3/2+LFE with every standard field",
       [&](EncoderConfig& c) {
         c.acmod = Acmod::k3_2;
         c.lfe = true;
         c.bitrate_kbps = 448;
         c.dialnorm = 24;
         c.cmixlev = meta::CentreMixLevel::kMinus6dB;
         c.surmixlev = meta::SurroundMixLevel::kSilent;
         c.drc = film;
         c.heavy = heavy;
         c.bsi.bsmod = meta::BitstreamMode::kCommentary;
         c.bsi.langcode = true;
         c.bsi.audprodi = meta::AudioProductionInfo{17, meta::RoomType::kLarge};
         c.bsi.copyrightb = true;
         c.bsi.origbs = false;
         c.bsi.timecod1 = meta::TimeCodeCoarse{23, 59, 7};
         c.bsi.timecod2 = meta::TimeCodeFine{7, 29, 63};
       }},
      {"2/0 surround mode and one time code",
       [&](EncoderConfig& c) {
         c.dialnorm = 1;
         c.bsi.dsurmod = meta::SurroundMode::kOn;
         c.bsi.timecod2 = meta::TimeCodeFine{3, 12, 40};
         c.drc = music;
       }},
      {"1+1 with both programmes",
       [&](EncoderConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm = 27;
         c.dialnorm2 = 12;
         c.drc = film;
         c.drc2 = music;
         c.heavy = heavy;
         c.heavy2 = heavy;
         c.bsi.langcod2e = true;
         c.bsi.audprodi2 = meta::AudioProductionInfo{5, meta::RoomType::kSmall};
       }},
      {"1+1 with the first programme's DRC only",
       [&](EncoderConfig& c) {
         c.acmod = Acmod::kDualMono;
         c.dialnorm2 = 31;
         c.drc = film;
         c.heavy = heavy;
       }},
      {"Annex D fields",
       [](EncoderConfig& c) {
         c.acmod = Acmod::k3_1;
         c.bitrate_kbps = 384;
         meta::AlternateBsi a;
         a.xbsi1e = true;
         a.mix.dmixmod = 2;
         a.mix.ltrtcmixlev = 1;
         a.mix.ltrtsurmixlev = 6;
         a.mix.lorocmixlev = 7;
         a.mix.lorosurmixlev = 3;
         a.xbsi2e = true;
         a.dsurexmod = meta::SurroundExMode::kEx;
         a.dheadphonmod = meta::HeadphoneMode::kOn;
         a.adconvtyp = meta::AdConverterType::kHdcd;
         a.encinfo = true;
         c.alternate_bsi = a;
       }},
  };
  for (const Case& tc : cases) {
    EncoderConfig c;
    tc.change(c);
    const bool dual = c.acmod == Acmod::kDualMono;
    const int nfchans = fullbw_channel_count(c.acmod);
    const int frames = 4;
    const RoundTrip rt = round_trip(c, frames, [](int ch, long first, int count) {
      // Loud and quiet passages so that the controllers move.
      std::vector<float> x = test::signal_samples(Signal::kChordWithClick, ch, first, count);
      for (int i = 0; i < count; ++i) x[static_cast<std::size_t>(i)] *= ((first + i) / 2048) % 2 == 0 ? 4.0f : 0.1f;
      return x;
    }, tc.name);
    ASSERT_EQ(rt.frames.size(), static_cast<std::size_t>(frames)) << tc.name;

    // The words the encoder should have measured, from the same controllers.
    std::optional<meta::RangeController> drc, drc2;
    std::optional<meta::HeavyCompressor> hc, hc2;
    if (c.drc) drc.emplace(*c.drc, c.sample_rate);
    if (dual && c.drc2) drc2.emplace(*c.drc2, c.sample_rate);
    if (c.heavy) hc.emplace(*c.heavy, c.sample_rate);
    if (dual && c.heavy2) hc2.emplace(*c.heavy2, c.sample_rate);
    const int channels = nfchans + (c.lfe ? 1 : 0);
    std::vector<std::array<double, 256>> history(static_cast<std::size_t>(channels));
    for (auto& h : history) h.fill(0.0);

    for (int f = 0; f < frames; ++f) {
      const DecodedFrame& d = rt.frames[static_cast<std::size_t>(f)];
      const std::string what = std::string(tc.name) + ", frame " + std::to_string(f);
      EXPECT_EQ(d.bsid, c.alternate_bsi ? 6 : 8) << what;
      EXPECT_EQ(d.bitrate_kbps, c.bitrate_kbps) << what;
      EXPECT_EQ(d.acmod, c.acmod) << what;
      EXPECT_EQ(d.lfe, c.lfe) << what;
      EXPECT_EQ(d.dialnorm, c.dialnorm) << what;
      EXPECT_EQ(d.bsmod, static_cast<int>(c.bsi.bsmod)) << what;
      const int acmod = static_cast<int>(c.acmod);
      if ((acmod & 1) != 0 && acmod != 1) {
        EXPECT_EQ(d.cmixlev, c.cmixlev) << what;
      } else {
        EXPECT_FALSE(d.cmixlev.has_value()) << what;
      }
      if ((acmod & 4) != 0) {
        EXPECT_EQ(d.surmixlev, c.surmixlev) << what;
      } else {
        EXPECT_FALSE(d.surmixlev.has_value()) << what;
      }
      meta::BsiInfo expected_bsi = c.bsi;
      if (c.acmod != Acmod::k2_0) expected_bsi.dsurmod = meta::SurroundMode::kNone;
      if (!dual) {
        expected_bsi.langcod2e = false;
        expected_bsi.audprodi2.reset();
      }
      EXPECT_EQ(d.bsi_info.bsmod, expected_bsi.bsmod) << what;
      EXPECT_EQ(d.bsi_info.dsurmod, expected_bsi.dsurmod) << what;
      EXPECT_EQ(d.bsi_info.langcode, expected_bsi.langcode) << what;
      EXPECT_EQ(d.bsi_info.langcod2e, expected_bsi.langcod2e) << what;
      EXPECT_EQ(d.bsi_info.copyrightb, expected_bsi.copyrightb) << what;
      EXPECT_EQ(d.bsi_info.origbs, expected_bsi.origbs) << what;
      EXPECT_EQ(d.bsi_info.timecod1, expected_bsi.timecod1) << what;
      EXPECT_EQ(d.bsi_info.timecod2, expected_bsi.timecod2) << what;
      EXPECT_EQ(d.bsi_info.audprodi.has_value(), expected_bsi.audprodi.has_value()) << what;
      if (d.bsi_info.audprodi && expected_bsi.audprodi) {
        EXPECT_EQ(d.bsi_info.audprodi->mixlevel, expected_bsi.audprodi->mixlevel) << what;
        EXPECT_EQ(d.bsi_info.audprodi->roomtyp, expected_bsi.audprodi->roomtyp) << what;
      }
      EXPECT_EQ(d.bsi_info.audprodi2.has_value(), expected_bsi.audprodi2.has_value()) << what;
      if (d.bsi_info.audprodi2 && expected_bsi.audprodi2) {
        EXPECT_EQ(d.bsi_info.audprodi2->mixlevel, expected_bsi.audprodi2->mixlevel) << what;
        EXPECT_EQ(d.bsi_info.audprodi2->roomtyp, expected_bsi.audprodi2->roomtyp) << what;
      }
      if (c.alternate_bsi) {
        meta::AlternateBsi a = *c.alternate_bsi;
        EXPECT_EQ(d.alternate_bsi.xbsi1e, a.xbsi1e) << what;
        EXPECT_EQ(d.alternate_bsi.mix.dmixmod, a.mix.dmixmod) << what;
        EXPECT_EQ(d.alternate_bsi.mix.ltrtcmixlev, a.mix.ltrtcmixlev) << what;
        EXPECT_EQ(d.alternate_bsi.mix.ltrtsurmixlev, a.mix.ltrtsurmixlev) << what;
        EXPECT_EQ(d.alternate_bsi.mix.lorocmixlev, a.mix.lorocmixlev) << what;
        EXPECT_EQ(d.alternate_bsi.mix.lorosurmixlev, a.mix.lorosurmixlev) << what;
        EXPECT_EQ(d.alternate_bsi.xbsi2e, a.xbsi2e) << what;
        EXPECT_EQ(d.alternate_bsi.dsurexmod, a.dsurexmod) << what;
        EXPECT_EQ(d.alternate_bsi.dheadphonmod, a.dheadphonmod) << what;
        EXPECT_EQ(d.alternate_bsi.adconvtyp, a.adconvtyp) << what;
        EXPECT_EQ(d.alternate_bsi.xbsi2, a.xbsi2) << what;
        EXPECT_EQ(d.alternate_bsi.encinfo, a.encinfo) << what;
        EXPECT_FALSE(d.bsi_info.timecod1 || d.bsi_info.timecod2) << what;
      }

      // Dynamic-range words: one per block from the block's level, one
      // compr per frame from the mono-downmix (or first programme's) peak.
      std::vector<std::span<const float>> frame_spans;
      for (int ch = 0; ch < channels; ++ch) {
        frame_spans.push_back(std::span<const float>(rt.input[static_cast<std::size_t>(ch)]).subspan(static_cast<std::size_t>(f) * 1536, 1536));
      }
      for (int b = 0; b < 6; ++b) {
        std::vector<std::span<const float>> blocks;
        for (int ch = 0; ch < (dual ? 1 : nfchans); ++ch) blocks.push_back(frame_spans[static_cast<std::size_t>(ch)].subspan(static_cast<std::size_t>(b) * 256, 256));
        const std::uint8_t word = drc ? drc->next(meta::level_dbfs(blocks), c.dialnorm) : 0;
        EXPECT_EQ(d.dynrng[static_cast<std::size_t>(b)], word) << what << ", block " << b;
        if (dual) {
          std::vector<std::span<const float>> second{frame_spans[1].subspan(static_cast<std::size_t>(b) * 256, 256)};
          const std::uint8_t word2 = drc2 ? drc2->next(meta::level_dbfs(second), *c.dialnorm2) : 0;
          EXPECT_EQ(d.dynrng2[static_cast<std::size_t>(b)], word2) << what << ", block " << b;
        }
      }
      if (hc) {
        // compr guards everything a decoder plays: every channel, the LFE
        // included, and the downmixes at the stream's levels.
        const double peak =
            dual ? meta::channel_peak_dbfs(history[0], frame_spans[0])
                 : encoding::programme_peak_dbfs(c.acmod, c.lfe, foundations_detail::downmix_gains(c.cmixlev, c.surmixlev),
                                                 history, frame_spans);
        EXPECT_EQ(d.compr, std::optional<std::uint8_t>(hc->next(peak, c.dialnorm))) << what;
      } else {
        EXPECT_FALSE(d.compr.has_value()) << what;
      }
      if (dual) {
        EXPECT_EQ(d.dialnorm2, c.dialnorm2) << what;
        if (hc2) {
          const double peak = meta::channel_peak_dbfs(history[1], frame_spans[1]);
          EXPECT_EQ(d.compr2, std::optional<std::uint8_t>(hc2->next(peak, *c.dialnorm2))) << what;
        } else {
          EXPECT_FALSE(d.compr2.has_value()) << what;
        }
      }
      for (int ch = 0; ch < channels; ++ch) {
        for (int i = 0; i < 256; ++i) history[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)] = frame_spans[static_cast<std::size_t>(ch)][static_cast<std::size_t>(1280 + i)];
      }
    }
  }
}

}  // namespace
}  // namespace ac3

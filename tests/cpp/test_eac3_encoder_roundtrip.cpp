// E-AC-3 encoder frames decoded by the E-AC-3 decoder: the encoder's and
// the decoder's traces agree field by field, and the decoded PCM follows
// the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3.hpp"
#include "kestrune/verify.hpp"

namespace ac3::eac3 {
namespace {

// Encodes six frames for each Stream setup (channel layout, LFE, block-count code, sample rate,
// bit rate) and decodes each frame as soon as it is coded. The encoder and the decoder each write
// into a trace object, and verify::compare checks the two traces field by field for every frame.
// The traces are locals declared before enc and dec, so they outlive both. The sent and decoded
// PCM are gathered per channel, and once all six frames are in, each channel's SNR is measured
// against the input shifted by 256 samples.
struct Stream {
  std::string name;
  Acmod acmod;
  bool lfe;
  int numblkscod;
  SampleRate rate;
  unsigned kbps;
};

// Channels of one frame: a tone per channel (a low one in the LFE), a
// little noise, and a click in the third frame.
std::vector<std::vector<float>> input(int channels, int samples, int frame, double hz, int lfe) {
  std::vector<std::vector<float>> d(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
  // The seed depends on the frame, so each frame's noise is different but the same on every run. x
  // >> 8 keeps 24 bits, which scale to [0, 1) and then to about ±0.005.
  std::uint32_t x = 0xC0FFEEu + static_cast<std::uint32_t>(frame);
  for (int ch = 0; ch < channels; ++ch) {
    for (int n = 0; n < samples; ++n) {
      x = x * 1664525u + 1013904223u;
      // Here hz is the sample rate. frame * samples + n counts from the start of the stream, so
      // each tone runs on across frame boundaries.
      const double t = static_cast<double>(frame * samples + n) / hz;
      // Full-bandwidth channel ch gets a tone of 440 + 110·ch Hz (channel 1: 550 Hz). The lfe
      // index gets 50 Hz.
      d[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)] = static_cast<float>(
          0.3 * std::sin(2.0 * M_PI * (ch == lfe ? 50.0 : 440.0 + 110.0 * ch) * t) + 0.01 * (static_cast<double>(x >> 8) / 16777216.0 - 0.5));
    }
  }
  // With 1536 samples per frame, the click lands at sample 768 of channel 0.
  if (frame == 2) d[0][static_cast<std::size_t>(samples / 2)] = 0.95f;
  return d;
}

TEST(Eac3EncoderRoundTrip, TracesAgreeOnEveryFrame) {
  const Stream setups[] = {
      {"2/0 six blocks", Acmod::k2_0, false, 3, SampleRate::k48000, 192},
      {"3/2 LFE six blocks", Acmod::k3_2, true, 3, SampleRate::k48000, 448},
      {"1/0 one block", Acmod::k1_0, false, 0, SampleRate::k48000, 192},
      {"1+1 two blocks", Acmod::kDualMono, false, 1, SampleRate::k44100, 192},
      {"2/1 LFE three blocks", Acmod::k2_1, true, 2, SampleRate::k32000, 256},
      {"2/0 at 16 kHz", Acmod::k2_0, false, 3, SampleRate::k16000, 64},
  };
  for (const Stream& s : setups) {
    verify::Eac3SubstreamTrace encoded;
    FrameConfig c;
    c.acmod = s.acmod;
    c.lfe = s.lfe;
    c.numblkscod = s.numblkscod;
    c.sample_rate = s.rate;
    c.bitrate_kbps = s.kbps;
    // Only the dual-mono setup sets the second dialnorm.
    if (s.acmod == Acmod::kDualMono) c.dialnorm2 = 31;
    c.drc = meta::Profile{-31.0, -31.0, 2.0, 6.0, 2.0, -16.0, 20.0, 1.0, 200.0};
    c.trace = &encoded;
    FrameEncoder enc(c);
    verify::Eac3AccessUnitTrace decoded;
    DecoderConfig dc;
    dc.eac3_trace = &decoded;
    Eac3Decoder dec(dc);
    std::vector<std::vector<float>> sent(static_cast<std::size_t>(enc.channel_count()));
    std::vector<std::vector<float>> received(static_cast<std::size_t>(enc.channel_count()));
    for (int frame = 0; frame < 6; ++frame) {
      const std::string what = s.name + ", frame " + std::to_string(frame);
      // The LFE index is the number of full-bandwidth channels, 5 for 3/2. The value -1 matches no
      // channel.
      const auto pcm = input(enc.channel_count(), enc.samples_per_frame(), frame, sample_rate_hz(s.rate),
                             s.lfe ? fullbw_channel_count(s.acmod) : -1);
      std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
      const auto f = enc.encode_frame(spans, {});
      ASSERT_TRUE(f.has_value()) << what;
      const auto out = dec.decode_substream(std::as_bytes(std::span(*f)));
      ASSERT_TRUE(out.has_value()) << what << ": " << describe(out.error());
      ASSERT_FALSE(decoded.substreams().empty()) << what;
      const auto rows = verify::compare(encoded, decoded.substreams().back(), static_cast<std::size_t>(frame), 0);
      EXPECT_TRUE(rows.empty()) << what << ":\n" << verify::report(rows, decoded);
      // The outer expected holds the decode status; the inner optional must hold decoded PCM.
      ASSERT_TRUE(out->has_value()) << what;
      ASSERT_EQ((*out)->channels.size(), sent.size()) << what;
      for (std::size_t ch = 0; ch < sent.size(); ++ch) {
        sent[ch].insert(sent[ch].end(), pcm[ch].begin(), pcm[ch].end());
        received[ch].insert(received[ch].end(), (*out)->channels[ch].begin(), (*out)->channels[ch].end());
      }
    }
    // The decoded PCM is the input 256 samples later.
    for (std::size_t ch = 0; ch < sent.size(); ++ch) {
      double signal = 0.0, noise = 0.0;
      // Comparison starts at 512, after the decoder's start-up output. For six 1536-sample frames,
      // that compares 8704 samples.
      for (std::size_t n = 512; n < received[ch].size(); ++n) {
        const double x = sent[ch][n - 256];
        signal += x * x;
        noise += (received[ch][n] - x) * (received[ch][n] - x);
      }
      // The floor of 1e-30 keeps the division finite when the noise is zero. A result above 15 dB
      // means the error energy is under about 3% of the signal energy.
      const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-30));
      EXPECT_GT(snr, 15.0) << s.name << ", channel " << ch;
    }
  }
}

}  // namespace
}  // namespace ac3::eac3

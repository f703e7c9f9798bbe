// A transform is loud by what its windowed input puts into the bins its
// channel codes. An impulse at the first sample of an LFE transform's window
// lies at the peak of the transform before it, which rebuilds it alone; the
// later transform holds it some 77 dB down and must not count as a hole, so
// no frame is coded otherwise for it: the full-bandwidth channels keep the
// bandwidth and (AC-3) the exponents they have beside a silent LFE, and
// (E-AC-3) every frame is coded as decided.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/eac3.hpp"
#include "eac3/encoder/encoder_state.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using Pcm = std::vector<std::vector<float>>;

// Broadband noise at about -20 dBFS in the full-bandwidth channels; the
// LFE (last) silent, or with one impulse every 1536 samples, each at the
// peak of one transform's window and the first sample of the next one's,
// in a different block of the frame each time.
Pcm material(int fullbw, int samples, bool impulses) {
  Pcm in(static_cast<std::size_t>(fullbw + 1), std::vector<float>(static_cast<std::size_t>(samples)));
  std::uint32_t x = 12345;
  for (int ch = 0; ch < fullbw; ++ch) {
    for (float& v : in[static_cast<std::size_t>(ch)]) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<float>(0.17 * (static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0));
    }
  }
  if (impulses) {
    for (int f = 0; 1536 * f + 1536 <= samples; ++f) in.back()[static_cast<std::size_t>(1536 * f + 256 * (1 + f % 5))] = 0.5f;
  }
  return in;
}

std::vector<std::span<const float>> frame_of(const Pcm& in, int frame, int samples) {
  std::vector<std::span<const float>> spans;
  for (const auto& x : in) spans.push_back(std::span(x).subspan(static_cast<std::size_t>(frame * samples), static_cast<std::size_t>(samples)));
  return spans;
}

TEST(WindowLoudness, AnLfeImpulseAtAWindowsFirstSampleStepsNoFrame) {
  constexpr int kFrames = 10;
  for (const std::int32_t kbps : {448, 640}) {
    const auto traces = [&](bool impulses) {
      EncoderConfig c;
      c.acmod = Acmod::k3_0;
      c.lfe = true;
      c.bitrate_kbps = kbps;
      FrameEncoder encoder(c);
      verify::FrameTrace trace;
      DecoderConfig dc;
      dc.trace = &trace;
      FrameDecoder decoder(dc);
      const Pcm in = material(3, kFrames * 1536, impulses);
      std::vector<verify::FrameTrace> out;
      for (int f = 0; f < kFrames; ++f) {
        const auto coded = encoder.encode_frame(frame_of(in, f, 1536));
        EXPECT_TRUE(coded && decoder.decode_frame(std::as_bytes(std::span(*coded))).has_value());
        if (!coded || trace.blocks[5].streams.size() < 3) return out;
        out.push_back(trace);
      }
      return out;
    };
    const auto with = traces(true);
    const auto without = traces(false);
    ASSERT_EQ(with.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(without.size(), static_cast<std::size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
      for (int b = 0; b < 6; ++b) {
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_EQ(with[static_cast<std::size_t>(f)].blocks[static_cast<std::size_t>(b)].streams[static_cast<std::size_t>(ch)].exponents,
                    without[static_cast<std::size_t>(f)].blocks[static_cast<std::size_t>(b)].streams[static_cast<std::size_t>(ch)].exponents)
              << "AC-3 " << kbps << " kbit/s, frame " << f << " block " << b << " channel " << ch;
        }
      }
    }
  }
  for (const int numblkscod : {1, 3}) {
    for (const std::uint32_t kbps : {448u, 800u}) {
      const auto traces = [&](bool impulses) {
        eac3::FrameConfig c;
        c.acmod = Acmod::k3_0;
        c.lfe = true;
        c.numblkscod = numblkscod;
        c.bitrate_kbps = kbps;
        c.auto_tools = true;
        eac3::FrameEncoder encoder(c);
        verify::Eac3AccessUnitTrace decoded;
        DecoderConfig dc;
        dc.eac3_trace = &decoded;
        Eac3Decoder decoder(dc);
        const int samples = encoder.samples_per_frame();
        const Pcm in = material(3, kFrames * 1536, impulses);
        std::vector<verify::Eac3SubstreamTrace> out;
        for (int f = 0; f < kFrames * 1536 / samples; ++f) {
          const auto coded = encoder.encode_frame(frame_of(in, f, samples), {});
          EXPECT_TRUE(coded.has_value());
          if (!coded) return out;
          const auto result = decoder.decode_substream(std::as_bytes(std::span(*coded)));
          EXPECT_TRUE(result && result->has_value());
          if (!result || !result->has_value() || decoded.substreams().empty()) return out;
          // The frame is coded as decided, and counts no hole.
          const eac3::detail::StepDown& step = eac3::detail::EncoderAccess::of(encoder).step;
          EXPECT_EQ(step.rung, 0) << "frame " << f;
          EXPECT_EQ(step.holes, 0) << "frame " << f;
          out.push_back(decoded.substreams().back());
        }
        return out;
      };
      const auto with = traces(true);
      const auto without = traces(false);
      ASSERT_EQ(with.size(), static_cast<std::size_t>(kFrames * 1536 / (256 * (numblkscod == 3 ? 6 : numblkscod + 1))));
      ASSERT_EQ(without.size(), with.size());
      for (std::size_t f = 0; f < with.size(); ++f) {
        for (std::size_t b = 0; b < static_cast<std::size_t>(with[f].blocks_per_syncframe); ++b) {
          for (std::size_t ch = 0; ch < 3; ++ch) {
            const std::string where = "E-AC-3 " + std::to_string(numblkscod == 3 ? 6 : numblkscod + 1) + " blocks, " +
                                      std::to_string(kbps) + " kbit/s, frame " + std::to_string(f) + " block " +
                                      std::to_string(b) + " channel " + std::to_string(ch);
            const verify::Eac3StreamTrace& a = with[f].blocks[b].streams[ch];
            const verify::Eac3StreamTrace& z = without[f].blocks[b].streams[ch];
            EXPECT_EQ(a.endmant, z.endmant) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ac3

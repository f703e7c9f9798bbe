// Caller spans longer than a frame: the decoder and its output stage must use
// each span's first 1536 samples only, on the decoded and the concealed path.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ac3_test_frames.hpp"
#include "kestrune/ac3/decoder.hpp"

namespace ac3 {
namespace {

using test::Ac3FrameSpec;
using test::build_ac3_frame;

constexpr std::size_t kFrame = 1536;
constexpr std::size_t kLong = 2 * kFrame + 7;
constexpr float kMarker = 12345.5f;  // far outside full scale: rewritten or read, it shows

TEST(Ac3DecoderLongSpans, OnlyTheFrameIsWrittenOrRead) {
  // Three frames of 3/2 + LFE with the RF compression word; the third is
  // damaged, so it is concealed from the second.
  Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.lfe = true;
  spec.frmsizecod = 30;
  spec.csnroffst = 12;
  spec.compr = 0x2A;
  std::vector<std::vector<std::uint8_t>> frames;
  for (unsigned seed = 1; seed <= 2; ++seed) {
    spec.mantissa_seed = seed;
    frames.push_back(build_ac3_frame(spec).bytes);
  }
  frames.push_back(frames[1]);
  frames[2][90] ^= 0x80;

  struct Case {
    OutputMode mode;
    CompressionMode compression;
  };
  const Case cases[] = {
      {OutputMode::kAsCoded, CompressionMode::kLine}, {OutputMode::kLoRo, CompressionMode::kRf},
      {OutputMode::kLtRt, CompressionMode::kRf},      {OutputMode::kLtRt, CompressionMode::kLine},
      {OutputMode::kMono, CompressionMode::kRf},
  };
  for (const Case& c : cases) {
    DecoderConfig config;
    config.output.mode = c.mode;
    config.output.compression = c.compression;
    config.output.apply_dialnorm = true;
    config.output.mix_lfe = true;
    config.concealment = 1;
    FrameDecoder reference(config);
    FrameDecoder into(config);
    std::vector<std::vector<float>> pcm(6, std::vector<float>(kLong, kMarker));
    std::vector<std::span<float>> out(pcm.begin(), pcm.end());
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const auto bytes = std::as_bytes(std::span<const std::uint8_t>(frames[f]));
      const auto expected = reference.decode_frame(bytes);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(expected->concealed, f == 2);
      // The frame's samples start from the marker too: only the output
      // stage's own writes may replace them.
      for (auto& channel : pcm) std::fill(channel.begin(), channel.end(), kMarker);
      const auto got = into.decode_frame_into(bytes, out);
      ASSERT_TRUE(got.has_value()) << int(c.mode) << " frame " << f;
      ASSERT_EQ(got->concealed, f == 2);
      for (std::size_t ch = 0; ch < expected->channels.size(); ++ch) {
        for (std::size_t i = 0; i < kFrame; ++i) {
          ASSERT_EQ(pcm[ch][i], expected->channels[ch][i])
              << "mode " << int(c.mode) << " frame " << f << " channel " << ch << " sample " << i;
        }
      }
      for (std::size_t ch = 0; ch < pcm.size(); ++ch) {
        for (std::size_t i = kFrame; i < kLong; ++i) {
          ASSERT_EQ(pcm[ch][i], kMarker) << "mode " << int(c.mode) << " frame " << f << " channel " << ch;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ac3

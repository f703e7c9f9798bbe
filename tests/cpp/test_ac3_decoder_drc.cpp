#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ac3_test_frames.hpp"
#include "decoding/core.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"

namespace ac3 {
namespace {

using test::Ac3FrameSpec;
using test::build_ac3_frame;

// A frame with non-zero mantissas in every channel (the LFE included).
Ac3FrameSpec loud_spec(unsigned acmod, bool lfe) {
  Ac3FrameSpec spec;
  spec.acmod = acmod;
  spec.lfe = lfe;
  spec.frmsizecod = 30;
  spec.dialnorm = 31;
  spec.csnroffst = 10;
  spec.mantissa_seed = 11;
  return spec;
}

std::vector<std::vector<float>> decode_pcm(const test::Ac3TestFrame& frame, const DecoderConfig& config) {
  FrameDecoder decoder(config);
  auto decoded = decoder.decode_frame(frame.span());
  EXPECT_TRUE(decoded.has_value());
  return decoded ? decoded->channels : std::vector<std::vector<float>>{};
}

// Every sample of channel c in [first, last) equals the reference times gains[c].
void expect_scaled(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& ref,
                   const std::vector<double>& gains, int first, int last, const char* what) {
  ASSERT_EQ(got.size(), gains.size()) << what;
  for (std::size_t c = 0; c < got.size(); ++c) {
    double peak = 0.0;
    for (int i = first; i < last; ++i) {
      peak = std::max(peak, std::fabs(static_cast<double>(ref[c][i])));
      ASSERT_NEAR(got[c][i], ref[c][i] * gains[c], 1e-5 * std::fabs(ref[c][i] * gains[c]) + 1e-9)
          << what << " channel " << c << " sample " << i;
    }
    ASSERT_GT(peak, 1e-4) << what << " channel " << c << " is silent";
  }
}

TEST(Ac3DecoderDrc, GainsOfTheDynamicRangeWords) {
  const double half = 0.5;            // dynrng 0xE0: X = -1, Y = 0
  const double compr = 0.1015625;     // compr 0xCA: 2^-4 (1 + 10/16)
  struct Case {
    const char* what;
    double drc_scale;
    bool heavy;
    CompressionMode mode;
    bool with_compr;
    double gain;
  };
  const Case cases[] = {
      {"scale 0", 0.0, false, CompressionMode::kCustom, true, 1.0},
      {"scale 1", 1.0, false, CompressionMode::kCustom, true, half},
      {"scale 0.5", 0.5, false, CompressionMode::kCustom, true, std::sqrt(half)},
      {"heavy with compr", 0.5, true, CompressionMode::kCustom, true, compr},
      {"heavy with compr, scale 0", 0.0, true, CompressionMode::kCustom, true, compr},
      {"heavy without compr", 0.5, true, CompressionMode::kCustom, false, std::sqrt(half)},
      {"line mode", 0.0, true, CompressionMode::kLine, true, half},
      {"RF mode", 0.0, false, CompressionMode::kRf, true, compr},
      {"RF mode without compr", 0.25, false, CompressionMode::kRf, false, half},
  };
  for (const Case& c : cases) {
    Ac3FrameSpec spec = loud_spec(7, true);
    spec.blocks[0].dynrng = 0xE0;
    if (c.with_compr) spec.compr = 0xCA;
    const auto frame = build_ac3_frame(spec);
    const auto ref = decode_pcm(frame, {});
    DecoderConfig config;
    config.drc_scale = c.drc_scale;
    config.heavy_compression = c.heavy;
    config.output.compression = c.mode;
    const auto got = decode_pcm(frame, config);
    expect_scaled(got, ref, std::vector<double>(6, c.gain), 0, 1536, c.what);
  }
}

TEST(Ac3DecoderDrc, PositiveDynrngAndLateWords) {
  Ac3FrameSpec spec = loud_spec(2, false);
  spec.blocks[3].dynrng = 0x20;  // X = 1: gain 2 from block 3 on
  const auto frame = build_ac3_frame(spec);
  DecoderConfig config;
  config.drc_scale = 1.0;
  FrameDecoder decoder(config);
  const auto decoded = decoder.decode_frame(frame.span());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->dynrng, (std::array<std::uint8_t, 6>{0, 0, 0, 0x20, 0x20, 0x20}));
  const auto ref = decode_pcm(frame, {});
  // Blocks 0..2 are untouched; blocks 4 and 5 overlap only scaled blocks.
  expect_scaled(decoded->channels, ref, {1.0, 1.0}, 0, 768, "before the word");
  expect_scaled(decoded->channels, ref, {2.0, 2.0}, 1024, 1536, "after the word");
}

TEST(Ac3DecoderDrc, DualMonoSecondProgrammeHasItsOwnWords) {
  Ac3FrameSpec spec = loud_spec(0, true);
  spec.blocks[0].dynrng = 0xE0;   // 0.5
  spec.blocks[0].dynrng2 = 0x20;  // 2.0
  spec.compr = 0xCA;
  const auto frame = build_ac3_frame(spec);
  const auto ref = decode_pcm(frame, {});

  DecoderConfig line;
  line.drc_scale = 1.0;
  expect_scaled(decode_pcm(frame, line), ref, {0.5, 2.0, 0.5}, 0, 1536, "dynrng and dynrng2");

  // Heavy compression: the first programme and the LFE take compr; the
  // second has no compr2 and falls back to dynrng2.
  DecoderConfig heavy;
  heavy.drc_scale = 1.0;
  heavy.heavy_compression = true;
  expect_scaled(decode_pcm(frame, heavy), ref, {0.1015625, 2.0, 0.1015625}, 0, 1536, "compr and dynrng2");

  FrameDecoder decoder;
  const auto decoded = decoder.decode_frame(frame.span());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->dynrng2, (std::array<std::uint8_t, 6>{0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));
  EXPECT_EQ(decoded->compr, std::optional<std::uint8_t>(0xCA));
  EXPECT_FALSE(decoded->compr2.has_value());
}

// The text a decoder's constructor throws for `config`, empty when it builds.
template <class Decoder>
std::string refusal_when_built(const DecoderConfig& config) {
  try {
    Decoder decoder(config);
  } catch (const std::invalid_argument& refused) {
    return refused.what();
  }
  return {};
}

// A drc_scale that is not finite would turn every block that carries a
// dynrng word to NaN, and one past 30 either way could carry it to
// infinities or silence: both decoders refuse them when built, in any
// compression mode, and the text names the setting and the value, in the
// shortest digits that read back as it, never those of a scale taken. Scales
// from -30 to 30, negative ones too, are taken.
TEST(Ac3DecoderDrc, ScalesThatAreNotFiniteOrTooLargeAreRefused) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string kText = "drc_scale must be a finite number from -30 to 30, not ";
  const struct {
    double scale;
    std::string text;
  } cases[] = {{std::numeric_limits<double>::quiet_NaN(), kText + "nan"},
               {kInf, kText + "inf"},
               {-kInf, kText + "-inf"},
               {1e6, kText + "1e+06"},
               {30.5, kText + "30.5"},
               {-31.0, kText + "-31"},
               // Just past the bounds: shown to the digit that tells them from 30.
               {30.0000001, kText + "30.0000001"},
               {std::nextafter(-30.0, -31.0), kText + "-30.000000000000004"},
               {0.0, ""},
               {-2.0, ""},
               {30.0, ""},
               {-30.0, ""}};
  for (const auto& c : cases) {
    for (const CompressionMode mode : {CompressionMode::kCustom, CompressionMode::kLine, CompressionMode::kRf}) {
      DecoderConfig config;
      config.drc_scale = c.scale;
      config.output.compression = mode;
      EXPECT_EQ(decoder_config_refusal(config).value_or(""), c.text) << c.scale;
      EXPECT_EQ(refusal_when_built<FrameDecoder>(config), c.text) << c.scale;
      EXPECT_EQ(refusal_when_built<Eac3Decoder>(config), c.text) << c.scale;
    }
  }
  // At the largest scales taken, the strongest cut and boost words keep a
  // full-scale sample a normal float.
  for (const double scale : {30.0, -30.0}) {
    for (const std::uint8_t word : {std::uint8_t{0x80}, std::uint8_t{0x7F}}) {
      const auto sample = static_cast<float>(decoding::drc_gain(word, std::nullopt, scale, false));
      EXPECT_TRUE(std::isnormal(sample)) << scale << ", " << int{word} << ": " << sample;
    }
  }
}

}  // namespace
}  // namespace ac3

// What the E-AC-3 decoder does with a substream's PCM: the dynamic-range
// gains, concealment of lost substreams (fade and mute), the transient
// pre-noise holdback, and AC-3 syncframes through the output stage once,
// concealed or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ac3_test_frames.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;

Eac3FrameSpec noisy(unsigned acmod = 2) {
  Eac3FrameSpec s;
  s.acmod = acmod;
  s.frame_words = 1024;
  s.exponent = 12;
  s.mantissa_seed = 11;
  s.dithflage = true;
  s.dither = false;
  return s;
}

Eac3FrameSpec silent() {
  Eac3FrameSpec s;
  s.dithflage = true;
  s.dither = false;
  return s;
}

std::vector<std::vector<float>> pcm_of(Eac3Decoder& decoder, const Eac3TestFrame& frame) {
  const auto result = decoder.decode_substream(frame.view());
  EXPECT_TRUE(result.has_value()) << describe(result.error());
  if (!result || !*result) return {};
  return (*result)->channels;
}

// Largest |a - g b| over the samples, relative to the largest |a|.
double misfit(const std::vector<float>& a, const std::vector<float>& b, double g) {
  double worst = 0.0;
  double peak = 1e-30;
  for (std::size_t n = 0; n < a.size(); ++n) {
    worst = std::max(worst, std::fabs(a[n] - g * b[n]));
    peak = std::max(peak, static_cast<double>(std::fabs(a[n])));
  }
  return worst / peak;
}

TEST(Eac3DecoderOutput, DynamicRangeGains) {
  // dynrng 0x3A: X = 1, Y = 26: (32 + 26) / 64 x 2^2; compr 0xE5: X = -2, Y = 5.
  const double dynrng_gain = (32.0 + 26.0) / 64.0 * 4.0;
  const double compr_gain = (16.0 + 5.0) / 32.0 * 0.5;
  Eac3FrameSpec plain = noisy();
  Eac3FrameSpec ranged = plain;
  ranged.dynrng = 0x3A;
  Eac3FrameSpec heavy = ranged;
  heavy.compr = 0xE5;
  struct Case {
    const char* name;
    const Eac3FrameSpec* spec;
    double drc_scale;
    bool heavy_compression;
    double gain;
  };
  const Case cases[] = {
      {"scale 0 leaves dynrng unapplied", &ranged, 0.0, false, 1.0},
      {"scale 1 applies the gain exactly", &ranged, 1.0, false, dynrng_gain},
      {"scale 0.5 applies its square root", &ranged, 0.5, false, std::sqrt(dynrng_gain)},
      {"heavy compression without compr uses dynrng", &ranged, 0.5, true, std::sqrt(dynrng_gain)},
      {"heavy compression with compr, unscaled", &heavy, 0.0, true, compr_gain},
      {"compr without heavy compression is not applied", &heavy, 1.0, false, dynrng_gain},
  };
  Eac3Decoder reference;
  const auto base = pcm_of(reference, write_eac3_frame(plain));
  ASSERT_EQ(base.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderConfig config;
    config.drc_scale = c.drc_scale;
    config.heavy_compression = c.heavy_compression;
    Eac3Decoder decoder(config);
    const auto result = decoder.decode_substream(write_eac3_frame(*c.spec).view());
    ASSERT_TRUE(result && *result);
    // Block 0's word holds in the blocks that send none.
    EXPECT_EQ((*result)->dynrng, (std::array<std::uint8_t, 6>{0x3A, 0x3A, 0x3A, 0x3A, 0x3A, 0x3A}));
    const auto& pcm = (*result)->channels;
    ASSERT_EQ(pcm.size(), 2u);
    for (int ch = 0; ch < 2; ++ch) EXPECT_LT(misfit(pcm[ch], base[ch], c.gain), 1e-5) << ch;
  }
}

TEST(Eac3DecoderOutput, DualMonoSecondChannelFollowsItsOwnWords) {
  Eac3FrameSpec plain = noisy(0);
  Eac3FrameSpec ranged = plain;
  ranged.dynrng = 0x20;   // X = 1, Y = 0: gain 2
  ranged.dynrng2 = 0xE0;  // X = -1, Y = 0: gain 1/2
  DecoderConfig config;
  config.drc_scale = 1.0;
  Eac3Decoder a;
  Eac3Decoder b(config);
  const auto base = pcm_of(a, write_eac3_frame(plain));
  const auto pcm = pcm_of(b, write_eac3_frame(ranged));
  ASSERT_EQ(pcm.size(), 2u);
  EXPECT_LT(misfit(pcm[0], base[0], 2.0), 1e-5);
  EXPECT_LT(misfit(pcm[1], base[1], 0.5), 1e-5);
}

// The first block of a substitute, and its later blocks, against what the
// last good substream leaves behind.
TEST(Eac3DecoderOutput, ConcealmentFadesAndMutes) {
  const double r = std::pow(10.0, -1.0 / 6.0);
  const Eac3TestFrame good = write_eac3_frame(noisy());
  Eac3TestFrame damaged = good;
  damaged.bytes[100] ^= 0x10;  // fails the CRC

  // Without a record the error comes back, whatever the mode.
  DecoderConfig fade;
  fade.concealment = 1;
  {
    Eac3Decoder decoder(fade);
    const auto result = decoder.decode_substream(damaged.view());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DecodeError::kBadCrc);
  }

  Eac3Decoder decoder(fade);
  pcm_of(decoder, good);
  const auto first = decoder.decode_substream(damaged.view());
  ASSERT_TRUE(first && *first);
  const DecodedSubstream& s1 = **first;
  ASSERT_TRUE(s1.concealed.has_value());
  EXPECT_EQ(s1.concealed->error, DecodeError::kBadCrc);
  EXPECT_EQ(s1.concealed->action, Concealment::kFaded);
  EXPECT_EQ(s1.acmod, Acmod::k2_0);
  EXPECT_EQ(s1.dynrng, (std::array<std::uint8_t, 6>{}));
  ASSERT_EQ(s1.channels.size(), 2u);
  ASSERT_EQ(s1.channels[0].size(), 1536u);
  // From block 1 on, each block is the one before it times r.
  const auto block = [](const std::vector<float>& x, int b) {
    return std::vector<float>(x.begin() + 256 * b, x.begin() + 256 * (b + 1));
  };
  for (int b = 1; b < 5; ++b) EXPECT_LT(misfit(block(s1.channels[0], b + 1), block(s1.channels[0], b), r), 1e-5) << b;
  // A second substitute continues the fade: its first block is the last
  // good block at r^7 over the overlap at r^6, which is block 1 of the
  // first substitute times r^5.
  const auto second = decoder.decode_substream(damaged.view());
  ASSERT_TRUE(second && *second);
  EXPECT_LT(misfit(block((*second)->channels[0], 0), block(s1.channels[0], 1), std::pow(r, 5)), 1e-5);

  // Mute: block 0 is the pending overlap of the last good block, which is
  // what a silent substream would have output there; the rest is zero.
  Eac3Decoder reference;
  pcm_of(reference, good);
  const auto overlap = pcm_of(reference, write_eac3_frame(silent()));
  DecoderConfig mute;
  mute.concealment = 2;
  Eac3Decoder muting(mute);
  pcm_of(muting, good);
  const auto muted = muting.decode_substream(damaged.view());
  ASSERT_TRUE(muted && *muted);
  EXPECT_EQ((*muted)->concealed->action, Concealment::kMuted);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(block((*muted)->channels[ch], 0), block(overlap[ch], 0));
    for (std::size_t n = 256; n < 1536; ++n) ASSERT_EQ((*muted)->channels[ch][n], 0.0f);
  }
  // A short span, five bytes with a sync word included, is concealed from
  // the row of the last good substream.
  const std::vector<std::uint8_t> five{0x0B, 0x77, 0x00, 0x00, 0x00};
  const auto short_span = muting.decode_substream({reinterpret_cast<const std::byte*>(five.data()), five.size()});
  ASSERT_TRUE(short_span && *short_span);
  EXPECT_EQ((*short_span)->concealed->error, DecodeError::kTruncated);
  Eac3Decoder fresh(mute);
  const auto lost = fresh.decode_substream({reinterpret_cast<const std::byte*>(five.data()), five.size()});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), DecodeError::kTruncated);
}

TEST(Eac3DecoderOutput, TransientPreNoiseHoldsTheRowBackOneSubstream) {
  Eac3FrameSpec transient = noisy();
  transient.transproce = true;
  transient.chintransproc = {true, false};
  transient.transprocloc = {97, 0};  // sample 388
  transient.transproclen = {40, 0};
  Eac3FrameSpec plain = noisy();
  plain.mantissa_seed = 12;

  Eac3Decoder decoder;
  const auto held = decoder.decode_substream(write_eac3_frame(transient).view());
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(held->has_value());
  EXPECT_EQ(decoder.latency_samples(), 1536);
  // The next substream, without pre-noise data, releases the first.
  Eac3FrameSpec unmarked = transient;
  unmarked.transproce = false;
  Eac3Decoder direct;
  const auto first_alone = pcm_of(direct, write_eac3_frame(unmarked));
  ASSERT_EQ(first_alone.size(), 2u);
  const auto released = decoder.decode_substream(write_eac3_frame(plain).view());
  ASSERT_TRUE(released && *released);
  ASSERT_EQ((*released)->channels.size(), 2u);
  // Channel 1 carries no pre-noise data, and channel 0's location reaches
  // 900 samples before the first substream, which the decoder does not
  // hold: both leave exactly as a direct decode gives them.
  EXPECT_EQ((*released)->channels[1], first_alone[1]);
  EXPECT_EQ((*released)->channels[0], first_alone[0]);
  EXPECT_EQ(decoder.latency_samples(), 1536);
  const auto flushed = decoder.flush();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(decoder.latency_samples(), 0);

  // A transient location past the end of the frame cannot be processed.
  Eac3FrameSpec late = transient;
  late.transprocloc = {385, 0};
  Eac3Decoder rejecting;
  const auto result = rejecting.decode_substream(write_eac3_frame(late).view());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DecodeError::kUnsupported);
}

TEST(Eac3DecoderOutput, Ac3SyncframesPassTheOutputStageOnce) {
  const auto ac3 = test::build_5_1_ac3_frame();
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(ac3.bytes.data()), ac3.bytes.size());
  for (OutputMode mode : {OutputMode::kAsCoded, OutputMode::kLoRo}) {
    DecoderConfig config;
    config.output.apply_dialnorm = true;
    config.output.mode = mode;
    FrameDecoder reference(config);
    Eac3Decoder decoder(config);
    for (int f = 0; f < 2; ++f) {
      const auto expected = reference.decode_frame(bytes);
      const auto result = decoder.decode_substream(bytes);
      ASSERT_TRUE(expected && result && *result);
      EXPECT_EQ((*result)->bsid, 16);
      EXPECT_EQ((*result)->numblkscod, 3);
      EXPECT_EQ((*result)->channels, expected->channels);
    }
  }
}

// An AC-3 syncframe the embedded decoder concealed is a substitute, marked
// as such through both paths, with the samples the AC-3 decoder gives it;
// decoded syncframes around it stay unmarked.
TEST(Eac3DecoderOutput, Ac3SyncframesConcealedByTheEmbeddedDecoderAreMarked) {
  const auto ac3 = test::build_5_1_ac3_frame();
  auto damaged_bytes = ac3.bytes;
  damaged_bytes[damaged_bytes.size() / 2] ^= 0x10;  // fails the CRC
  const auto view = [](const std::vector<std::uint8_t>& b) {
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(b.data()), b.size());
  };
  const auto good = view(ac3.bytes);
  const auto damaged = view(damaged_bytes);
  const std::span<const std::byte> sequence[] = {good, damaged, damaged, good};
  for (std::uint8_t mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    DecoderConfig config;
    config.concealment = mode;
    config.output.apply_dialnorm = true;
    config.output.mode = OutputMode::kLoRo;
    const std::uint8_t action = mode == 1 ? Concealment::kFaded : Concealment::kMuted;
    FrameDecoder reference(config);
    Eac3Decoder substreams(config);
    Eac3Decoder units(config);
    for (std::size_t f = 0; f < std::size(sequence); ++f) {
      SCOPED_TRACE(f);
      const auto expected = reference.decode_frame(sequence[f]);
      const auto s = substreams.decode_substream(sequence[f]);
      const auto u = units.decode_access_unit(sequence[f]);
      ASSERT_TRUE(expected && s && *s && u && *u);
      EXPECT_EQ((*s)->channels, expected->channels);
      EXPECT_EQ((*u)->channels, expected->channels);
      ASSERT_EQ((*s)->concealed.has_value(), expected->concealed);
      ASSERT_EQ((*u)->concealed.has_value(), expected->concealed);
      if (!expected->concealed) continue;
      EXPECT_EQ((*s)->concealed->error, DecodeError::kBadCrc);
      EXPECT_EQ((*s)->concealed->action, action);
      EXPECT_EQ((*u)->concealed->error, DecodeError::kBadCrc);
      EXPECT_EQ((*u)->concealed->action, action);
    }
  }
}

}  // namespace
}  // namespace ac3

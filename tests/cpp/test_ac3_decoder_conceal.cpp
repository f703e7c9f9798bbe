/*
 * Tests what the frame decoder does when a frame fails after a good one: depending on the
 * concealment setting it either fades the last good block out over later blocks, mutes after the
 * delay-line tail, or returns the error. Each test first decodes a good frame so the decoder holds
 * state to conceal from, then decodes a damaged one. The tests check the samples, the concealed,
 * conceal_muted and conceal_error fields, the header carried from the stored frame, and writing
 * into caller buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ac3_test_frames.hpp"
#include "kestrune/ac3/decoder.hpp"

namespace ac3 {
namespace {

using test::Ac3FrameSpec;
using test::Ac3TestFrame;
using test::build_ac3_frame;

// Per-block gain the fade tests expect: block k of a concealed run is scaled by kG to the power k.
constexpr double kG = 0.6812920690579611;

using Pcm = std::vector<std::vector<float>>;

// Views the byte vector as std::byte so the damaged copies can be decoded like the builder's
// frames.
std::span<const std::byte> as_span(const std::vector<std::uint8_t>& bytes) {
  return std::as_bytes(std::span<const std::uint8_t>(bytes));
}

// Concealment fixture: a frame whose only sound is in block 5, so that its
// last block is visible in the PCM; a silent frame that shows the tail the
// delay lines hold; and a damaged frame.
struct Frames {
  // Built with blocks 0 to 4 silent, so block 5 is the only sound.
  Ac3TestFrame last_block_only;
  Ac3TestFrame silent;
  std::vector<std::uint8_t> damaged;
  std::vector<float> block5;  // 2 x first half of block 5's windowed transform, channel 0
  std::vector<float> tail;    // 2 x its second half

  // The reference decoder decodes the two frames in a row, so `silent` comes out as nothing but
  // the overlap tail left by block 5. Samples 1280 to 1535 of the first frame are block 5's first
  // half, and samples 0 to 255 of the second frame are its tail. Flipping a bit in byte 200 is
  // expected to fail the CRC.
  Frames() {
    Ac3FrameSpec spec;
    spec.csnroffst = 12;
    spec.mantissa_seed = 21;
    for (int b = 0; b < 5; ++b) spec.blocks[b].silent = true;
    last_block_only = build_ac3_frame(spec);
    silent = build_ac3_frame(Ac3FrameSpec{});
    damaged = last_block_only.bytes;
    damaged[200] ^= 0x20;
    FrameDecoder reference;
    const auto a = reference.decode_frame(last_block_only.span());
    const auto z = reference.decode_frame(silent.span());
    block5.assign(a->channels[0].begin() + 1280, a->channels[0].end());
    tail.assign(z->channels[0].begin(), z->channels[0].begin() + 256);
  }
};

// The tolerance is relative, with a tiny absolute floor so that expected zeros still compare.
void expect_close(float got, double expected, const char* what, int i) {
  ASSERT_NEAR(got, expected, 1e-5 * std::fabs(expected) + 1e-9) << what << " sample " << i;
}

// Mode 1 fades. The second concealed frame goes on from kG^6 because the first frame used six
// blocks. The good frame after it only adds a tail faded over twelve blocks, and the rest of that
// frame is exactly zero.
TEST(Ac3DecoderConceal, FadeDecaysByTheBlockFactor) {
  const Frames f;
  DecoderConfig config;
  config.concealment = 1;
  FrameDecoder decoder(config);
  ASSERT_TRUE(decoder.decode_frame(f.last_block_only.span()).has_value());
  const auto first = decoder.decode_frame(as_span(f.damaged));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->concealed);
  EXPECT_FALSE(first->conceal_muted);
  EXPECT_EQ(first->conceal_error, DecodeError::kBadCrc);
  const auto second = decoder.decode_frame(as_span(f.damaged));
  ASSERT_TRUE(second.has_value());
  const auto after = decoder.decode_frame(f.silent.span());
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->concealed);

  for (int n = 0; n < 256; ++n) {
    // Block 0: the faded first half of the stored block plus the delay line.
    const double b0 = kG * f.block5[n] + f.tail[n];
    expect_close(first->channels[0][n], b0, "first block", n);
    for (int k = 1; k < 6; ++k) expect_close(first->channels[0][256 * k + n], std::pow(kG, k) * b0, "block k", n);
    // The second concealed frame continues at g^7 (first half) and g^6.
    expect_close(second->channels[0][n], std::pow(kG, 6) * b0, "second frame", n);
    // A good frame overlap-adds with the faded tail.
    expect_close(after->channels[0][n], std::pow(kG, 12) * f.tail[n], "good frame after", n);
  }
  // Past the overlap the silent frame adds nothing of its own.
  for (int i = 256; i < 1536; ++i) ASSERT_EQ(after->channels[0][i], 0.0f) << i;
}

// In mute mode the first concealed frame still adds the tail already held in the delay line, then
// zeros. The second frame has no tail left and is all zeros in every channel.
TEST(Ac3DecoderConceal, MuteKeepsOnlyTheTail) {
  const Frames f;
  DecoderConfig config;
  config.concealment = 7;  // any value other than 0 and 1 mutes
  FrameDecoder decoder(config);
  ASSERT_TRUE(decoder.decode_frame(f.last_block_only.span()).has_value());
  const auto first = decoder.decode_frame(as_span(f.damaged));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->concealed);
  EXPECT_TRUE(first->conceal_muted);
  for (int n = 0; n < 256; ++n) expect_close(first->channels[0][n], f.tail[n], "tail", n);
  for (int i = 256; i < 1536; ++i) ASSERT_EQ(first->channels[0][i], 0.0f) << i;
  const auto second = decoder.decode_frame(as_span(f.damaged));
  ASSERT_TRUE(second.has_value());
  for (const auto& channel : second->channels) {
    for (float v : channel) ASSERT_EQ(v, 0.0f);
  }
}

// With no good frame decoded yet, every mode returns the CRC error. After a good frame, only mode
// 0 still returns it, and modes 1 and 2 give a frame.
TEST(Ac3DecoderConceal, NothingToConcealFrom) {
  const Frames f;
  for (std::uint8_t mode : {0, 1, 2}) {
    DecoderConfig config;
    config.concealment = mode;
    FrameDecoder decoder(config);
    const auto first = decoder.decode_frame(as_span(f.damaged));
    ASSERT_FALSE(first.has_value()) << int(mode);
    EXPECT_EQ(first.error(), DecodeError::kBadCrc);
    ASSERT_TRUE(decoder.decode_frame(f.silent.span()).has_value());
    const auto later = decoder.decode_frame(as_span(f.damaged));
    EXPECT_EQ(later.has_value(), mode != 0) << int(mode);
  }
}

// Dropping the last byte gives kTruncated. The substitute reports the stored frame's acmod, LFE,
// dialnorm, mix levels and block switch flags, but its dynrng words are zero even though block 0
// of the good frame had 0x31.
TEST(Ac3DecoderConceal, SubstituteCarriesTheStoredHeader) {
  Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.lfe = true;
  spec.frmsizecod = 30;
  spec.cmixlev = 0;
  spec.surmixlev = 2;
  spec.dialnorm = 20;
  spec.blocks[0].dynrng = 0x31;
  spec.blocks[5].blksw = {false, true, false, false, false};
  const Ac3TestFrame good = build_ac3_frame(spec);
  std::vector<std::uint8_t> bad = good.bytes;
  bad.pop_back();

  DecoderConfig config;
  config.concealment = 1;
  config.output.mode = OutputMode::kLoRo;
  FrameDecoder decoder(config);
  ASSERT_TRUE(decoder.decode_frame(good.span()).has_value());
  const auto c = decoder.decode_frame(as_span(bad));
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->concealed);
  EXPECT_EQ(c->conceal_error, DecodeError::kTruncated);
  EXPECT_EQ(c->acmod, Acmod::k3_2);
  EXPECT_TRUE(c->lfe);
  EXPECT_EQ(c->dialnorm, 20);
  EXPECT_EQ(c->cmixlev, meta::CentreMixLevel::kMinus3dB);
  EXPECT_EQ(c->surmixlev, meta::SurroundMixLevel::kSilent);
  EXPECT_EQ(c->dynrng, (std::array<std::uint8_t, 6>{}));
  ASSERT_EQ(c->blksw.size(), 5u);
  EXPECT_TRUE(c->blksw[1][5]);
  EXPECT_EQ(c->channels.size(), 2u);  // the downmix applies to concealed frames too
}

// A 3/2 frame without LFE has five channels. The six caller spans are enough, and the two-span set
// is not.
TEST(Ac3DecoderConceal, IntoCallerBuffers) {
  Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.frmsizecod = 30;
  spec.csnroffst = 12;
  spec.mantissa_seed = 4;
  const Ac3TestFrame good = build_ac3_frame(spec);
  std::vector<std::uint8_t> bad = good.bytes;
  bad[90] ^= 0x80;
  DecoderConfig config;
  config.concealment = 1;
  FrameDecoder decoder(config);
  Pcm pcm(6, std::vector<float>(1536, 0.0f));
  std::vector<std::span<float>> out(pcm.begin(), pcm.end());
  ASSERT_TRUE(decoder.decode_frame_into(good.span(), out).has_value());

  // Too few spans for the stored frame's five channels: the frame's error.
  Pcm few(2, std::vector<float>(1536, 3.0f));
  // The refusal returns the damaged frame's own error and leaves all the caller's samples at 3.0.
  std::vector<std::span<float>> few_out(few.begin(), few.end());
  const auto refused = decoder.decode_frame_into(as_span(bad), few_out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), DecodeError::kBadCrc);
  for (const auto& channel : few) {
    for (float v : channel) ASSERT_EQ(v, 3.0f);
  }

  // Written into the caller's spans, so the returned frame holds no channels of its own. Energy in
  // the fifth span shows the fade reached every stored channel.
  const auto concealed = decoder.decode_frame_into(as_span(bad), out);
  ASSERT_TRUE(concealed.has_value());
  EXPECT_TRUE(concealed->concealed);
  EXPECT_TRUE(concealed->channels.empty());
  double energy = 0.0;
  for (float v : pcm[4]) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace ac3

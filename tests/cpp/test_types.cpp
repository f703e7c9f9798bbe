/*
 * Checks the small helpers of the ac3 header against hand-worked values: sample-rate and
 * channel-count lookups, latency totals, error texts, the A/52 frame-size table, frame lengths in
 * words, the CRC-16 and the channel-map masks. Each test also feeds codes past the valid range to
 * pin down the fallback result (0, 0.0 or an "unknown" text). The frames come from the test frame
 * builder.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "frame_builder.hpp"
#include "kestrune/ac3.hpp"

namespace ac3 {
namespace {

TEST(SampleRate, HzAndOutOfRange) {
  struct Case { int value; unsigned hz; };
  // Codes 6 and 255 lie past the six defined rates and must give 0 Hz rather than fail.
  for (Case c : {Case{0, 48000}, {1, 44100}, {2, 32000}, {3, 24000}, {4, 22050}, {5, 16000}, {6, 0}, {255, 0}})
    EXPECT_EQ(sample_rate_hz(static_cast<SampleRate>(c.value)), c.hz) << c.value;
}

TEST(Acmod, FullBandwidthChannelCount) {
  // Acmod 0 counts two full-bandwidth channels, the same as acmod 2; codes 8 and above give 0.
  const int expected[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (int a = 0; a < 8; ++a) EXPECT_EQ(fullbw_channel_count(static_cast<Acmod>(a)), expected[a]);
  EXPECT_EQ(fullbw_channel_count(static_cast<Acmod>(8)), 0);
  EXPECT_EQ(fullbw_channel_count(static_cast<Acmod>(200)), 0);
}

TEST(LatencyBudget, TotalAndMilliseconds) {
  // The total is the sum of all four fields: 1536 + 256 = 1792 samples, and 1792 / 48000 s is
  // 37.333 ms; rate code 9 has no Hz and must give 0.0.
  const LatencyBudget b{1536, 256, 0, 0};
  EXPECT_EQ(b.total_samples(), 1792);
  EXPECT_NEAR(b.milliseconds(SampleRate::k48000), 37.3333333333, 1e-9);
  EXPECT_EQ(b.milliseconds(static_cast<SampleRate>(9)), 0.0);
  EXPECT_EQ((LatencyBudget{1, 2, 3, 4}.total_samples()), 10);
}

TEST(Describe, ErrorTexts) {
  EXPECT_EQ(describe(DecodeError::kTruncated),
            "the bytes end part-way through a frame, a frame is not the length its header codes, or its fields run "
            "past that length");
  EXPECT_EQ(describe(DecodeError::kUnsupported),
            "a bsid this decoder does not take (AC-3 0..8, E-AC-3 11..16), or a transient pre-noise location "
            "past sample 1536 of its frame");
  // Enumerator values past the last known one fall back to a fixed text; FrameError 6 and 7 are
  // still known codes.
  EXPECT_EQ(describe(static_cast<DecodeError>(6)), "unknown decode error");
  EXPECT_EQ(describe(static_cast<FrameError>(6)),
            "aux data the frame cannot carry, an object count outside what addbsi allows, or object input the "
            "object encoder refuses (a wrong count, a short object, a sample or placement that is not finite, a "
            "zone code above 7, gains that carry the bed past the float range or the energies past the double "
            "range)");
  EXPECT_EQ(describe(static_cast<FrameError>(7)),
            "a metadata or coding field (chbwcod, fgaincod, acmod) would not fit or is reserved, or the config "
            "asked for two things the syntax cannot carry at once");
  EXPECT_EQ(describe(static_cast<FrameError>(8)), "unknown frame error");
}

TEST(FrameSize, Table518Rows) {
  // The first and last rows as printed in A/52, and the rule behind every row.
  EXPECT_EQ(a52_frame_size_table.front(), (std::array<std::uint16_t, 3>{64, 69, 96}));
  EXPECT_EQ(a52_frame_size_table.back(), (std::array<std::uint16_t, 3>{1280, 1393, 1920}));
  // The middle column truncates: rate 32 gives 32 × 96000 / 44100 = 69.66, stored as 69.
  for (std::size_t r = 0; r < 19; ++r) {
    const unsigned rate = a52_nominal_bitrates[r];
    EXPECT_EQ(a52_frame_size_table[r][0], 2 * rate) << rate;
    EXPECT_EQ(a52_frame_size_table[r][1], rate * 96000 / 44100) << rate;
    EXPECT_EQ(a52_frame_size_table[r][2], 3 * rate) << rate;
  }
}

TEST(FrameSize, Ac3FrameWords) {
  struct Case { unsigned fscod, frmsizecod, words; };
  // At fscod 1 an odd frmsizecod adds one word to its row: rate 40 gives 87, so code 2 is 87 words
  // and code 3 is 88.
  for (Case c : {Case{1, 1, 70}, {1, 3, 88}, {0, 3, 80}, {2, 37, 1920}, {1, 0, 69}, {1, 2, 87}, {0, 0, 64}})
    EXPECT_EQ(ac3_frame_words(c.fscod, c.frmsizecod), c.words) << c.fscod << "/" << c.frmsizecod;
}

TEST(Crc16, TableAndWholeFrame) {
  // Entry 1 is the generator polynomial itself, 0x8005.
  EXPECT_EQ(a52_crc16_table[0], 0x0000);
  EXPECT_EQ(a52_crc16_table[1], 0x8005);
  EXPECT_EQ(a52_crc16_table[255], 0x0202);
  // A frame whose last word is the register of everything before it checks to 0.
  for (unsigned code : {0u, 17u, 37u}) {
    auto frame = test::ac3_frame(1, code);
    // Starting at byte 6 keeps the builder's header; the last two bytes are left for the CRC.
    for (std::size_t i = 6; i + 2 < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31);
    const std::uint16_t reg = crc16(std::span<const std::uint8_t>(frame).subspan(2, frame.size() - 4));
    frame[frame.size() - 2] = static_cast<std::uint8_t>(reg >> 8);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(reg);
    // With the register stored high byte first after the bytes it covers, the CRC over both comes
    // out as 0.
    EXPECT_EQ(crc16(std::span<const std::uint8_t>(frame).subspan(2)), 0) << code;
  }
}

TEST(Crc16, SpanAgreesWithByteUpdates) {
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 73 + 11) ^ (i >> 3));
  for (std::size_t offset : {0u, 1u, 5u})
    for (std::size_t length = 0; length + offset <= data.size(); length += 7) {
      // A nonzero seed is passed explicitly; length 0 checks that an empty span returns the seed
      // unchanged.
      std::uint16_t expected = 0x1D0F;
      for (std::size_t i = 0; i < length; ++i) expected = crc16_update(expected, data[offset + i]);
      EXPECT_EQ(crc16(std::span<const std::uint8_t>(data).subspan(offset, length), 0x1D0F), expected) << length;
    }
}

TEST(Tables, ChannelCountsAndMasks) {
  EXPECT_EQ(a52_nfchans, (std::array<std::int32_t, 8>{2, 1, 2, 3, 3, 4, 4, 5}));
  // Each acmod's mask must set exactly one bit per full-bandwidth channel.
  for (int a = 0; a < 8; ++a)
    EXPECT_EQ(std::popcount(a52_acmod_chanmap_masks[a]), a52_nfchans[a]) << a;
}

}  // namespace
}  // namespace ac3

/*
 * Feeds the decoder valid AC-3 frames and damaged copies of them, under several decoder
 * configurations, and requires every call to return either a frame of finite 1536-sample channels
 * or an error. Five seed specs cover different syntax: rematrixing, coupling with delta allocation
 * and skip fields, dual mono with compression words, alternate BSI, and full-range coupling with
 * phase flags. damage() picks one of six kinds of corruption and, where the header still describes
 * the frame's own size, reseals the CRC words so that the damage reaches the syntax parser. One
 * fixed random seed makes each run repeat the same sequence of frames and damage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ac3_test_frames.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::Ac3FrameSpec;
using test::Ac3TestFrame;
using test::build_ac3_frame;

// The seed frames must themselves decode cleanly; the test checks this before using them.
std::vector<Ac3TestFrame> seed_frames() {
  std::vector<Ac3FrameSpec> specs;
  {
    Ac3FrameSpec s;
    s.csnroffst = 12;
    s.mantissa_seed = 1;
    s.rematflg = std::array<bool, 4>{true, false, true, false};
    s.dithflag = {true, true};
    specs.push_back(s);
  }
  {
    Ac3FrameSpec s;
    s.acmod = 7;
    s.lfe = true;
    s.frmsizecod = 36;
    s.coupling_block = 0;
    s.cplbegf = 3;
    s.cplendf = 12;
    s.csnroffst = 14;
    s.mantissa_seed = 2;
    s.blocks[2].blksw = {true, false, true, false, true};
    s.blocks[3].new_exponents = true;
    s.blocks[1].skipl = 20;
    DeltaBitAllocation d;
    d.nseg = 3;
    d.offset = {4, 6, 1};
    d.length = {5, 3, 9};
    d.ba = {1, 6, 3};
    s.delta = d;
    specs.push_back(s);
  }
  {
    Ac3FrameSpec s;
    s.acmod = 0;
    s.lfe = true;
    s.compr = 0x91;
    s.compr2 = 0x17;
    s.blocks[0].dynrng = 0x55;
    s.blocks[0].dynrng2 = 0xA3;
    s.csnroffst = 12;
    s.mantissa_seed = 3;
    s.strategy = ExpStrategy::kD45;
    specs.push_back(s);
  }
  {
    // bsid 6 with both xbsi words and addbsi bytes puts the alternate BSI and additional BSI paths
    // under the fuzzer.
    Ac3FrameSpec s;
    s.bsid = 6;
    s.acmod = 1;
    s.fscod = 1;
    s.frmsizecod = 17;
    s.xbsi1 = std::array<unsigned, 5>{1, 2, 3, 4, 5};
    s.xbsi2 = std::array<unsigned, 5>{1, 1, 0, 0, 0};
    s.addbsil = 10;
    s.csnroffst = 10;
    s.mantissa_seed = 4;
    specs.push_back(s);
  }
  {
    Ac3FrameSpec s;
    s.coupling_block = 0;
    s.cplbegf = 0;
    s.cplendf = 15;
    s.phsflginu = true;
    s.phsflg[2] = true;
    s.csnroffst = 12;
    s.mantissa_seed = 5;
    s.frmsizecod = 32;
    s.strategy = ExpStrategy::kD25;
    specs.push_back(s);
  }
  std::vector<Ac3TestFrame> frames;
  for (const auto& s : specs) frames.push_back(build_ac3_frame(s));
  return frames;
}

// Damages a copy of a valid frame. Most damage is resealed so that it gets
// past the CRC words and into the syntax.
std::vector<std::uint8_t> damage(const std::vector<std::uint8_t>& valid, std::mt19937& random) {
  std::vector<std::uint8_t> f = valid;
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Cases 0 and 1 share a label, so sealed bit flips are drawn twice as often as each other kind.
  switch (random() % 6) {
    case 0:
    case 1: {  // a few bit flips after the sync word, resealed
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) f[2 + pick(f.size() - 2)] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      // The frame is resealed only if its header is still a valid sync word, fscod and frmsizecod
      // naming exactly this byte count; otherwise it stays unsealed so the decoder must reject it
      // from the header or CRC.
      if (f[0] == 0x0B && f[1] == 0x77 && (f[4] >> 6) != 3 && (f[4] & 0x3F) <= 37 &&
          f.size() == 2 * ac3_frame_words(f[4] >> 6, f[4] & 0x3F)) {
        test::seal(f);
      }
      break;
    }
    case 2: {  // flips in the side information only, resealed
      const int flips = 1 + static_cast<int>(random() % 4);
      // Flips fall in bytes 6 up to at most 125 and never in the last two bytes, which hold crc2.
      for (int i = 0; i < flips; ++i) f[6 + pick(std::min<std::size_t>(f.size() - 8, 120))] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      test::seal(f);
      break;
    }
    case 3:  // random bytes after the header, resealed
      // Randomises everything from a start between byte 6 and byte 65 to the end.
      for (std::size_t i = 6 + pick(60); i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(random());
      test::seal(f);
      break;
    case 4:  // truncation or extension
      // The new size ranges from 0 to 7 bytes more than the original; added bytes are zero.
      f.resize(pick(f.size() + 8));
      break;
    default:  // unsealed bit flips anywhere
      f[pick(f.size())] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      break;
  }
  return f;
}

TEST(Ac3DecoderFuzz, DamagedFramesGiveAFrameOrAnError) {
  const std::vector<Ac3TestFrame> frames = seed_frames();
  for (const auto& f : frames) {
    FrameDecoder decoder;
    ASSERT_TRUE(decoder.decode_frame(f.span()).has_value());
  }

  verify::FrameTrace trace;
  DecodeReport report;
  std::vector<DecoderConfig> configs(4);
  // The four configurations differ in concealment level, output mode, compression and
  // metadata-only decoding; config 1 also fills a report and trace on every call.
  configs[1].concealment = 1;
  configs[1].trace = &trace;
  configs[1].report = &report;
  configs[1].drc_scale = 0.5;
  configs[2].concealment = 2;
  configs[2].output.mode = OutputMode::kLtRt;
  configs[2].output.compression = CompressionMode::kRf;
  configs[3].metadata_only = true;
  configs[3].heavy_compression = true;

  std::mt19937 random(20240611);
  int decoded = 0, failed = 0, concealed = 0;
  for (std::size_t k = 0; k < configs.size(); ++k) {
    FrameDecoder decoder(configs[k]);
    std::vector<std::vector<float>> pcm(6, std::vector<float>(1536));
    std::vector<std::span<float>> out(pcm.begin(), pcm.end());
    for (int i = 0; i < 1500; ++i) {
      const auto& base = frames[random() % frames.size()];
      // About one frame in four is passed intact, so concealment and state must recover after
      // damaged frames.
      const bool intact = random() % 4 == 0;
      const std::vector<std::uint8_t> bytes = intact ? base.bytes : damage(base.bytes, random);
      const auto span = std::as_bytes(std::span<const std::uint8_t>(bytes));
      // Alternating the two APIs on one decoder means each API sees state left by the other.
      const auto result = (i % 2 == 0) ? decoder.decode_frame(span) : decoder.decode_frame_into(span, out);
      if (!result) {
        ++failed;
        // Errors must be one of the first six error values.
        ASSERT_LE(static_cast<int>(result.error()), 5);
        continue;
      }
      ++decoded;
      if (result->concealed) ++concealed;
      for (const auto& channel : result->channels) {
        ASSERT_EQ(channel.size(), 1536u);
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
      }
      if (intact) {
        // An intact frame must decode normally even right after damaged ones.
        ASSERT_FALSE(result->concealed);
      }
    }
  }
  // These floors show that the damage really does reach both error paths and concealment; if
  // damage() or the configurations change, these counts move.
  EXPECT_GT(failed, 1000);
  EXPECT_GT(decoded, 1500);
  EXPECT_GT(concealed, 100);
}

}  // namespace
}  // namespace ac3

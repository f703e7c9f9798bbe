// The E-AC-3 audio frame element reader and the frame exponent strategy table.
#include <gtest/gtest.h>

#include <cstdint>

#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/ac3/exponents.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;

struct Read {
  AudioFrameInfo info;
  std::uint64_t position = 0;  // reader position after the element
  bool overrun = false;
};

Read read_frame(const Eac3TestFrame& frame) {
  BitReader reader(frame.bytes);
  const auto header = read_substream_header(reader, frame.bytes.size());
  EXPECT_TRUE(header.has_value());
  EXPECT_EQ(reader.position(), frame.field_bits.at("audfrm"));
  const auto info = read_audio_frame(reader, *header, eac3_blocks_per_syncframe(header->numblkscod));
  EXPECT_TRUE(info.has_value());
  return {info.value_or(AudioFrameInfo{}), reader.position(), reader.overrun()};
}

// Each set bit of the code starts a new exponent set in the block it names
// (bit 4 = block 1 ... bit 0 = block 5), and a set's strategy follows from
// how many blocks it lasts. Every row of the table must agree.
TEST(Eac3FrameExponentStrategies, EveryRowFollowsTheRunLengthRule) {
  for (unsigned code = 0; code < 32; ++code) {
    std::array<bool, 6> starts{true};
    for (int b = 1; b < 6; ++b) starts[b] = (code >> (5 - b)) & 1u;
    for (int b = 0; b < 6; ++b) {
      ExpStrategy expected = ExpStrategy::kReuse;
      if (starts[b]) {
        int run = 1;
        while (b + run < 6 && !starts[b + run]) ++run;
        expected = run == 1 ? ExpStrategy::kD45 : run <= 3 ? ExpStrategy::kD25 : ExpStrategy::kD15;
      }
      EXPECT_EQ(a52_frame_exponent_strategies[code][b], expected) << "code " << code << " block " << b;
    }
  }
  // The two rows quoted for the decoder: D15 then reuse, and D45 throughout.
  EXPECT_EQ(a52_frame_exponent_strategies[0],
            (std::array{ExpStrategy::kD15, ExpStrategy::kReuse, ExpStrategy::kReuse, ExpStrategy::kReuse,
                        ExpStrategy::kReuse, ExpStrategy::kReuse}));
  EXPECT_EQ(a52_frame_exponent_strategies[31], (std::array<ExpStrategy, 6>{ExpStrategy::kD45, ExpStrategy::kD45,
                                                                           ExpStrategy::kD45, ExpStrategy::kD45,
                                                                           ExpStrategy::kD45, ExpStrategy::kD45}));
}

// Per-block strategies, per-block coupling use, LFE strategies, the frame
// SNR offsets, pre-noise data and attenuation codes come back as written for
// every block count and coding mode, and the reader stops at block 0.
TEST(Eac3AudioFrame, FieldsComeBackPerBlock) {
  for (unsigned numblkscod = 0; numblkscod < 4; ++numblkscod) {
    for (unsigned acmod = 0; acmod < 8; ++acmod) {
      for (unsigned strmtyp = 0; strmtyp < 3; ++strmtyp) {
        const int blocks = eac3_blocks_per_syncframe(static_cast<int>(numblkscod));
        const int nf = a52_nfchans[acmod];
        Eac3FrameSpec s;
        s.numblkscod = numblkscod;
        s.acmod = acmod;
        s.strmtyp = strmtyp;
        s.lfe = (acmod + numblkscod) % 2 == 1;
        s.snroffststr = (acmod + strmtyp) % 3;
        s.transproce = acmod % 2 == 1;
        s.blkswe = true;
        s.dbaflde = acmod > 3;
        s.skipflde = strmtyp == 1;
        s.spxattene = acmod % 3 == 0;
        s.frmcsnroffst = 33;
        s.frmfsnroffst = 9;
        s.convexpstre = acmod % 2 == 0;
        s.audio_blocks = false;  // only the audio frame element is read
        s.cplinu = {true, true, false, false, true, true};
        s.cplstre = {true, false, true, false, true, false};
        for (int b = 0; b < 6; ++b) {
          s.cplexpstr[b] = static_cast<unsigned>((b + 1) % 4);
          s.lfeexpstr[b] = b % 2;
          for (int ch = 0; ch < 5; ++ch) s.chexpstr[b][ch] = static_cast<unsigned>((b + ch + acmod) % 4);
        }
        for (int ch = 0; ch < 5; ++ch) {
          s.chintransproc[ch] = ch % 2 == 0;
          s.transprocloc[ch] = 1000u + static_cast<unsigned>(ch);
          s.transproclen[ch] = 200u + static_cast<unsigned>(ch);
          s.spxattencod[ch] = ch == 1 ? -1 : 20 + ch;
        }
        const auto frame = write_eac3_frame(s);
        const Read r = read_frame(frame);
        SCOPED_TRACE(testing::Message() << "numblkscod " << numblkscod << " acmod " << acmod << " strmtyp "
                                        << strmtyp);
        const AudioFrameInfo& f = r.info;
        EXPECT_TRUE(f.expstre);
        EXPECT_FALSE(f.ahte);
        EXPECT_EQ(f.snroffststr, static_cast<int>(s.snroffststr));
        EXPECT_EQ(f.transproce, s.transproce);
        EXPECT_TRUE(f.blkswe);
        EXPECT_EQ(f.dbaflde, s.dbaflde);
        EXPECT_EQ(f.skipflde, s.skipflde);
        bool in_use = false;
        for (int b = 0; b < 6; ++b) {
          const bool coded = b < blocks && acmod > 1;
          if (coded) in_use = (b == 0 || s.cplstre[b]) ? s.cplinu[b] : in_use;
          EXPECT_EQ(f.cplinu[b], coded && in_use) << b;
          EXPECT_EQ(f.cplstre[b], coded && (b == 0 || s.cplstre[b])) << b;
          EXPECT_EQ(f.cplexpstr[b], coded && in_use ? s.cplexpstr[b] : 0u) << b;
          EXPECT_EQ(f.lfeexpstr[b], s.lfe && b < blocks ? s.lfeexpstr[b] : 0u) << b;
          for (int ch = 0; ch < 6; ++ch)
            EXPECT_EQ(f.chexpstr[b][ch], b < blocks && ch < nf ? s.chexpstr[b][ch] : 0u) << b << " " << ch;
        }
        EXPECT_EQ(f.frmcsnroffst, s.snroffststr == 0 ? 33 : 0);
        EXPECT_EQ(f.frmfsnroffst, s.snroffststr == 0 ? 9 : 0);
        for (int ch = 0; ch < 6; ++ch) {
          const bool pre_noise = s.transproce && ch < nf && s.chintransproc[ch];
          EXPECT_EQ(f.chintransproc[ch], pre_noise ? 1 : 0);
          EXPECT_EQ(f.transprocloc[ch], pre_noise ? 1000 + ch : 0);
          EXPECT_EQ(f.transproclen[ch], pre_noise ? 200 + ch : 0);
          EXPECT_EQ(f.spxattencod[ch], s.spxattene && ch < nf ? s.spxattencod[ch] : -1);
        }
        EXPECT_EQ(r.position, frame.field_bits.at("block0"));
        EXPECT_FALSE(r.overrun);
      }
    }
  }
}

// Frame strategies expand through the table into the per-block slots, and a
// channel with one exponent set per frame reads its AHT flag.
TEST(Eac3AudioFrame, FrameStrategiesAndAhtFlags) {
  Eac3FrameSpec s;
  s.acmod = 7;
  s.lfe = true;
  s.expstre = false;
  s.ahte = true;
  s.cplinu = {true, true, true, true, true, true};
  s.frmcplexpstr = 0;                // one coupling exponent set: its AHT flag is read
  s.frmchexpstr = {0, 31, 16, 0, 5};  // channels 0 and 3 have one region
  s.chahtinu = {true, true, true, false, true};
  s.cplahtinu = true;
  s.lfeexpstr = {1, 0, 0, 0, 0, 0};  // one LFE region: its flag goes after the last full-bandwidth channel
  s.lfeahtinu = true;
  const auto frame = write_eac3_frame(s);
  const Read r = read_frame(frame);
  const AudioFrameInfo& f = r.info;
  EXPECT_FALSE(f.expstre);
  EXPECT_TRUE(f.ahte);
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(f.cplexpstr[b], static_cast<std::uint8_t>(a52_frame_exponent_strategies[0][b]));
    for (int ch = 0; ch < 5; ++ch)
      EXPECT_EQ(f.chexpstr[b][ch], static_cast<std::uint8_t>(a52_frame_exponent_strategies[s.frmchexpstr[ch]][b]));
  }
  EXPECT_TRUE(f.cplahtinu);
  EXPECT_EQ(f.chahtinu, (std::array<std::uint8_t, 6>{1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(r.position, frame.field_bits.at("block0"));

  // With a coupling strategy sent again in a later block, or a block without
  // coupling, the coupling channel reads no AHT flag.
  for (int variant = 0; variant < 2; ++variant) {
    Eac3FrameSpec t = s;
    if (variant == 0) t.cplstre[3] = true;
    if (variant == 1) t.cplinu[5] = false, t.cplstre[5] = true;
    const auto other = write_eac3_frame(t);
    const Read o = read_frame(other);
    EXPECT_FALSE(o.info.cplahtinu) << variant;
    EXPECT_EQ(o.position, other.field_bits.at("block0")) << variant;
  }
}

// Which syncframes carry which optional bits.
TEST(Eac3AudioFrame, OptionalBitsByShape) {
  {  // one block: no expstre, ahte or blkstrtinfoe; expstre reads as true
    Eac3FrameSpec s;
    s.numblkscod = 0;
    const auto frame = write_eac3_frame(s);
    EXPECT_EQ(frame.field_bits.count("expstre") + frame.field_bits.count("blkstrtinfoe"), 0u);
    const Read r = read_frame(frame);
    EXPECT_TRUE(r.info.expstre);
    EXPECT_FALSE(r.info.ahte);
    EXPECT_EQ(r.position, frame.field_bits.at("block0"));
  }
  {  // 1/0 and 1+1: no coupling bits and no frmcplexpstr
    for (unsigned acmod : {0u, 1u}) {
      Eac3FrameSpec s;
      s.acmod = acmod;
      s.expstre = false;
      s.cplinu.fill(true);
      const auto frame = write_eac3_frame(s);
      EXPECT_EQ(frame.field_bits.count("cplinu0") + frame.field_bits.count("frmcplexpstr"), 0u);
      const Read r = read_frame(frame);
      EXPECT_EQ(r.info.cplinu, (std::array<std::uint8_t, 6>{}));
      EXPECT_EQ(r.position, frame.field_bits.at("block0"));
    }
  }
  {  // converter strategies: independent only; the flag only below six blocks
    for (unsigned strmtyp : {0u, 1u, 2u}) {
      for (unsigned numblkscod : {1u, 3u}) {
        for (bool convexpstre : {false, true}) {
          Eac3FrameSpec s;
          s.acmod = 7;
          s.strmtyp = strmtyp;
          s.numblkscod = numblkscod;
          s.convexpstre = convexpstre;
          s.convexpstr = {31, 0, 17, 5, 9};
          const auto frame = write_eac3_frame(s);
          EXPECT_EQ(frame.field_bits.count("convexpstre"), strmtyp == 0 && numblkscod != 3 ? 1u : 0u);
          EXPECT_EQ(read_frame(frame).position, frame.field_bits.at("block0"));
        }
      }
    }
  }
  {  // spxattene with chinspxatten 0 leaves -1
    Eac3FrameSpec s;
    s.acmod = 3;
    s.spxattene = true;
    s.spxattencod = {-1, 0, 31, -1, -1};
    const Read r = read_frame(write_eac3_frame(s));
    EXPECT_EQ(r.info.spxattencod, (std::array<std::int32_t, 6>{-1, 0, 31, -1, -1, -1}));
  }
  {  // block start information: three blocks of 768 words skip 2 x (4 + 10) bits
    Eac3FrameSpec s;
    s.numblkscod = 2;
    s.frame_words = 768;
    s.blkstrtinfoe = true;
    const auto frame = write_eac3_frame(s);
    EXPECT_EQ(frame.field_bits.at("block0") - frame.field_bits.at("blkstrtinfoe") - 1, 28u);
    EXPECT_EQ(read_frame(frame).position, frame.field_bits.at("block0"));
  }
}

TEST(Eac3AudioFrame, SnrOffsetStrategy3IsReserved) {
  auto frame = write_eac3_frame({});
  frame.set_field("snroffststr", 3, 2);
  BitReader reader(frame.bytes);
  const auto header = read_substream_header(reader, frame.bytes.size());
  ASSERT_TRUE(header.has_value());
  const auto info = read_audio_frame(reader, *header, 6);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), DecodeError::kReservedValue);
}

// A span that ends inside a per-channel loop leaves the remaining slots at
// their defaults and sets the overrun flag; the element itself does not fail.
TEST(Eac3AudioFrame, SpanEndingInsideTheElement) {
  Eac3FrameSpec s;
  s.acmod = 7;
  s.transproce = true;
  s.chintransproc.fill(true);
  s.transprocloc.fill(1023);
  s.transproclen.fill(255);
  const auto frame = write_eac3_frame(s);
  BitReader full(frame.bytes);
  const auto header = read_substream_header(full, frame.bytes.size());
  ASSERT_TRUE(header.has_value());
  const std::size_t header_bits = full.position();
  const std::size_t cut_bytes = (header_bits + 60) / 8;
  const std::vector<std::uint8_t> cut(frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(cut_bytes));
  BitReader reader(cut);
  ASSERT_TRUE(read_substream_header(reader, frame.bytes.size()).has_value());
  const auto info = read_audio_frame(reader, *header, 6);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(reader.overrun());
  EXPECT_EQ(info->transprocloc[4], 0);
  EXPECT_EQ(info->transproclen[4], 0);
}

}  // namespace
}  // namespace ac3

// The E-AC-3 syncinfo and bsi reader against frames written field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;

// Reads a substream header over the whole frame and, when asked, hands back the reader so a test
// can check where it stopped and whether it overran.
std::expected<SubstreamHeader, DecodeError> read_header(const Eac3TestFrame& frame, BitReader* out_reader = nullptr) {
  BitReader reader(frame.bytes);
  auto header = read_substream_header(reader, frame.bytes.size());
  if (out_reader) *out_reader = reader;
  return header;
}

// Fills every mixing field, the mixdef 3 groups (mixdata2, mixdata3) and the mix configurations of
// blocks 0 and 4; callers reset what their channel layout or block count cannot carry.
meta::MixMetadata full_mix_metadata() {
  meta::MixMetadata m;
  m.dmixmod = 2;
  m.ltrtcmixlev = 5;
  m.lorocmixlev = 6;
  m.ltrtsurmixlev = 4;
  m.lorosurmixlev = 7;
  m.lfemixlevcod = 17;
  m.pgmscl = 40;
  m.extpgmscl = 12;
  m.mixdef = 3;
  meta::MixData2 d2;
  d2.premix = {true, false, 5};
  d2.extpgmlscl = 3;
  d2.extpgmrsscl = 15;
  d2.dmixscl = 9;
  d2.addche = true;
  d2.extpgmaux2scl = 4;
  m.mixdata2 = d2;
  meta::MixData3 d3;
  d3.spchdat = 21;
  d3.addspchdat = meta::SpeechData1{7, 2, meta::SpeechData2{30, 6}};
  m.mixdata3 = d3;
  std::array<std::optional<std::int32_t>, 6> config{};
  config[0] = 3;
  config[4] = 31;
  m.blkmixcfginfo = config;
  return m;
}

// Fields follow acmod: dsurmod and dheadphonmod only for acmod 2, dsurexmod for acmod 6 and 7, a
// second production info only for acmod 0; sourcefscod is cleared for the reduced rates.
meta::BsiInfo info_for(unsigned acmod, bool reduced_rate) {
  meta::BsiInfo i;
  i.bsmod = meta::BitstreamMode::kCommentary;
  i.copyrightb = true;
  i.origbs = false;
  if (acmod == 2) {
    i.dsurmod = meta::SurroundMode::kOn;
    i.dheadphonmod = meta::HeadphoneMode::kOff;
  }
  if (acmod >= 6) i.dsurexmod = meta::SurroundExMode::kEx;
  i.audprodi = meta::AudioProductionInfo{22, meta::RoomType::kSmall, meta::AdConverterType::kHdcd};
  if (acmod == 0) i.audprodi2 = meta::AudioProductionInfo{9, meta::RoomType::kLarge, meta::AdConverterType::kStandard};
  i.sourcefscod = !reduced_rate;
  return i;
}

// Every header field comes back as written over sample rates, block counts,
// coding modes, stream types and the optional metadata, and the reader stops
// where the audio frame element begins.
TEST(Eac3SubstreamHeader, FieldsComeBackOverAMatrixOfConfigurations) {
  struct Rate {
    unsigned fscod, fscod2;
    SampleRate rate;
  };
  // fscod 3 selects the reduced rates, told apart by fscod2.
  const Rate rates[] = {{0, 0, SampleRate::k48000}, {1, 0, SampleRate::k44100}, {2, 0, SampleRate::k32000},
                        {3, 0, SampleRate::k24000}, {3, 1, SampleRate::k22050}, {3, 2, SampleRate::k16000}};
  int checked = 0;
  for (const Rate& rate : rates) {
    for (unsigned numblkscod = 0; numblkscod < 4; ++numblkscod) {
      // The reduced rates have six blocks only, so fscod 3 is tried with numblkscod 3 alone.
      if (rate.fscod == 3 && numblkscod != 3) continue;
      for (unsigned acmod = 0; acmod < 8; ++acmod) {
        for (unsigned strmtyp = 0; strmtyp < 3; ++strmtyp) {
          // The sum of the loop indices switches optional fields on and off, so each is met both
          // present and absent across the matrix.
          const int variant = static_cast<int>(acmod + numblkscod + strmtyp);
          Eac3FrameSpec s;
          s.fscod = rate.fscod;
          s.fscod2 = rate.fscod2;
          s.numblkscod = numblkscod;
          s.acmod = acmod;
          s.lfe = (variant & 1) != 0;
          s.strmtyp = strmtyp;
          // The id is masked to three bits: acmod 7 with strmtyp 2 gives 13 & 7 = 5.
          s.substreamid = (acmod + 3 * strmtyp) & 7;
          s.bsid = variant % 2 ? 16 : 11;
          s.dialnorm = 1 + acmod * 3;
          s.frame_words = 200 + acmod;
          if (variant % 3 != 0) s.compr = static_cast<std::uint8_t>(0x40 + acmod);
          if (acmod == 0) {
            s.dialnorm2 = 7;
            if (variant % 2) s.compr2 = 0x81;
          }
          // A channel map is written only for dependent substreams, on even variants.
          if (strmtyp == 1 && variant % 2 == 0) s.chanmap = 0x1A00;
          if (variant % 4 != 3) {
            meta::MixMetadata m = full_mix_metadata();
            // Modes of acmod 2 and below carry no downmix levels; the expected values are those
            // the reader fills in, dmixmod 0 and level codes 4.
            if (acmod <= 2) {
              m.dmixmod = 0;
              m.ltrtcmixlev = m.lorocmixlev = m.ltrtsurmixlev = m.lorosurmixlev = 4;
            } else {
              // Center levels stay only with a center channel (odd acmod), surround levels only
              // when acmod has bit 2 set; the others expect 4.
              if (!(acmod & 1)) m.ltrtcmixlev = m.lorocmixlev = 4;
              if (!(acmod & 4)) m.ltrtsurmixlev = m.lorosurmixlev = 4;
            }
            if (!s.lfe) m.lfemixlevcod.reset();
            if (acmod == 0) m.pgmscl2 = 33;
            if (acmod < 2) m.paninfo = meta::PanInfo{120, 33};
            if (acmod == 0) m.paninfo2 = meta::PanInfo{239, 1};
            // With one block only block 0 has a configuration.
            if (numblkscod == 0) m.blkmixcfginfo = std::array<std::optional<std::int32_t>, 6>{3};
            const int blocks = eac3_blocks_per_syncframe(static_cast<int>(s.fscod == 3 ? 3 : numblkscod));
            // Configurations past the frame's block count are cleared, so all six stay only for
            // six blocks.
            for (int b = blocks; b < 6; ++b) (*m.blkmixcfginfo)[b].reset();
            s.mix = m;
          }
          if (variant % 5 != 4) s.info = info_for(acmod, rate.fscod == 3);
          if (variant % 2) s.addbsi = {0xA5, 0x01, static_cast<std::uint8_t>(acmod)};

          const Eac3TestFrame frame = write_eac3_frame(s);
          BitReader reader;
          const auto h = read_header(frame, &reader);
          SCOPED_TRACE(testing::Message() << "fscod " << rate.fscod << " fscod2 " << rate.fscod2 << " numblkscod "
                                          << numblkscod << " acmod " << acmod << " strmtyp " << strmtyp);
          ASSERT_TRUE(h.has_value());
          EXPECT_EQ(static_cast<unsigned>(h->strmtyp), strmtyp);
          EXPECT_EQ(h->substreamid, static_cast<int>(s.substreamid));
          EXPECT_EQ(h->bsid, static_cast<int>(s.bsid));
          EXPECT_EQ(h->frame_words, static_cast<int>(s.frame_words));
          EXPECT_EQ(h->sample_rate, rate.rate);
          // A reduced rate reads back as numblkscod 3 whatever was asked for.
          EXPECT_EQ(h->numblkscod, static_cast<int>(rate.fscod == 3 ? 3 : numblkscod));
          EXPECT_EQ(static_cast<unsigned>(h->acmod), acmod);
          EXPECT_EQ(h->lfe, s.lfe);
          EXPECT_EQ(h->dialnorm, static_cast<int>(s.dialnorm));
          EXPECT_EQ(h->compre, s.compr.has_value());
          EXPECT_EQ(h->compr, s.compr);
          EXPECT_EQ(h->dialnorm2, acmod == 0 ? std::optional<std::int32_t>(7) : std::nullopt);
          EXPECT_EQ(h->compr2, s.compr2);
          EXPECT_EQ(h->chanmap, s.chanmap);
          if (s.mix && strmtyp != 0) {
            // A dependent or convertible substream carries the levels only.
            meta::MixMetadata levels;
            levels.dmixmod = s.mix->dmixmod;
            levels.ltrtcmixlev = s.mix->ltrtcmixlev;
            levels.lorocmixlev = s.mix->lorocmixlev;
            levels.ltrtsurmixlev = s.mix->ltrtsurmixlev;
            levels.lorosurmixlev = s.mix->lorosurmixlev;
            levels.lfemixlevcod = s.mix->lfemixlevcod;
            EXPECT_EQ(h->mix_metadata, levels);
          } else {
            EXPECT_EQ(h->mix_metadata, s.mix);
          }
          EXPECT_EQ(h->bsi_info, s.info);
          // Without bsi info bsmod reads as 0.
          EXPECT_EQ(h->bsmod, s.info ? static_cast<int>(s.info->bsmod) : 0);
          EXPECT_FALSE(reader.overrun());
          // The header read must end exactly at the bit where the writer began the audio frame
          // element.
          EXPECT_EQ(reader.position(), frame.field_bits.at("audfrm"));
          ++checked;
        }
      }
    }
  }
  // 3 full rates x 4 block codes x 8 modes x 3 stream types = 288, plus 3 reduced rates x 8 x 3 =
  // 72: 360 frames in all.
  EXPECT_EQ(checked, 3 * 4 * 8 * 3 + 3 * 8 * 3);
}

// The four checks, in the order they are met.
TEST(Eac3SubstreamHeader, ChecksInOrder) {
  struct Case {
    const char* name;
    void (*damage)(Eac3TestFrame&);
    std::size_t length_delta;  // bytes added to (or, as 2^64 - n, taken from) the span length passed
    DecodeError expected;
  };
  // A default frame damaged one field at a time: strmtyp 3 is reported even with a span 2 bytes
  // too long, so it is checked before the length; a frame length one word off either way, or a
  // span one byte longer, is kTruncated, so length and span must agree; bsid 8, 10 and 17 are
  // unsupported.
  const Case cases[] = {
      {"sync word", [](Eac3TestFrame& f) { f.set_field("syncword", 0x0B76, 16); }, 0, DecodeError::kBadSyncWord},
      {"strmtyp 3 before the length", [](Eac3TestFrame& f) { f.set_field("strmtyp", 3, 2); }, 2,
       DecodeError::kReservedValue},
      {"frmsiz one word more", [](Eac3TestFrame& f) { f.set_field("frmsiz", 256, 11); }, 0, DecodeError::kTruncated},
      {"frmsiz one word less", [](Eac3TestFrame& f) { f.set_field("frmsiz", 254, 11); }, 0, DecodeError::kTruncated},
      {"span one byte longer", [](Eac3TestFrame&) {}, 1, DecodeError::kTruncated},
      {"bsid 10", [](Eac3TestFrame& f) { f.set_field("bsid", 10, 5); }, 0, DecodeError::kUnsupported},
      {"bsid 8", [](Eac3TestFrame& f) { f.set_field("bsid", 8, 5); }, 0, DecodeError::kUnsupported},
      {"bsid 17", [](Eac3TestFrame& f) { f.set_field("bsid", 17, 5); }, 0, DecodeError::kUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eac3TestFrame frame = write_eac3_frame({});
    c.damage(frame);
    BitReader reader(frame.bytes);
    // For a negative delta the unsigned addition wraps, which shortens the span.
    const auto h = read_substream_header(reader, frame.bytes.size() + c.length_delta);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error(), c.expected);
  }

  // fscod2 3 is checked after the frame length.
  Eac3FrameSpec s;
  // A reduced-rate frame, so that fscod2 is present to damage.
  s.fscod = 3;
  Eac3TestFrame frame = write_eac3_frame(s);
  frame.set_field("fscod2", 3, 2);
  BitReader reader(frame.bytes);
  EXPECT_EQ(read_substream_header(reader, frame.bytes.size()).error(), DecodeError::kReservedValue);
  BitReader short_reader(frame.bytes);
  // With the span 2 bytes short the length error wins over the reserved fscod2.
  EXPECT_EQ(read_substream_header(short_reader, frame.bytes.size() - 2).error(), DecodeError::kTruncated);

  // Fewer than two bytes read zero bits where the sync word should be.
  const std::uint8_t one[] = {0x0B};
  BitReader tiny(one);
  EXPECT_EQ(read_substream_header(tiny, 1).error(), DecodeError::kBadSyncWord);
}

TEST(Eac3SubstreamHeader, Bsid11And16ReadAlike) {
  // bsid 11 through 16 all read the same fields and stop at the same bit.
  for (unsigned bsid : {11u, 12u, 15u, 16u}) {
    Eac3FrameSpec s;
    s.bsid = bsid;
    s.info = info_for(2, false);
    const auto frame = write_eac3_frame(s);
    BitReader reader;
    const auto h = read_header(frame, &reader);
    ASSERT_TRUE(h.has_value()) << bsid;
    EXPECT_EQ(h->bsid, static_cast<int>(bsid));
    EXPECT_EQ(h->bsi_info, s.info);
    EXPECT_EQ(reader.position(), frame.field_bits.at("audfrm"));
  }
}

// Reserved codes inside the metadata never fail the frame: they read as the
// values the corrections name.
TEST(Eac3SubstreamHeader, ReservedMetadataCodesAreCorrected) {
  {  // 3/2: surround codes below 3 read as 3; dmixmod 3 reads as 0
    // In 3/2 a dmixmod of 3 reads as 0 and surround codes 0 and 2 read as 3, while center codes 1
    // and 2 come back unchanged.
    Eac3FrameSpec s;
    s.acmod = 7;
    meta::MixMetadata m;
    m.dmixmod = 3;
    m.ltrtcmixlev = 1;
    m.lorocmixlev = 2;
    m.ltrtsurmixlev = 0;
    m.lorosurmixlev = 2;
    s.mix = m;
    const auto h = read_header(write_eac3_frame(s));
    ASSERT_TRUE(h && h->mix_metadata);
    EXPECT_EQ(h->mix_metadata->dmixmod, 0);
    EXPECT_EQ(h->mix_metadata->ltrtcmixlev, 1);
    EXPECT_EQ(h->mix_metadata->lorocmixlev, 2);
    EXPECT_EQ(h->mix_metadata->ltrtsurmixlev, 3);
    EXPECT_EQ(h->mix_metadata->lorosurmixlev, 3);
  }
  {  // 2/0: nothing read, dmixmod 0 and every level code 4
    Eac3FrameSpec s;
    s.acmod = 2;
    // An empty MixMetadata in 2/0: the mix fields come back present, filled with the defaults.
    s.mix = meta::MixMetadata{};
    const auto h = read_header(write_eac3_frame(s));
    ASSERT_TRUE(h && h->mix_metadata);
    EXPECT_EQ(h->mix_metadata->dmixmod, 0);
    for (auto level : {h->mix_metadata->ltrtcmixlev, h->mix_metadata->lorocmixlev, h->mix_metadata->ltrtsurmixlev,
                       h->mix_metadata->lorosurmixlev})
      EXPECT_EQ(level, 4);
  }
  {  // dsurmod 3 and dheadphonmod 3 read as 0; roomtyp 3 reads as 0
    Eac3FrameSpec s;
    s.acmod = 2;
    s.info = info_for(2, false);
    auto frame = write_eac3_frame(s);
    // Four set bits from dsurmod's position make both dsurmod and the dheadphonmod after it 3.
    frame.set_field("dsurmod", 0xF, 4);
    frame.set_field("roomtyp", 3, 2);
    const auto h = read_header(frame);
    ASSERT_TRUE(h && h->bsi_info);
    EXPECT_EQ(h->bsi_info->dsurmod, meta::SurroundMode::kNone);
    EXPECT_EQ(h->bsi_info->dheadphonmod, meta::HeadphoneMode::kNone);
    EXPECT_EQ(h->bsi_info->audprodi->roomtyp, meta::RoomType::kNone);
  }
  {  // dsurexmod 3 is kept
    Eac3FrameSpec s;
    s.acmod = 7;
    s.info = info_for(7, false);
    s.info->dsurexmod = meta::SurroundExMode::kHeight;
    const auto h = read_header(write_eac3_frame(s));
    ASSERT_TRUE(h && h->bsi_info);
    EXPECT_EQ(h->bsi_info->dsurexmod, meta::SurroundExMode::kHeight);
  }
}

// A dependent's compre and compr read as coded: whether they mark the last
// dependent or carry the programme's word, the header alone cannot tell. Its
// mixing metadata stops after the LFE level.
TEST(Eac3SubstreamHeader, DependentCompreAndComprReadAsCoded) {
  // A 3/2 plus LFE dependent substream with compr 0 and a channel map.
  Eac3FrameSpec s;
  s.strmtyp = 1;
  s.acmod = 7;
  s.lfe = true;
  s.compr = 0;
  s.chanmap = 0xF801;
  meta::MixMetadata m;
  m.dmixmod = 1;
  m.ltrtcmixlev = m.lorocmixlev = 3;
  m.ltrtsurmixlev = m.lorosurmixlev = 5;
  m.lfemixlevcod = 11;
  s.mix = m;
  const auto frame = write_eac3_frame(s);
  BitReader reader;
  const auto h = read_header(frame, &reader);
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->compre);
  EXPECT_EQ(h->compr, 0);
  EXPECT_EQ(h->chanmap, 0xF801);
  // Only the downmix levels and lfemixlevcod come back, so the whole struct compares equal to m.
  EXPECT_EQ(h->mix_metadata, m);
  EXPECT_FALSE(h->mix_metadata->pgmscl.has_value());
  EXPECT_EQ(reader.position(), frame.field_bits.at("audfrm"));
}

// mixdef 3: the reader ends at the end of the announced field when it is
// longer than the groups, and after the groups when it is shorter.
TEST(Eac3SubstreamHeader, Mixdef3LengthDecidesWhereReadingGoesOn) {
  for (int mixdeflen : {-1, 0, 9, 31}) {
    Eac3FrameSpec s;
    s.acmod = 7;
    s.lfe = true;
    s.mix = full_mix_metadata();
    s.mixdeflen = mixdeflen;
    const auto frame = write_eac3_frame(s);
    BitReader reader;
    const auto h = read_header(frame, &reader);
    SCOPED_TRACE(mixdeflen);
    ASSERT_TRUE(h.has_value());
    // The groups come back whatever the announced length.
    EXPECT_EQ(h->mix_metadata->mixdata2, s.mix->mixdata2);
    EXPECT_EQ(h->mix_metadata->mixdata3, s.mix->mixdata3);
    if (mixdeflen >= 0) {
      // The cases cover both sides: a field shorter than the groups (0) and
      // longer (9, 31).
      const std::size_t field_end = frame.field_bits.at("mixdeflen") + 5 + 8 * static_cast<std::size_t>(mixdeflen + 2);
      EXPECT_EQ(field_end < frame.field_bits.at("mixdef_end"), mixdeflen == 0);
    }
    // Reading goes on right after the field the writer laid out, so
    // everything after it reads back.
    EXPECT_EQ(h->mix_metadata->blkmixcfginfo, s.mix->blkmixcfginfo);
    EXPECT_EQ(reader.position(), frame.field_bits.at("audfrm"));
  }
}

// The reduced rates have six blocks, no sourcefscod and no convsync.
TEST(Eac3SubstreamHeader, ReducedRateSyntax) {
  Eac3FrameSpec s;
  s.fscod = 3;
  s.fscod2 = 0;
  s.info = info_for(2, true);
  const auto frame = write_eac3_frame(s);
  // The writer lays out no convsync field at all for a reduced rate.
  EXPECT_EQ(frame.field_bits.count("convsync"), 0u);
  BitReader reader;
  const auto h = read_header(frame, &reader);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->numblkscod, 3);
  EXPECT_EQ(h->sample_rate, SampleRate::k24000);
  EXPECT_FALSE(h->bsi_info->sourcefscod);
  EXPECT_EQ(reader.position(), frame.field_bits.at("audfrm"));
}

TEST(Eac3SubstreamHeader, SmallFieldGroups) {
  {  // addbsil 1 skips exactly 16 bits after addbsil
    Eac3FrameSpec s;
    s.addbsi = {0xFF, 0xFF};
    const auto frame = write_eac3_frame(s);
    BitReader reader;
    ASSERT_TRUE(read_header(frame, &reader).has_value());
    // The addbsie flag (1 bit), addbsil (6 bits), then addbsil + 1 = 2 bytes, 16 bits.
    EXPECT_EQ(reader.position(), frame.field_bits.at("addbsie") + 1 + 6 + 16);
  }
  {  // convertible substreams: blkid and frmsizecod are stepped over
    for (unsigned numblkscod : {0u, 3u}) {
      Eac3FrameSpec s;
      s.strmtyp = 2;
      s.numblkscod = numblkscod;
      // frmsizecod set to all ones; both a one-block and a six-block frame must still end at
      // audfrm.
      s.frmsizecod = 0x3F;
      const auto frame = write_eac3_frame(s);
      BitReader reader;
      ASSERT_TRUE(read_header(frame, &reader).has_value());
      EXPECT_EQ(reader.position(), frame.field_bits.at("audfrm")) << numblkscod;
    }
  }
  {  // read_optional_scale and read_audio_production_info on their own
    // Bit 1 then 1010 give a scale of 10; bit 0 gives none, after six bits; the production info
    // then starts at bit 6.
    const std::uint8_t bytes[] = {0b1101'0011, 0b1101'0110, 0b1000'0000};
    BitReader reader(bytes);
    EXPECT_EQ(read_optional_scale(reader), 0b1010u);
    EXPECT_EQ(read_optional_scale(reader), std::nullopt);
    EXPECT_EQ(reader.position(), 6u);
    const auto info = read_audio_production_info(reader);  // 1, 11101, 01, 1
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->mixlevel, 0b11101);
    EXPECT_EQ(info->roomtyp, meta::RoomType::kLarge);
    EXPECT_EQ(info->adconvtyp, meta::AdConverterType::kHdcd);
    EXPECT_EQ(read_audio_production_info(reader), std::nullopt);
  }
}

// A span that ends inside bsi reads zeros and sets the overrun flag; the
// header itself does not fail.
TEST(Eac3SubstreamHeader, SpanEndingInsideBsiSetsOverrun) {
  Eac3FrameSpec s;
  s.acmod = 7;
  s.mix = full_mix_metadata();
  s.frame_words = 256;
  const auto frame = write_eac3_frame(s);
  // Nine bytes end inside the bsi while the full length is still passed, so the length check
  // passes and the rest of the bsi reads as zeros.
  const std::vector<std::uint8_t> cut(frame.bytes.begin(), frame.bytes.begin() + 9);
  BitReader reader(cut);
  const auto h = read_substream_header(reader, frame.bytes.size());
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(reader.overrun());
}

}  // namespace
}  // namespace ac3

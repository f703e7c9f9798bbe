// Syncframes written by the E-AC-3 encoder's syncframe writer, decoded with metadata only: the
// header fields come back as the encoder was configured.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

struct Encoded {
  std::vector<std::uint8_t> bytes;
  eac3::FrameConfig config;
};

// The encoder's silent syncframe of this configuration: the configuration's
// whole bsi and audio frame element, blocks that decode to silence.
std::optional<Encoded> encode(const eac3::FrameConfig& config) {
  auto frame = eac3::build_silent_frame(config, {});
  EXPECT_TRUE(frame.has_value()) << (frame ? "" : std::string(describe(frame.error())));
  if (!frame) return std::nullopt;
  return Encoded{std::move(*frame), config};
}

meta::MixMetadata mixing_for(Acmod acmod, bool lfe, bool independent) {
  meta::MixMetadata m;
  const int a = static_cast<int>(acmod);
  m.dmixmod = a > 2 ? 2 : 0;
  m.ltrtcmixlev = m.lorocmixlev = (a > 2 && (a & 1)) ? 5 : 4;
  m.ltrtsurmixlev = (a & 4) ? 6 : 4;
  m.lorosurmixlev = (a & 4) ? 3 : 4;
  if (a <= 2) m.ltrtcmixlev = m.lorocmixlev = m.ltrtsurmixlev = m.lorosurmixlev = 4;
  if (lfe) m.lfemixlevcod = 12;
  if (independent) {
    m.pgmscl = 51;
    m.extpgmscl = 7;
    m.mixdef = 1;
    m.premix = {true, true, 6};
    if (a < 2) m.paninfo = meta::PanInfo{100, 20};
  }
  return m;
}

meta::BsiInfo info_for(Acmod acmod, bool reduced_rate) {
  meta::BsiInfo i;
  i.bsmod = meta::BitstreamMode::kMe;
  i.copyrightb = true;
  i.origbs = true;
  if (acmod == Acmod::k2_0) {
    i.dsurmod = meta::SurroundMode::kOn;
    i.dheadphonmod = meta::HeadphoneMode::kOn;
  }
  if (acmod == Acmod::k3_2 || acmod == Acmod::k2_2) i.dsurexmod = meta::SurroundExMode::kEx;
  i.audprodi = meta::AudioProductionInfo{19, meta::RoomType::kLarge, meta::AdConverterType::kHdcd};
  i.sourcefscod = !reduced_rate;
  return i;
}

void expect_header(const DecodedSubstream& d, const eac3::FrameConfig& c) {
  const bool dependent = c.strmtyp == eac3::StreamType::kDependent;
  EXPECT_EQ(d.strmtyp, c.strmtyp);
  EXPECT_EQ(d.substreamid, c.substreamid);
  EXPECT_EQ(d.sample_rate, c.sample_rate);
  EXPECT_EQ(d.numblkscod, c.numblkscod);
  EXPECT_EQ(d.acmod, c.acmod);
  EXPECT_EQ(d.lfe, c.lfe);
  EXPECT_EQ(d.dialnorm, c.dialnorm);
  EXPECT_EQ(d.dialnorm2, c.acmod == Acmod::kDualMono ? c.dialnorm2 : std::nullopt);
  EXPECT_EQ(d.chanmap, c.chanmap);
  EXPECT_EQ(d.last_dependent, dependent && c.last_dependent);
  EXPECT_EQ(d.bsi_info, c.bsi);
  EXPECT_EQ(d.bsmod, c.bsi ? static_cast<int>(c.bsi->bsmod) : 0);
  if (c.mix_metadata && dependent) {
    meta::MixMetadata levels;
    const meta::MixMetadata& m = *c.mix_metadata;
    levels.dmixmod = m.dmixmod;
    levels.ltrtcmixlev = m.ltrtcmixlev;
    levels.lorocmixlev = m.lorocmixlev;
    levels.ltrtsurmixlev = m.ltrtsurmixlev;
    levels.lorosurmixlev = m.lorosurmixlev;
    levels.lfemixlevcod = m.lfemixlevcod;
    EXPECT_EQ(d.mix_metadata, levels);
  } else {
    EXPECT_EQ(d.mix_metadata, c.mix_metadata);
  }
  EXPECT_EQ(d.blksw.size(), static_cast<std::size_t>(fullbw_channel_count(c.acmod)));
  EXPECT_TRUE(d.channels.empty());
}

TEST(Eac3DecoderEncoderFrames, MetadataOnlyHeadersMatchTheConfiguration) {
  const SampleRate rates[] = {SampleRate::k48000, SampleRate::k44100, SampleRate::k32000,
                              SampleRate::k24000, SampleRate::k22050, SampleRate::k16000};
  DecodeReport report;
  DecoderConfig dc;
  dc.metadata_only = true;
  dc.report = &report;
  Eac3Decoder decoder(dc);
  int decoded = 0;
  for (SampleRate rate : rates) {
    const bool reduced = static_cast<int>(rate) >= 3;
    for (int numblkscod = 0; numblkscod < 4; ++numblkscod) {
      if (reduced && numblkscod != 3) continue;
      for (int shape = 0; shape < 6; ++shape) {
        eac3::FrameConfig c;
        c.sample_rate = rate;
        c.numblkscod = numblkscod;
        // About 600 words whatever the rate and block count: room for a
        // silent frame's exponents at full bandwidth.
        const int blocks = eac3_blocks_per_syncframe(numblkscod);
        c.bitrate_kbps = 600 * sample_rate_hz(rate) / (16000 * static_cast<unsigned>(blocks));
        c.dialnorm = 4 + shape;
        switch (shape) {
          case 0:  // 2/0 with every kind of metadata and the complexity index in addbsi
            c.acmod = Acmod::k2_0;
            c.mix_metadata = mixing_for(c.acmod, false, true);
            c.bsi = info_for(c.acmod, reduced);
            c.oba_complexity_index = 9;
            break;
          case 1:  // 3/2 + LFE, substream 0, mixing metadata only
            c.acmod = Acmod::k3_2;
            c.lfe = true;
            c.mix_metadata = mixing_for(c.acmod, true, true);
            break;
          case 2:  // 1+1 with informational metadata
            c.acmod = Acmod::kDualMono;
            c.dialnorm2 = 27;
            c.bsi = info_for(c.acmod, reduced);
            c.bsi->audprodi2 = meta::AudioProductionInfo{3, meta::RoomType::kSmall, meta::AdConverterType::kStandard};
            break;
          case 3:  // a dependent 2/2 substream carrying Lrs/Rrs and Lw/Rw, the last of its programme
            c.acmod = Acmod::k2_2;
            c.strmtyp = eac3::StreamType::kDependent;
            c.substreamid = 0;
            c.chanmap = 0x0220;
            c.last_dependent = true;
            c.mix_metadata = mixing_for(c.acmod, false, false);
            break;
          case 4:  // a dependent 3/2 + LFE substream, not the last
            c.acmod = Acmod::k3_2;
            c.lfe = true;
            c.strmtyp = eac3::StreamType::kDependent;
            c.substreamid = 2;
            c.chanmap = 0xF801;
            c.bsi = info_for(c.acmod, reduced);
            break;
          case 5:  // 1/0 on independent substream 5 with panning
            c.acmod = Acmod::k1_0;
            c.substreamid = 5;
            c.mix_metadata = mixing_for(c.acmod, false, true);
            break;
        }
        SCOPED_TRACE(testing::Message() << "rate " << static_cast<int>(rate) << " numblkscod " << numblkscod
                                        << " shape " << shape);
        const auto frame = encode(c);
        ASSERT_TRUE(frame.has_value());
        const auto result = decoder.decode_substream(
            {reinterpret_cast<const std::byte*>(frame->bytes.data()), frame->bytes.size()});
        ASSERT_TRUE(result.has_value()) << describe(result.error());
        ASSERT_TRUE(result->has_value());
        expect_header(**result, c);
        EXPECT_TRUE(report.filled);
        EXPECT_EQ(report.blocks, blocks);
        // The silent frame codes every channel as one exponent set from
        // block 0: per block with fewer than six blocks, through frame
        // strategy code 0 with six. Both read back as D15, then reuse.
        EXPECT_EQ(report.expstre, blocks != 6);
        BitReader reader(frame->bytes);
        const auto header = read_substream_header(reader, frame->bytes.size());
        ASSERT_TRUE(header.has_value());
        const auto audio = read_audio_frame(reader, *header, blocks);
        ASSERT_TRUE(audio.has_value());
        for (int b = 0; b < blocks; ++b) {
          const auto expected = static_cast<std::uint8_t>(b == 0 ? ExpStrategy::kD15 : ExpStrategy::kReuse);
          for (int ch = 0; ch < fullbw_channel_count(c.acmod); ++ch) EXPECT_EQ(audio->chexpstr[b][ch], expected);
          EXPECT_EQ(audio->lfeexpstr[b], c.lfe && b == 0 ? 1 : 0);
        }
        ++decoded;
      }
    }
  }
  EXPECT_EQ(decoded, 3 * 4 * 6 + 3 * 6);
}

}  // namespace
}  // namespace ac3

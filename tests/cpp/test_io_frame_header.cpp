/*
 * Checks read_frame_header against syncframes built by the test helpers: the kind, length, rate
 * and bsi fields it reports for AC-3 and E-AC-3, and the ScanError it returns on short, unsynced,
 * reserved or unsupported input. Most tests build frames from a field struct through a table of
 * cases, each traced with SCOPED_TRACE, and compare the parsed header field by field. Some cases
 * cut the span with span_of to find the exact byte at which a header becomes readable. The last
 * test pins the text describe gives for each error value, including one past the named ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_stream_builder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

using test::Ac3HeaderFields;
using test::Eac3HeaderFields;
using Bytes = std::vector<std::uint8_t>;

// Clamps n to the buffer's size, so asking for more bytes than the frame holds gives the whole
// frame instead of an out-of-range first().
ByteSpan span_of(const Bytes& b, std::size_t n) { return ByteSpan(b).first(std::min(n, b.size())); }

// The length follows the AC-3 rate table: 384 kbit/s over 1536 samples is 1536 bytes at 48 kHz
// (fscod 0, either frmsizecod), and about 1671.8 bytes at 44.1 kHz (fscod 1), so the even and odd
// codes give 1670 and 1672. The row is frmsizecod halved: 28 or 29 gives 14, and 37 gives 18.
TEST(IoFrameHeader, Ac3SyncframeLengthAndRate) {
  struct Case {
    unsigned fscod, frmsizecod;
    std::uint64_t bytes;
    std::int32_t row;
    std::uint32_t kbps;
  };
  const Case cases[] = {
      {1, 29, 1672, 14, 384}, {1, 28, 1670, 14, 384}, {0, 28, 1536, 14, 384}, {0, 29, 1536, 14, 384},
      {2, 0, 192, 0, 32},     {0, 37, 2560, 18, 640}, {1, 37, 2788, 18, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fscod " << c.fscod << " frmsizecod " << c.frmsizecod);
    const Bytes f = test::ac3_syncframe({.fscod = c.fscod, .frmsizecod = c.frmsizecod});
    const auto h = read_frame_header(f);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, StreamKind::kAc3);
    EXPECT_EQ(h->bytes, c.bytes);
    EXPECT_EQ(h->bit_rate_code, c.row);
    EXPECT_EQ(h->bitrate_kbps, c.kbps);
    // fscod is cast straight to SampleRate, so this holds only while the enumerators keep fscod's
    // order.
    EXPECT_EQ(h->sample_rate, static_cast<SampleRate>(c.fscod));
  }
}

TEST(IoFrameHeader, Ac3Fields) {
  // 3/2 with LFE, nothing optional: 24 bsi bits end exactly at byte 8.
  const Bytes full = test::ac3_syncframe({.bsid = 6, .bsmod = 3, .acmod = 7, .lfe = true, .dialnorm = 31});
  // Seven bytes already hold the whole syncinfo, so kTruncated here shows the reader checks the
  // span against the end of the bsi, not only the syncinfo.
  EXPECT_EQ(read_frame_header(span_of(full, 7)).error(), ScanError::kTruncated);
  const auto h = read_frame_header(span_of(full, 8));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->bsid, 6);
  EXPECT_EQ(h->bsmod, 3);
  EXPECT_TRUE(h->bsmod_present);
  EXPECT_EQ(h->acmod, Acmod::k3_2);
  EXPECT_TRUE(h->lfe);
  EXPECT_EQ(h->dialnorm, 31);
  EXPECT_EQ(h->coded_channels(), 6);
  EXPECT_EQ(h->strmtyp, eac3::StreamType::kIndependent);
  // AC-3 carries no numblkscod; the header is expected to report 3, the six-block code, as E-AC-3
  // would.
  EXPECT_EQ(h->numblkscod, 3);
  // None of the optional fields was set, so each must come back empty.
  EXPECT_FALSE(h->compr || h->dialnorm2 || h->compr2 || h->chanmap || h->oba_complexity_index);

  struct Case {
    const char* name;
    Ac3HeaderFields fields;
    std::optional<std::uint8_t> compr;
    std::optional<std::int32_t> dialnorm2;
    std::optional<std::uint8_t> compr2;
    std::int32_t dsurmod;
    std::int32_t channels;
  };
  // Dual mono (acmod 0) carries a second dialnorm and may carry compr2, and dsurmod is read only
  // for 2/0. The 1/0 case sets compr2 yet expects none, since outside dual mono there is no slot
  // for it. Dual mono with LFE counts 3 channels.
  const Case cases[] = {
      {"dual mono, compr2", {.acmod = 0, .compr = 0x81, .langcod = 9, .audprod = true, .dialnorm2 = 17, .compr2 = 0x7F},
       0x81, 17, 0x7F, 0, 2},
      {"dual mono, no compr2", {.acmod = 0, .lfe = true, .dialnorm2 = 5}, std::nullopt, 5, std::nullopt, 0, 3},
      {"2/0 with dsurmod", {.acmod = 2, .dsurmod = 2, .compr = 0x10}, 0x10, std::nullopt, std::nullopt, 2, 2},
      {"1/0", {.acmod = 1, .compr2 = 0x33}, std::nullopt, std::nullopt, std::nullopt, 0, 1},
      {"2/1 with langcod", {.acmod = 4, .langcod = 0xFF, .audprod = true}, std::nullopt, std::nullopt, std::nullopt, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes f = test::ac3_syncframe(c.fields);
    const auto r = read_frame_header(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->compr, c.compr);
    EXPECT_EQ(r->dialnorm2, c.dialnorm2);
    EXPECT_EQ(r->compr2, c.compr2);
    EXPECT_EQ(r->dsurmod, c.dsurmod);
    EXPECT_EQ(r->coded_channels(), c.channels);
    // None of these cases sets dialnorm, so 27 is what the builder writes by default and what each
    // must read back.
    EXPECT_EQ(r->dialnorm, 27);
  }
}

TEST(IoFrameHeader, Eac3Fields) {
  {
    // E-AC-3 frame size is counted in 16-bit words, so 100 words give 200 bytes. fscod 3 hands the
    // rate to fscod2 (1 gives 22050, a reduced rate), which forces six blocks: numblkscod reads 3
    // though 0 was asked for.
    const Bytes f = test::eac3_syncframe({.substreamid = 5, .words = 100, .fscod = 3, .fscod2 = 1, .numblkscod = 0});
    const auto h = read_frame_header(f);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, StreamKind::kEac3);
    EXPECT_EQ(h->bytes, 200u);
    EXPECT_EQ(h->sample_rate, SampleRate::k22050);
    EXPECT_EQ(h->numblkscod, 3);
    EXPECT_TRUE(h->reduced_rate);
    EXPECT_EQ(h->substreamid, 5);
    EXPECT_EQ(h->bsid, 16);
    EXPECT_EQ(h->bit_rate_code, 0);
    // E-AC-3 has no rate table, so both the row and the rate are 0.
    EXPECT_EQ(h->bitrate_kbps, 0u);
    EXPECT_FALSE(h->bsmod_present);
  }
  {
    // A dependent substream with every optional field; addbsi starting 0x01 makes the next byte,
    // 0x42, the complexity index 66.
    const Bytes f = test::eac3_syncframe({.strmtyp = 1, .substreamid = 2, .numblkscod = 1, .acmod = 0, .lfe = false,
                                          .compr = 0xEE, .dialnorm2 = 9, .compr2 = 0x12, .chanmap = 0x0200,
                                          .info = test::InfoFields{.bsmod = 6, .audprod = true, .audprod2 = true},
                                          .addbsi = Bytes{0x01, 0x42}});
    const auto h = read_frame_header(f);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->strmtyp, eac3::StreamType::kDependent);
    EXPECT_EQ(h->numblkscod, 1);
    EXPECT_FALSE(h->reduced_rate);
    EXPECT_EQ(h->compr, 0xEE);
    EXPECT_EQ(h->dialnorm2, 9);
    EXPECT_EQ(h->compr2, 0x12);
    EXPECT_EQ(h->chanmap, 0x0200);
    EXPECT_TRUE(h->bsmod_present);
    EXPECT_EQ(h->bsmod, 6);
    EXPECT_EQ(h->oba_complexity_index, 66);
  }
  {
    // dsurmod is recorded for 2/0 only when infomdate is set.
    const Bytes f = test::eac3_syncframe({.acmod = 2, .info = test::InfoFields{.bsmod = 1, .dsurmod = 2}});
    // Infomdate is set here, so dsurmod 2 is read back; without it the field stays at 0.
    EXPECT_EQ(read_frame_header(f)->dsurmod, 2);
    const Bytes g = test::eac3_syncframe({.acmod = 2});
    EXPECT_EQ(read_frame_header(g)->dsurmod, 0);
  }
}

TEST(IoFrameHeader, Eac3ObjectComplexityIndex) {
  struct Case {
    Bytes addbsi;
    std::optional<std::int32_t> index;
  };
  // The index is read only when addbsi starts with 0x01 and has a second byte: 0x42 gives 66, 0x10
  // gives 16 whatever follows. A first byte of 0 or 3, or a one-byte addbsi, gives none.
  const Case cases[] = {
      {{0x01, 0x42}, 66}, {{0x00, 0x42}, std::nullopt}, {{0x03, 0x42}, std::nullopt},
      {{0x01}, std::nullopt}, {{0x01, 0x10, 0xFF, 0xFF, 0xFF}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "addbsi of " << c.addbsi.size() << " bytes, first " << int(c.addbsi[0]));
    // A bsmod after the mixing metadata and a convsync before addbsi check
    // that the bits around it are read in place.
    const Bytes f = test::eac3_syncframe({.numblkscod = 2, .info = test::InfoFields{.bsmod = 5}, .addbsi = c.addbsi});
    const auto h = read_frame_header(f);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->oba_complexity_index, c.index);
    EXPECT_EQ(h->bsmod, 5);
  }
  // A 5-byte addbsi whose end lies past the span: truncated although the
  // index itself was read.
  const Bytes header = test::eac3_header_bytes({.addbsi = Bytes{0x01, 0x42, 0, 0, 0}});
  EXPECT_TRUE(read_frame_header(header));
  // Cutting the last two bytes leaves the index readable but not the end of addbsi, which is
  // enough for kTruncated.
  EXPECT_EQ(read_frame_header(span_of(header, header.size() - 2)).error(), ScanError::kTruncated);
}

TEST(IoFrameHeader, Eac3MixingMetadata) {
  using test::MixingFields;
  struct Case {
    const char* name;
    Eac3HeaderFields fields;
    bool mix_metadata;
  };
  // Per-block flags for six blocks, some blocks without one, to make the reader walk a varying
  // number of bits.
  const std::vector<std::optional<unsigned>> six_blocks = {3, std::nullopt, 7, std::nullopt, std::nullopt, 1};
  // Only programme-level fields of a non-dual-mono independent frame (mixdef, pgmscl, extpgmscl,
  // paninfo) set mix_metadata. Dual mono's second-channel fields, the LFE mix level, the block
  // flags and any dependent or convertible frame leave it false.
  const Case cases[] = {
      {"dual mono, only pgmscl2e", {.acmod = 0, .lfe = false, .mixing = MixingFields{.pgmscl2 = 12}}, false},
      {"dual mono, only paninfo2e", {.acmod = 0, .lfe = false, .mixing = MixingFields{.paninfo2 = true}}, false},
      {"mixdef 1", {.mixing = MixingFields{.mixdef = 1}}, true},
      {"mixdef 2", {.acmod = 3, .mixing = MixingFields{.mixdef = 2}}, true},
      {"mixdef 3", {.acmod = 6, .mixing = MixingFields{.mixdef = 3, .mixdeflen = 31}}, true},
      {"pgmscle", {.mixing = MixingFields{.pgmscl = 40}}, true},
      {"extpgmscle", {.mixing = MixingFields{.extpgmscl = 1}}, true},
      {"paninfoe, 1/0", {.acmod = 1, .lfe = false, .mixing = MixingFields{.paninfo = true}}, true},
      {"levels and LFE mix level only", {.mixing = MixingFields{.lfemixlevcod = 17}}, false},
      {"block mixing configuration, six blocks", {.mixing = MixingFields{.blkmixcfg = six_blocks}}, false},
      {"block mixing configuration, one block", {.numblkscod = 0, .mixing = MixingFields{.blkmixcfg = {{9}}}}, false},
      {"dependent: no programme part", {.strmtyp = 1, .chanmap = 0x0200, .mixing = MixingFields{.mixdef = 1}}, false},
      {"convertible: no programme part", {.strmtyp = 2, .numblkscod = 1, .mixing = MixingFields{.pgmscl = 1}, .blkid = true,
                                          .frmsizecod = 37}, false},
      {"convertible, six blocks: frmsizecod always", {.strmtyp = 2, .mixing = MixingFields{}, .frmsizecod = 21}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eac3HeaderFields fields = c.fields;
    // The same bsmod and addbsi after the mixing part show whether the walk took exactly the right
    // number of bits in every case.
    fields.info = test::InfoFields{.bsmod = 4};
    fields.addbsi = Bytes{0x01, 0x07};
    const Bytes f = test::eac3_syncframe(fields);
    const auto h = read_frame_header(f);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->mix_metadata, c.mix_metadata);
    // Fields after the walked part land where the syntax puts them.
    EXPECT_EQ(h->bsmod, 4);
    EXPECT_EQ(h->oba_complexity_index, 7);
    EXPECT_EQ(h->bit_rate_code, 0);
    EXPECT_EQ(h->strmtyp, static_cast<eac3::StreamType>(fields.strmtyp));
  }
}

TEST(IoFrameHeader, Failures) {
  struct Case {
    const char* name;
    Bytes bytes;
    ScanError error;
  };
  const Bytes ac3 = test::ac3_syncframe({});
  const Bytes eac3 = test::eac3_syncframe({});
  const auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
  };
  // Six bytes hold the bsid (the top five bits of byte 5, hence the shift by 3). bsid 12 is
  // refused from those bytes alone, while bsid 16 needs more of the frame and so reports
  // kTruncated. Byte 4 holds fscod in its top two bits, so 0xC0 is fscod 3 and 38 is one code past
  // the frmsizecod table.
  const Case cases[] = {
      {"empty", {}, ScanError::kTruncated},
      {"five bytes", Bytes(ac3.begin(), ac3.begin() + 5), ScanError::kTruncated},
      {"six bytes, bsid 16", {0x0B, 0x77, 0, 0, 0, 16 << 3}, ScanError::kTruncated},
      {"six bytes, bsid 12", {0x0B, 0x77, 0, 0, 0, 12 << 3}, ScanError::kUnsupportedBsid},
      {"bsid 11", with(ac3, 5, 11 << 3), ScanError::kUnsupportedBsid},
      {"bsid 31", with(ac3, 5, 31 << 3), ScanError::kUnsupportedBsid},
      {"no sync word", with(ac3, 1, 0x78), ScanError::kLostSync},
      {"AC-3 fscod 3", with(ac3, 4, 0xC0), ScanError::kReservedValue},
      {"AC-3 frmsizecod 38", with(ac3, 4, 38), ScanError::kReservedValue},
      {"E-AC-3 strmtyp 3", with(eac3, 2, static_cast<std::uint8_t>(eac3[2] | 0xC0)), ScanError::kReservedValue},
      {"E-AC-3 fscod2 3", with(eac3, 4, 0xF0), ScanError::kReservedValue},
      {"E-AC-3 bsi cut", Bytes(eac3.begin(), eac3.begin() + 6), ScanError::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = read_frame_header(c.bytes);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), c.error);
  }
  // Values the decoders would refuse are reported as read.
  EXPECT_EQ(read_frame_header(with(ac3, 5, 10 << 3))->bsid, 10);
  // bsid 0 is likewise read, not refused.
  EXPECT_EQ(read_frame_header(with(ac3, 5, 0))->bsid, 0);
}

TEST(IoFrameHeader, ErrorTexts) {
  // Value 9 lies past the named errors and must fall back to the generic text.
  const std::pair<int, std::string> cases[] = {
      {0, "no frames in stream"},
      {1, "lost sync: expected 0x0B77"},
      {2, "unsupported bsid (expected AC-3 <= 10 or E-AC-3 16)"},
      {3, "reserved value in syncinfo"},
      {4, "stream ends mid-frame"},
      {5, "substreams arranged in a way this reader does not model"},
      {9, "unknown error"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe(static_cast<ScanError>(value)), text) << value;
}

}  // namespace
}  // namespace ac3::io

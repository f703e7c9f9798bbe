/*
 * Tests the AC-3 frame decoder's rejection of bad frames. Frames come from the test writer and are
 * damaged by truncation, byte flips or patching named fields, and each case checks which
 * DecodeError results. Further tests cover limit values that must still decode, reserved codes
 * that read as absent or zero, the single event raised per CRC failure, the crcrsv bit, how much
 * PCM a truncated frame leaves written, and the size check on caller buffers before anything is
 * written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ac3_test_frames.hpp"
#include "kestrune/ac3/decoder.hpp"

namespace ac3 {
namespace {

using test::Ac3FrameSpec;
using test::Ac3TestFrame;
using test::build_ac3_frame;
using test::patch;

std::span<const std::byte> as_span(const std::vector<std::uint8_t>& bytes) {
  return std::as_bytes(std::span<const std::uint8_t>(bytes));
}

// Uses a fresh decoder on each call, so no concealment state carries from one case to the next.
std::expected<DecodedFrame, DecodeError> decode(const std::vector<std::uint8_t>& bytes,
                                                const DecoderConfig& config = {}) {
  FrameDecoder decoder(config);
  return decoder.decode_frame(as_span(bytes));
}

// A 3/2 frame with LFE, coupled from block 0 over coupling sub-bands 5 to 12.
Ac3FrameSpec coupled_spec() {
  Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.lfe = true;
  spec.frmsizecod = 30;  // 448 kbit/s
  spec.coupling_block = 0;
  spec.cplbegf = 5;
  spec.cplendf = 12;
  return spec;
}

// The coupled frame plus two delta bit-allocation segments. EdgesThatDecode decodes it unchanged
// as "delta to band 50", and patching deltoffst.9 pushes its segments past band 50.
Ac3FrameSpec delta_spec() {
  Ac3FrameSpec spec = coupled_spec();
  DeltaBitAllocation d;
  d.nseg = 2;
  d.offset = {31, 4};
  d.length = {15, 0};
  d.ba = {5, 2};
  spec.delta = d;
  return spec;
}

TEST(Ac3DecoderErrors, ValidFramesOfTheWriterDecode) {
  for (const Ac3FrameSpec& spec : {Ac3FrameSpec{}, coupled_spec(), delta_spec()}) {
    const auto decoded = decode(build_ac3_frame(spec).bytes);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded.error());
  }
}

TEST(Ac3DecoderErrors, ErrorTable) {
  struct Case {
    const char* what;
    Ac3FrameSpec spec;
    std::function<void(Ac3TestFrame&)> damage;
    DecodeError expected;
  };
  // Each helper returns a damage step. `cut` keeps the first n bytes, and `set` patches one named
  // field of the writer's layout.
  const auto cut = [](std::size_t n) { return [n](Ac3TestFrame& f) { f.bytes.resize(n); }; };
  const auto set = [](const char* field, std::uint32_t value) {
    return [field, value](Ac3TestFrame& f) { patch(f, field, value); };
  };
  // An odd frame size code at 44.1 kHz. The whole frame decodes, but the two bytes fewer in the
  // case below must read as truncated.
  Ac3FrameSpec at44k;
  at44k.fscod = 1;
  at44k.frmsizecod = 21;
  Ac3FrameSpec with_lfe;
  with_lfe.acmod = 1;
  with_lfe.lfe = true;
  Ac3FrameSpec late_coupling = coupled_spec();
  late_coupling.coupling_block = 1;  // coupled channels keep exponents of another bandwidth
  // Starts exponents at 15, so three group codes of 124 below can push them past 24.
  Ac3FrameSpec top_exponent;
  top_exponent.exponent = 15;
  // The long skip fields in blocks 2 and 3, written with overflow allowed, carry block 3 past the
  // frame's end.
  Ac3FrameSpec truncated_block3;
  truncated_block3.blocks[2].skipl = 400;
  truncated_block3.blocks[3].skipl = 511;
  truncated_block3.allow_overflow = true;
  // The smallest size code, with a 64-byte addbsi and 3/2 content, holds more than the frame can.
  Ac3FrameSpec long_addbsi;
  long_addbsi.frmsizecod = 0;
  long_addbsi.addbsil = 63;
  long_addbsi.acmod = 7;
  long_addbsi.allow_overflow = true;

  // A frame one byte too long also reads as truncated, so the length must match the size code
  // exactly.
  const Case cases[] = {
      {"five bytes", {}, cut(5), DecodeError::kTruncated},
      {"empty", {}, cut(0), DecodeError::kTruncated},
      {"one byte short", {}, [](Ac3TestFrame& f) { f.bytes.pop_back(); }, DecodeError::kTruncated},
      {"one byte too many", {}, [](Ac3TestFrame& f) { f.bytes.push_back(0); }, DecodeError::kTruncated},
      {"44.1 kHz odd size code cut to the table entry", at44k,
       [](Ac3TestFrame& f) { f.bytes.erase(f.bytes.end() - 2, f.bytes.end()); }, DecodeError::kTruncated},
      {"bsid 9", {}, set("bsid", 9), DecodeError::kUnsupported},
      {"bsid 9 before the sync word", {},
       [](Ac3TestFrame& f) {
         // Both the bsid and the sync word are broken here, and the expected kUnsupported shows
         // that the bsid is judged first.
         patch(f, "bsid", 31);
         f.bytes[0] = 0;
       },
       DecodeError::kUnsupported},
      {"sync word", {}, [](Ac3TestFrame& f) { f.bytes[1] = 0x78; }, DecodeError::kBadSyncWord},
      {"fscod 3", {}, set("fscod", 3), DecodeError::kReservedValue},
      {"frmsizecod 38", {}, set("frmsizecod", 38), DecodeError::kReservedValue},
      {"payload bit flipped", {}, [](Ac3TestFrame& f) { f.bytes[100] ^= 0x10; }, DecodeError::kBadCrc},
      {"bit flipped past the 5/8 point", {}, [](Ac3TestFrame& f) { f.bytes[700] ^= 0x01; }, DecodeError::kBadCrc},
      {"crc2 damaged", {}, [](Ac3TestFrame& f) { f.bytes.back() ^= 0x80; }, DecodeError::kBadCrc},
      {"no coupling sub-band", coupled_spec(), set("b0.cplendf", 1), DecodeError::kInvalidStream},
      {"negative coupling sub-bands", coupled_spec(), set("b0.cplendf", 0), DecodeError::kInvalidStream},
      {"chexpstr reuse in block 0", {}, set("b0.chexpstr.1", 0), DecodeError::kInvalidStream},
      {"lfeexpstr reuse in block 0", with_lfe, set("b0.lfeexpstr", 0), DecodeError::kInvalidStream},
      {"baie 0 in block 0", {}, set("b0.baie", 0), DecodeError::kInvalidStream},
      {"snroffste 0 in block 0", {}, set("b0.snroffste", 0), DecodeError::kInvalidStream},
      {"chbwcod 61", {}, set("b0.chbwcod.0", 61), DecodeError::kInvalidStream},
      {"chbwcod 63", {}, set("b0.chbwcod.1", 63), DecodeError::kInvalidStream},
      {"exponent group code 125", {}, set("b0.exps.103", 125), DecodeError::kInvalidStream},
      {"coupling exponent code 127", coupled_spec(), set("b0.cplexps.2", 127), DecodeError::kInvalidStream},
      {"exponent above 24", top_exponent,
       [](Ac3TestFrame& f) {
         // Each patched group raises the running exponent, carrying it from 15 past 24.
         for (int g = 0; g < 3; ++g) patch(f, "b0.exps." + std::to_string(g), 124);
       },
       DecodeError::kInvalidStream},
      {"exponent below 0", {},
       [](Ac3TestFrame& f) {
         // With an absolute exponent of 0, group code 0 steps the exponent below zero.
         patch(f, "b0.absexp.0", 0);
         patch(f, "b0.exps.0", 0);
       },
       DecodeError::kInvalidStream},
      {"coupling exponent above 24", coupled_spec(),
       [](Ac3TestFrame& f) {
         // The same overflow for coupling exponents: absexp 15, then a raising group.
         patch(f, "b0.cplabsexp", 15);
         patch(f, "b0.cplexps.0", 124);
       },
       DecodeError::kInvalidStream},
      {"exponents reused across a bandwidth change", late_coupling, [](Ac3TestFrame&) {},
       DecodeError::kInvalidStream},
      {"cpldeltbae 3", delta_spec(), set("b0.cpldeltbae", 3), DecodeError::kReservedValue},
      {"deltbae 3", delta_spec(), set("b0.deltbae.2", 3), DecodeError::kReservedValue},
      {"cpldeltbae reuse in block 0", delta_spec(), set("b0.cpldeltbae", 0), DecodeError::kInvalidStream},
      {"deltbae reuse in block 0", delta_spec(), set("b0.deltbae.0", 0), DecodeError::kInvalidStream},
      {"delta segments past band 50", delta_spec(), set("b0.deltoffst.9", 5), DecodeError::kInvalidStream},
      {"skip field runs past the frame", truncated_block3, [](Ac3TestFrame&) {}, DecodeError::kTruncated},
      {"3/2 content past the end of a 32 kbit/s frame", long_addbsi, [](Ac3TestFrame&) {}, DecodeError::kTruncated},
  };
  // Every case starts from a newly built frame, so one case's damage never reaches another.
  for (const Case& c : cases) {
    Ac3TestFrame frame = build_ac3_frame(c.spec);
    c.damage(frame);
    const auto decoded = decode(frame.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error(), c.expected) << c.what << ": " << describe(decoded.error());
  }
}

// Values at the limit of their ranges that must still decode.
TEST(Ac3DecoderErrors, EdgesThatDecode) {
  struct Case {
    const char* what;
    Ac3FrameSpec spec;
  };
  Ac3FrameSpec widest;
  widest.chbwcod = 60;
  Ac3FrameSpec bsid5;
  bsid5.bsid = 5;
  Ac3FrameSpec addbsi;
  addbsi.addbsil = 63;
  Ac3FrameSpec skip;
  skip.frmsizecod = 36;
  skip.blocks[2].skipl = 511;
  Ac3FrameSpec delta_to_50 = delta_spec();
  Ac3FrameSpec at44k;
  at44k.fscod = 1;
  at44k.frmsizecod = 21;
  const Case cases[] = {{"chbwcod 60", widest},    {"bsid 5", bsid5},       {"addbsi of 64 bytes", addbsi},
                        {"skipl 511", skip},       {"delta to band 50", delta_to_50},
                        {"44.1 kHz odd size code", at44k}};
  for (const Case& c : cases) {
    // The report the decoder fills in is checked for every case.
    DecodeReport report;
    DecoderConfig config;
    config.report = &report;
    const auto decoded = decode(build_ac3_frame(c.spec).bytes, config);
    ASSERT_TRUE(decoded.has_value()) << c.what << ": " << describe(decoded.error());
    // Channel count is the acmod's full-bandwidth channels plus one for LFE.
    EXPECT_EQ(decoded->channels.size(), static_cast<std::size_t>(a52_nfchans[c.spec.acmod] + (c.spec.lfe ? 1 : 0)))
        << c.what;
    EXPECT_TRUE(report.filled) << c.what;
  }
}

// Each spec sets one reserved code (3) in a field. The decoder must read it as absent, none or
// zero while the fields next to it keep their values. With bsid 6 the alternate bit-stream info
// also leaves timecod1 absent.
TEST(Ac3DecoderErrors, ReservedCodesReadAsAbsentOrZero) {
  Ac3FrameSpec three_zero;
  three_zero.acmod = 3;
  three_zero.cmixlev = 3;
  Ac3FrameSpec two_two;
  two_two.acmod = 6;
  two_two.surmixlev = 3;
  Ac3FrameSpec stereo;
  stereo.dsurmod = 3;
  stereo.audprodi = std::array<unsigned, 2>{20, 3};
  Ac3FrameSpec dual;
  dual.acmod = 0;
  dual.audprodi2 = std::array<unsigned, 2>{9, 3};
  Ac3FrameSpec alternate;
  alternate.bsid = 6;
  alternate.xbsi1 = std::array<unsigned, 5>{3, 1, 4, 5, 6};
  alternate.xbsi2 = std::array<unsigned, 5>{2, 3, 1, 0, 1};

  const auto f1 = decode(build_ac3_frame(three_zero).bytes);
  ASSERT_TRUE(f1.has_value());
  EXPECT_FALSE(f1->cmixlev.has_value());
  const auto f2 = decode(build_ac3_frame(two_two).bytes);
  ASSERT_TRUE(f2.has_value());
  EXPECT_FALSE(f2->surmixlev.has_value());
  const auto f3 = decode(build_ac3_frame(stereo).bytes);
  ASSERT_TRUE(f3.has_value());
  EXPECT_EQ(f3->bsi_info.dsurmod, meta::SurroundMode::kNone);
  ASSERT_TRUE(f3->bsi_info.audprodi.has_value());
  EXPECT_EQ(f3->bsi_info.audprodi->mixlevel, 20);
  EXPECT_EQ(f3->bsi_info.audprodi->roomtyp, meta::RoomType::kNone);
  const auto f4 = decode(build_ac3_frame(dual).bytes);
  ASSERT_TRUE(f4.has_value());
  ASSERT_TRUE(f4->bsi_info.audprodi2.has_value());
  EXPECT_EQ(f4->bsi_info.audprodi2->roomtyp, meta::RoomType::kNone);
  const auto f5 = decode(build_ac3_frame(alternate).bytes);
  ASSERT_TRUE(f5.has_value());
  EXPECT_EQ(f5->alternate_bsi.mix.dmixmod, 0);
  EXPECT_EQ(f5->alternate_bsi.mix.ltrtcmixlev, 1);
  EXPECT_EQ(f5->alternate_bsi.mix.lorosurmixlev, 6);
  EXPECT_EQ(f5->alternate_bsi.dheadphonmod, meta::HeadphoneMode::kNone);
  EXPECT_EQ(f5->alternate_bsi.dsurexmod, meta::SurroundExMode::kEx);
  EXPECT_TRUE(f5->alternate_bsi.encinfo);
  EXPECT_FALSE(f5->bsi_info.timecod1.has_value());
}

// Concealment is on, so the same damaged frame can be returned as an error by a fresh decoder and
// concealed by one that has seen a good frame.
TEST(Ac3DecoderErrors, CrcFailureRaisesOneEvent) {
  struct Log {
    int calls = 0;
    DecodeEvent last{};
  } log;
  DecoderConfig config;
  // A captureless lambda, so it converts to the plain function pointer. The log reaches it through
  // event_user.
  config.on_event = [](const DecodeEvent* event, void* user) {
    auto* l = static_cast<Log*>(user);
    ++l->calls;
    l->last = *event;
  };
  config.event_user = &log;
  config.concealment = 1;
  FrameDecoder decoder(config);
  const Ac3TestFrame good = build_ac3_frame({});
  ASSERT_TRUE(decoder.decode_frame(good.span()).has_value());
  EXPECT_EQ(log.calls, 0);

  // Before any good frame, and after one (when it is concealed).
  FrameDecoder fresh(config);
  std::vector<std::uint8_t> bad = good.bytes;
  bad[300] ^= 0x04;
  // The CRC event is raised even though the frame is only returned as an error.
  const auto first = fresh.decode_frame(as_span(bad));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), DecodeError::kBadCrc);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last.kind, DecodeEvent::kCrcMismatch);
  EXPECT_EQ(log.last.payload_id, 0);
  const auto concealed = decoder.decode_frame(as_span(bad));
  ASSERT_TRUE(concealed.has_value());
  EXPECT_TRUE(concealed->concealed);
  EXPECT_EQ(concealed->conceal_error, DecodeError::kBadCrc);
  EXPECT_EQ(log.calls, 2);

  // Other errors raise none.
  std::vector<std::uint8_t> short_frame = good.bytes;
  short_frame.pop_back();
  // A truncated frame fails without raising any event.
  EXPECT_FALSE(fresh.decode_frame(as_span(short_frame)).has_value());
  EXPECT_EQ(log.calls, 2);
}

// The decoder must accept crc2 when crcrsv is set and crc2 is not the sync pattern.
TEST(Ac3DecoderErrors, CrcrsvKeepsCrc2OffTheSyncPattern) {
  // Vary three skip-field bytes in the last 3/8 of the frame (which alone
  // decide crc2) until the writer has had to set crcrsv.
  Ac3FrameSpec spec;
  spec.frmsizecod = 0;
  spec.acmod = 1;
  spec.blocks[5].skipl = 60;
  Ac3TestFrame frame = build_ac3_frame(spec);
  // The skipl field is 9 bits wide, so this skips it and 57 of the 60 skip bytes, leaving the last
  // three skip bytes to vary.
  const std::uint64_t start = frame.fields.at("b5.skipl").position + 9 + 57 * 8;
  // The varied bytes must lie after byte 80, the 5/8 point of this 128-byte frame, and before the
  // last three bytes that hold crcrsv and crc2.
  ASSERT_GE(start, 80u * 8);
  ASSERT_LE(start + 24, (frame.bytes.size() - 3) * 8);
  bool found = false;
  // Tries up to 2^24 values, sealing the frame again each time so that both CRCs stay valid.
  for (std::uint32_t v = 0; v < (1u << 24) && !found; ++v) {
    test::set_bits(frame.bytes, start, 24, v);
    test::seal(frame.bytes);
    // crcrsv is the low bit of the third byte from the end.
    found = (frame.bytes[frame.bytes.size() - 3] & 1) != 0;
  }
  ASSERT_TRUE(found);
  EXPECT_NE((frame.bytes[frame.bytes.size() - 2] << 8) | frame.bytes.back(), 0x0B77);
  EXPECT_TRUE(decode(frame.bytes).has_value());
}

// Spans are filled with NaN so that any sample the decoder writes shows.
TEST(Ac3DecoderErrors, TruncationInBlock3LeavesBlocks0To3Written) {
  Ac3FrameSpec spec;
  spec.dithflag = {true, true};  // dither makes every written sample non-zero
  spec.blocks[2].skipl = 400;
  spec.blocks[3].skipl = 511;
  spec.allow_overflow = true;
  const Ac3TestFrame frame = build_ac3_frame(spec);
  std::vector<std::vector<float>> pcm(6, std::vector<float>(1536, std::numeric_limits<float>::quiet_NaN()));
  std::vector<std::span<float>> out(pcm.begin(), pcm.end());
  FrameDecoder decoder;
  const auto decoded = decoder.decode_frame_into(frame.span(), out);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), DecodeError::kTruncated);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 1024; ++i) ASSERT_FALSE(std::isnan(pcm[c][i])) << c << " " << i;
    // The first 1024 samples (four blocks of 256) are written and the last 512 are not.
    for (int i = 1024; i < 1536; ++i) ASSERT_TRUE(std::isnan(pcm[c][i])) << c << " " << i;
  }
}

// A missing or too-short span in any position gives kInvalidStream and leaves every sample at 7.0.
// A 1/0 frame needs two spans for Lo/Ro and one for mono.
TEST(Ac3DecoderErrors, CallerBuffersAreCheckedBeforeAnyWrite) {
  Ac3FrameSpec stereo;
  Ac3FrameSpec centre;
  centre.acmod = 1;
  struct Case {
    const char* what;
    Ac3FrameSpec spec;
    OutputMode mode;
    std::vector<std::size_t> sizes;
    bool ok;
  };
  const Case cases[] = {
      {"2/0 into two", stereo, OutputMode::kAsCoded, {1536, 1536}, true},
      {"2/0 into one", stereo, OutputMode::kAsCoded, {1536}, false},
      {"2/0 with a short second span", stereo, OutputMode::kAsCoded, {1536, 1535}, false},
      {"2/0 with a short first span", stereo, OutputMode::kLoRo, {100, 1536, 1536}, false},
      {"2/0 into none", stereo, OutputMode::kAsCoded, {}, false},
      {"1/0 into one", centre, OutputMode::kAsCoded, {1536}, true},
      {"1/0 Lo/Ro into one", centre, OutputMode::kLoRo, {1536}, false},
      {"1/0 Lo/Ro into two", centre, OutputMode::kLoRo, {1536, 1536}, true},
      {"1/0 mono into one", centre, OutputMode::kMono, {1536}, true},
  };
  for (const Case& c : cases) {
    DecoderConfig config;
    config.output.mode = c.mode;
    config.output.phase_shift = false;
    FrameDecoder decoder(config);
    std::vector<std::vector<float>> pcm;
    for (std::size_t n : c.sizes) pcm.emplace_back(n, 7.0f);
    std::vector<std::span<float>> out(pcm.begin(), pcm.end());
    const auto decoded = decoder.decode_frame_into(build_ac3_frame(c.spec).span(), out);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(decoded.error(), DecodeError::kInvalidStream) << c.what;
      for (const auto& channel : pcm) {
        for (float v : channel) ASSERT_EQ(v, 7.0f) << c.what;
      }
    } else {
      // A successful decode into caller buffers returns no channels of its own.
      EXPECT_TRUE(decoded->channels.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace ac3

// Damaged E-AC-3 syncframes through decode_substream: bit flips, cuts,
// random bytes after a valid header and random frame sizes, with and without
// a resealed CRC, under several configurations. Every call must end in a
// substream or an error, with no crash and (in the sanitizer build) no report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ac3_signals.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;

// Each seed is a syncframe the decoder must accept before any damage. There are four hand-built
// specs: a full 3/2 + LFE independent frame with most optional fields set, a dependent two-block
// substream, a frame using fscod2 with acmod 0, and a one-block frame with strmtyp 2. Up to two
// frames from the encoder follow them.
std::vector<Eac3TestFrame> seed_frames() {
  std::vector<Eac3FrameSpec> specs;
  {
    Eac3FrameSpec s;
    s.acmod = 7;
    s.lfe = true;
    s.expstre = false;
    s.ahte = true;
    s.cplinu.fill(true);
    s.frmchexpstr = {0, 5, 31, 16, 0};
    s.lfeexpstr = {1, 0, 0, 0, 0, 0};
    s.transproce = true;
    s.chintransproc = {true, false, true, false, true};
    s.transprocloc = {1, 2, 1023, 0, 77};
    s.spxattene = true;
    s.spxattencod = {3, -1, 31, 0, -1};
    meta::MixMetadata m;
    m.dmixmod = 1;
    m.ltrtcmixlev = 2;
    m.lorocmixlev = 3;
    m.ltrtsurmixlev = m.lorosurmixlev = 5;
    m.lfemixlevcod = 4;
    m.mixdef = 3;
    m.mixdata2 = meta::MixData2{};
    m.mixdata2->addche = true;
    m.mixdata3 = meta::MixData3{9, meta::SpeechData1{1, 1, meta::SpeechData2{2, 2}}};
    // Only the first three entries are given; the other three are value-initialised to nullopt, so
    // the array mixes present and absent block configurations.
    m.blkmixcfginfo = std::array<std::optional<std::int32_t>, 6>{1, std::nullopt, 3};
    s.mix = m;
    s.mixdeflen = 20;
    meta::BsiInfo info;
    info.audprodi = meta::AudioProductionInfo{};
    s.info = info;
    s.addbsi = {1, 2, 3, 4, 5};
    specs.push_back(s);
  }
  {
    Eac3FrameSpec s;
    s.strmtyp = 1;
    s.substreamid = 3;
    s.acmod = 6;
    s.numblkscod = 1;
    s.compr = 0;
    // The chanmap (channel map) names four channels, which matches acmod 6's four full-bandwidth
    // channels.
    s.chanmap = 0x1A00;  // Ls Rs Lrs Rrs: four channels, as 2/2 codes
    s.snroffststr = 2;
    s.bamode = s.dbaflde = s.skipflde = true;
    s.cplinu = {false, true};
    s.cplstre = {true, true};
    s.cplexpstr = {0, 3};  // coupling starts in block 1 with its own exponents
    s.chexpstr[1] = {3, 3, 3, 3, 3};  // and the coupled channels' ends move: new exponents
    s.blkstrtinfoe = true;
    s.frame_words = 180;
    specs.push_back(s);
  }
  {
    Eac3FrameSpec s;
    s.fscod = 3;
    s.fscod2 = 2;
    s.acmod = 0;
    s.lfe = true;
    s.compr2 = 0x44;
    s.info = meta::BsiInfo{};
    s.info->audprodi2 = meta::AudioProductionInfo{31, meta::RoomType::kSmall, meta::AdConverterType::kHdcd};
    meta::MixMetadata m;
    m.ltrtcmixlev = m.lorocmixlev = m.ltrtsurmixlev = m.lorosurmixlev = 4;
    m.pgmscl2 = 2;
    m.paninfo = meta::PanInfo{1, 2};
    m.paninfo2 = meta::PanInfo{3, 4};
    m.mixdef = 2;
    m.mixdata = 0xABC;
    s.mix = m;
    s.frame_words = 96;
    specs.push_back(s);
  }
  {
    Eac3FrameSpec s;
    s.strmtyp = 2;
    s.numblkscod = 0;
    s.acmod = 3;
    s.frmsizecod = 12;
    s.frame_words = 40;
    specs.push_back(s);
  }
  std::vector<Eac3TestFrame> frames;
  // Frames keep the order of the specs, so the seed index in the failure message at 164 matches
  // the spec blocks above.
  for (const auto& s : specs) frames.push_back(write_eac3_frame(s));
  // The encoder's own silent frames: one-block 3/2 + LFE with mixing
  // metadata, and a six-block dependent 2/2 substream.
  eac3::FrameConfig one_block;
  one_block.acmod = Acmod::k3_2;
  one_block.lfe = true;
  one_block.numblkscod = 0;
  one_block.bitrate_kbps = 1000;
  meta::MixMetadata levels;
  levels.dmixmod = 1;
  levels.ltrtcmixlev = 2;
  levels.lorocmixlev = 3;
  levels.ltrtsurmixlev = 4;
  levels.lorosurmixlev = 5;
  one_block.mix_metadata = levels;
  one_block.oba_complexity_index = 3;
  eac3::FrameConfig dependent;
  dependent.acmod = Acmod::k2_2;
  dependent.strmtyp = eac3::StreamType::kDependent;
  dependent.chanmap = 0x0220;
  dependent.last_dependent = true;
  // A build that fails is recorded as a test failure but does not abort, so the seed set can end
  // up shorter; these frames carry no field offsets.
  for (const auto& config : {one_block, dependent}) {
    auto bytes = eac3::build_silent_frame(config, {});
    EXPECT_TRUE(bytes.has_value());
    if (bytes) frames.push_back(Eac3TestFrame{std::move(*bytes), {}});
  }
  return frames;
}

// Returns four configurations. Index 0 is the default; 1 decodes metadata only; 2 adds the report,
// the trace and an event counter; 3 conceals with mode 1 and shares the same report. The caller
// owns report and trace, and both must outlive every decoder built from these configurations.
std::vector<DecoderConfig> configurations(DecodeReport& report, verify::Eac3AccessUnitTrace& trace) {
  std::vector<DecoderConfig> configs(4);
  configs[1].metadata_only = true;
  configs[2].metadata_only = true;
  configs[2].report = &report;
  configs[2].eac3_trace = &trace;
  // The lambda captures nothing, so it converts to a plain function pointer. It treats `user` as
  // an int*, so event_user must point at an int before any decode.
  configs[2].on_event = [](const DecodeEvent*, void* user) { ++*static_cast<int*>(user); };
  configs[3].concealment = 1;
  configs[3].report = &report;
  return configs;
}

TEST(Eac3DecoderFuzz, DamagedSubstreamsEndInAResultOrAnError) {
  // The fixed seed makes every round, and so every failure, repeatable.
  std::mt19937 rng(20);
  const auto frames = seed_frames();
  DecodeReport report;
  verify::Eac3AccessUnitTrace trace;
  int events = 0;
  auto configs = configurations(report, trace);
  configs[2].event_user = &events;

  // Every seed decodes as written.
  for (const auto& frame : frames) {
    // Each seed gets a fresh metadata-only decoder, so no earlier decode can affect the check.
    // ASSERT stops the test if any seed fails.
    Eac3Decoder decoder(configs[1]);
    const auto decoded = decoder.decode_substream(frame.view());
    ASSERT_TRUE(decoded.has_value()) << "seed " << (&frame - frames.data()) << ": " << describe(decoded.error());
  }

  // These decoders persist across all rounds, so their state carries from one damaged frame to the
  // next. The concealing decoder can answer an error with a substitute once it has decoded a good
  // substream.
  std::vector<Eac3Decoder> decoders;
  for (const auto& c : configs) decoders.emplace_back(c);
  int values = 0;
  int errors = 0;
  constexpr int kRounds = 6000;
  for (int round = 0; round < kRounds; ++round) {
    const Eac3TestFrame& seed = frames[rng() % frames.size()];
    std::vector<std::uint8_t> bytes = seed.bytes;
    // The reseal choice is drawn before the damage kind, which fixes the order of draws from rng.
    const bool reseal = rng() % 2 == 0;
    switch (rng() % 5) {
      case 0: {  // a few bit flips anywhere
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Flips can land on the same bit twice and cancel, so a round may leave the frame intact.
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      }
      case 1: {  // flips in the header and audio frame only
        // Flips are limited to the first 40 bytes, or to the whole frame if it is shorter.
        const std::size_t end = std::min<std::size_t>(bytes.size(), 40);
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; ++i) bytes[rng() % end] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      }
      case 2:  // cut short (the frame size then disagrees, or the span ends early)
        // rng() % size lies between 0 and size - 1, so the frame always gets shorter and can
        // become empty.
        bytes.resize(rng() % bytes.size());
        break;
      case 3: {  // random bytes after the first six
        // Bytes 0 to 5 survive, keeping the sync word and the start of the header. A frame shorter
        // than six bytes is left unchanged.
        for (std::size_t i = 6; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(rng());
        break;
      }
      case 4: {  // a random frame size over the same contents, span cut to match
        // words falls between 4 and 303, and words - 1 is written as an 11-bit field: its top 3
        // bits go in the low bits of byte 2 and the rest in byte 3. For example, words = 300 gives
        // 299 = 0x12B, so byte 2 gets low bits 001, byte 3 gets 0x2B, and the span becomes 600
        // bytes, zero-padded if it grew.
        const unsigned words = 4 + rng() % 300;
        bytes[2] = static_cast<std::uint8_t>((bytes[2] & 0xF8u) | (((words - 1) >> 8) & 7u));
        bytes[3] = static_cast<std::uint8_t>((words - 1) & 0xFFu);
        bytes.resize(2 * words, 0);
        break;
      }
    }
    // The CRC covers bytes 2 through size - 3 and is stored big-endian in the last two bytes. For
    // a 600-byte span it covers bytes 2..597 and is written to bytes 598 and 599. Spans under four
    // bytes are left unsealed.
    if (reseal && bytes.size() >= 4) {
      const std::uint16_t crc = crc16(std::span<const std::uint8_t>(bytes).subspan(2, bytes.size() - 4));
      bytes[bytes.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
      bytes[bytes.size() - 1] = static_cast<std::uint8_t>(crc);
    }
    const std::span<const std::byte> view(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
    for (auto& decoder : decoders) {
      const auto result = decoder.decode_substream(view);
      // A value counts whether or not it holds a substream; an empty optional means the call
      // produced no substream.
      if (result.has_value()) {
        ++values;
        if (*result) {
          // A decoded substream is consistent with its own header.
          const DecodedSubstream& s = **result;
          // blksw holds one entry per full-bandwidth channel, and the sample rate and block code
          // must stay within their enumerations, whatever damage the header took.
          EXPECT_EQ(s.blksw.size(), static_cast<std::size_t>(fullbw_channel_count(s.acmod)));
          EXPECT_LE(static_cast<int>(s.sample_rate), 5);
          EXPECT_LE(s.numblkscod, 3);
        }
      } else {
        ++errors;
        // Every error must be one of the enumerated codes, 0 to 5.
        EXPECT_LE(static_cast<int>(result.error()), 5);
      }
    }
  }
  // Each of the 6000 rounds goes to all four decoders, and each call must end in exactly one
  // outcome: 24000 in total.
  EXPECT_EQ(values + errors, kRounds * static_cast<int>(decoders.size()));
  // The damage reaches both outcomes: resealed frames often still decode.
  EXPECT_GT(values, kRounds / 10);
  // More errors than rounds means, on average, over one of the four decoders fails per round.
  EXPECT_GT(errors, kRounds);
  // This only passes if configuration 2's callback fired at least once.
  EXPECT_GT(events, 0);
}

// Frames of every tool combination with their audio blocks damaged and the
// CRC resealed, so that the damage reaches the block syntax and synthesis.
std::vector<Eac3TestFrame> tool_frames() {
  // Sixteen specs come from the four bits of `tools`. Bit 0 selects 3/2 + LFE over 2/0; bit 1
  // turns on coupling in every block; bit 2 adds spectral extension. Bit 3 adds enhanced coupling
  // when coupling is on, and otherwise adds AHT on every channel and the LFE, with expstre off.
  std::vector<Eac3FrameSpec> specs;
  Eac3FrameSpec base;
  base.frame_words = 1536;
  base.exponent = 12;
  base.mantissa_seed = 3;
  base.blkswe = true;
  base.dbaflde = true;
  base.delta = {{3, 4, 5}};
  for (int tools = 0; tools < 16; ++tools) {
    Eac3FrameSpec s = base;
    s.acmod = tools % 2 == 0 ? 2 : 7;
    s.lfe = tools % 2 == 1;
    if (tools & 2) s.cplinu.fill(true);
    if (tools & 4) s.spx = Eac3FrameSpec::Spx{};
    if (tools & 8) {
      if (tools & 2) {
        s.ecpl = Eac3FrameSpec::Ecpl{};
      } else {
        s.expstre = false;
        s.ahte = true;
        s.chahtinu.fill(true);
        s.lfeahtinu = true;
      }
    }
    s.rematflg = {true, true, false, true};
    // Only frame 5 (3/2 + LFE with spectral extension) carries transient pre-noise data.
    s.transproce = tools == 5;
    s.chintransproc = {true, true};
    s.transprocloc = {100, 200};
    specs.push_back(s);
  }
  std::vector<Eac3TestFrame> frames;
  for (const auto& s : specs) frames.push_back(write_eac3_frame(s));
  // The encoder's own tool frames, their first audio block found through
  // the decoder's trace.
  std::vector<eac3::FrameConfig> configs;
  // Four encoder setups: 2/0 at 192 kbps, 3/2 + LFE at 448 kbps with transient pre-noise, 2/0 with
  // enhanced coupling, and 3/2 + LFE with AHT, gaqmod 3 and cplbegf 2. All four use coupling and
  // spectral extension.
  for (int tools = 0; tools < 4; ++tools) {
    eac3::FrameConfig c;
    c.acmod = tools % 2 == 0 ? Acmod::k2_0 : Acmod::k3_2;
    c.lfe = tools % 2 == 1;
    c.bitrate_kbps = tools % 2 == 0 ? 192 : 448;
    c.coupling = true;
    c.enhanced = tools == 2;
    c.spx = true;
    c.aht = tools == 3;
    c.gaqmod = tools == 3 ? 3 : -1;
    c.transient_prenoise = tools == 1;
    if (tools == 3) c.cplbegf = 2;
    configs.push_back(c);
  }
  for (const auto& c : configs) {
    eac3::FrameEncoder encoder(c);
    verify::Eac3AccessUnitTrace trace;
    DecoderConfig dc;
    dc.eac3_trace = &trace;
    dc.metadata_only = true;
    Eac3Decoder decoder(dc);
    // The offset f * 1536 keeps the test signal continuous from the first frame into the second.
    for (long f = 0; f < 2; ++f) {
      std::vector<std::vector<float>> pcm;
      std::vector<std::span<const float>> spans;
      for (int ch = 0; ch < encoder.channel_count(); ++ch) {
        pcm.push_back(test::signal_samples(test::Signal::kChordWithClick, ch, f * 1536, 1536));
      }
      for (const auto& p : pcm) spans.emplace_back(p);
      auto bytes = encoder.encode_frame(spans, eac3::FrameMetadata{}, {});
      EXPECT_TRUE(bytes.has_value());
      if (!bytes) continue;
      Eac3TestFrame frame{std::move(*bytes), {}};
      const auto decoded = decoder.decode_substream(frame.view());
      EXPECT_TRUE(decoded.has_value());
      if (!decoded) continue;
      // Decoding appended this substream to the trace, so back() is this frame. Its block 0 bit
      // offset marks where the damage test may start flipping.
      frame.field_bits["block0"] = trace.substreams().back().blocks[0].bit_offset;
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

TEST(Eac3DecoderFuzz, DamagedBlocksOfEveryToolCombination) {
  std::mt19937 rng(31);
  const auto frames = tool_frames();
  DecodeReport report;
  verify::Eac3AccessUnitTrace trace;
  int events = 0;
  auto configs = configurations(report, trace);
  configs[2].event_user = &events;
  // Decoders 0 and 2 now write to the same trace; decoder 0 also scales dynamic range by 0.5.
  configs[0].eac3_trace = &trace;
  configs[0].drc_scale = 0.5;
  std::vector<Eac3Decoder> decoders;
  for (const auto& c : configs) decoders.emplace_back(c);
  for (const auto& frame : frames) {
    // A default decoder must accept every undamaged tool frame, or the test stops here.
    Eac3Decoder decoder;
    const auto decoded = decoder.decode_substream(frame.view());
    ASSERT_TRUE(decoded.has_value()) << describe(decoded.error());
  }
  int pcm = 0;
  int errors = 0;
  for (int round = 0; round < 3000; ++round) {
    Eac3TestFrame frame = frames[rng() % frames.size()];
    const std::size_t first = frame.field_bits.at("block0");
    // The last 16 bits, the CRC word, are excluded, so flips fall between the start of block 0 and
    // the CRC. For example, a 3072-byte frame with block 0 at bit 500 leaves 24576 - 16 - 500 =
    // 24060 bits.
    const std::size_t bits = 8 * frame.bytes.size() - 16 - first;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      const std::size_t at = first + rng() % bits;
      // Bits are numbered from the most significant bit of each byte, matching the bit offsets in
      // field_bits.
      frame.bytes[at / 8] ^= static_cast<std::uint8_t>(0x80u >> (at % 8));
    }
    // Resealing makes the CRC pass, so the damage reaches block parsing and synthesis instead of
    // being rejected early.
    frame.reseal();
    for (auto& decoder : decoders) {
      const auto result = decoder.decode_substream(frame.view());
      if (!result) {
        ++errors;
        continue;
      }
      if (!*result) continue;
      for (const auto& channel : (*result)->channels) {
        // ASSERT ends the test at the first NaN sample from any decoder.
        for (float v : channel) ASSERT_FALSE(std::isnan(v));
      }
      if (!(*result)->channels.empty()) ++pcm;
    }
  }
  EXPECT_GT(pcm, 1000);
  // 3000 rounds across four decoders is 12000 calls, so both thresholds are a small share of them.
  EXPECT_GT(errors, 100);
}

// The frame-level readers on their own, over arbitrary bytes and lengths.
TEST(Eac3DecoderFuzz, ReadersOnArbitraryBits) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    // Between 0 and 63 bytes. Half of the spans with at least two bytes get the sync word 0x0B77,
    // so the header reader gets past its first check.
    std::vector<std::uint8_t> bytes(rng() % 64);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    if (bytes.size() >= 2 && rng() % 2) {
      bytes[0] = 0x0B;
      bytes[1] = 0x77;
    }
    BitReader reader(bytes);
    // Claim a frame length that matches the frame size field half the time.
    const std::size_t claimed = rng() % 2 || bytes.size() < 4 ? bytes.size()
                                                              : 2 * ((((bytes[2] & 7u) << 8) | bytes[3]) + 1u);
    // The reader is given the claimed length instead of the span's size. A missing header ends the
    // round.
    const auto header = read_substream_header(reader, claimed);
    if (!header) continue;
    EXPECT_GE(header->bsid, 11);
    EXPECT_LE(header->bsid, 16);
    // The audio frame is read from where the header read left the reader.
    const auto frame = read_audio_frame(reader, *header, eac3_blocks_per_syncframe(header->numblkscod));
    if (frame) {
      // Each exponent strategy read must be at most 3, checked over the full 6 by 6 table.
      for (int b = 0; b < 6; ++b)
        for (int ch = 0; ch < 6; ++ch) EXPECT_LE(frame->chexpstr[b][ch], 3);
    }
    // Out-of-range block counts from a careless caller stay inside the records.
    BitReader again(bytes);
    // The header is read again from a fresh reader with the same bytes and claimed length. Both
    // block-count calls then share one reader, and their results are discarded: only a crash or a
    // sanitizer report would fail the test.
    if (read_substream_header(again, claimed)) {
      (void)read_audio_frame(again, *header, 0);
      (void)read_audio_frame(again, *header, 99);
    }
  }
}

}  // namespace
}  // namespace ac3

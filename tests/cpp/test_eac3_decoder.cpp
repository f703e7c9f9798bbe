// The E-AC-3 decoder object and its substream pipeline: records, checks in
// order, the report, the event hook, the trace and metadata-only decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ac3_test_frames.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

using test::Eac3FrameSpec;
using test::Eac3TestFrame;
using test::write_eac3_frame;

std::span<const std::byte> as_bytes(const std::vector<std::uint8_t>& v) {
  return {reinterpret_cast<const std::byte*>(v.data()), v.size()};
}

DecoderConfig metadata_only() {
  DecoderConfig c;
  c.metadata_only = true;
  return c;
}

// Rewrites the chanmap word of a dependent substream (it ends where mixmdate begins).
void set_chanmap(Eac3TestFrame& f, unsigned word) { f.set_bits(f.field_bits.at("mixmdate") - 16, word, 16); }

struct EventLog {
  std::vector<DecodeEvent> events;
  static void hook(const DecodeEvent* event, void* user) { static_cast<EventLog*>(user)->events.push_back(*event); }
};

TEST(Eac3DecodedRecords, Defaults) {
  const DecodedSubstream s;
  EXPECT_EQ(s.strmtyp, eac3::StreamType::kIndependent);
  EXPECT_EQ(s.substreamid, 0);
  EXPECT_EQ(s.bsid, 16);
  EXPECT_EQ(s.bsmod, 0);
  EXPECT_EQ(s.sample_rate, SampleRate::k48000);
  EXPECT_EQ(s.acmod, Acmod::k2_0);
  EXPECT_FALSE(s.lfe);
  EXPECT_EQ(s.dialnorm, 31);
  EXPECT_EQ(s.numblkscod, 3);
  EXPECT_FALSE(s.compr || s.dialnorm2 || s.compr2 || s.mix_metadata || s.bsi_info || s.chanmap || s.concealed ||
               s.object_metadata);
  EXPECT_FALSE(s.last_dependent);
  EXPECT_EQ(s.dynrng, (std::array<std::uint8_t, 6>{}));
  EXPECT_EQ(s.dynrng2, (std::array<std::uint8_t, 6>{}));
  EXPECT_TRUE(s.blksw.empty() && s.channels.empty() && s.object_audio.empty() && s.object_indices.empty());

  const DecodedAccessUnit u;
  EXPECT_EQ(u.layout.count, 0);
  EXPECT_EQ(u.substream_count, 0);
  EXPECT_TRUE(u.channels.empty() && !u.concealed && !u.compr && !u.object_metadata);
}

// A dependent's compre is the programme's compr word when the independent
// substream before it carries compr, and otherwise the last-dependent marker
// whose compr byte means nothing; each independent decides for the
// dependents that follow it, an AC-3 syncframe as well.
TEST(Eac3Decoder, DependentComprFollowsTheProgrammesIndependent) {
  Eac3Decoder decoder(metadata_only());
  const auto frame_of = [](unsigned strmtyp, std::optional<std::uint8_t> compr) {
    Eac3FrameSpec s;
    s.strmtyp = strmtyp;
    s.acmod = 2;
    s.compr = compr;
    s.lfe = false;
    if (strmtyp == 1) s.chanmap = 0x0200;  // Lrs/Rrs
    return write_eac3_frame(s);
  };
  struct Step {
    unsigned strmtyp;
    std::optional<std::uint8_t> compr;
    std::optional<std::uint8_t> decoded;
    bool last_dependent;
  };
  const Step steps[] = {
      {1, 0x00, std::nullopt, true},  // no independent yet: a marker
      {0, std::nullopt, std::nullopt, false},
      {1, 0x00, std::nullopt, true},
      {1, std::nullopt, std::nullopt, false},
      {0, 0x3A, 0x3A, false},
      {1, 0x3A, 0x3A, false},
      {1, 0x3A, 0x3A, false},
      {0, std::nullopt, std::nullopt, false},
      {1, 0x00, std::nullopt, true},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    const auto frame = frame_of(step.strmtyp, step.compr);
    const auto result = decoder.decode_substream(frame.view());
    ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->compr, step.decoded);
    EXPECT_EQ((*result)->last_dependent, step.last_dependent);
  }
  // An AC-3 syncframe with compr leads its programme as well.
  test::Ac3FrameSpec spec;
  spec.compr = 0x21;
  const auto ac3 = test::build_ac3_frame(spec);
  ASSERT_TRUE(decoder.decode_substream(as_bytes(ac3.bytes)).has_value());
  const auto dependent = decoder.decode_substream(frame_of(1, 0x21).view());
  ASSERT_TRUE(dependent.has_value() && dependent->has_value());
  EXPECT_EQ((*dependent)->compr, 0x21);
  EXPECT_FALSE((*dependent)->last_dependent);
}

// With metadata only, every header field of the decoded substream is the
// one the frame was written with, across rates, block counts, modes, stream
// types and metadata.
TEST(Eac3Decoder, MetadataOnlyReturnsTheHeaderFields) {
  Eac3Decoder decoder(metadata_only());
  const std::pair<unsigned, unsigned> rates[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}};
  for (const auto& [fscod, fscod2] : rates) {
    for (unsigned numblkscod = 0; numblkscod < 4; ++numblkscod) {
      if (fscod == 3 && numblkscod != 3) continue;
      for (unsigned acmod = 0; acmod < 8; ++acmod) {
        for (unsigned strmtyp = 0; strmtyp < 2; ++strmtyp) {
          Eac3FrameSpec s;
          s.fscod = fscod;
          s.fscod2 = fscod2;
          s.numblkscod = numblkscod;
          s.acmod = acmod;
          s.lfe = acmod % 2 == 0;
          s.strmtyp = strmtyp;
          s.substreamid = acmod;
          s.bsid = 11 + acmod % 6;
          s.dialnorm = 31 - acmod;
          s.frame_words = 100 + 10 * numblkscod;
          if (acmod % 3 == 0) s.compr = static_cast<std::uint8_t>(acmod * 7);
          if (acmod == 0) s.compr2 = 0x7F;
          const int channels = a52_nfchans[acmod] + (s.lfe ? 1 : 0);
          if (strmtyp == 1) {
            // A chanmap of as many channels as the substream codes.
            const std::uint16_t words[] = {0, 0x8000, 0xA000, 0xE000, 0xF000, 0xF800, 0xF900, 0xFC00};
            s.chanmap = words[channels];
          }
          meta::MixMetadata mix;
          mix.dmixmod = acmod > 2 ? 1 : 0;
          mix.ltrtcmixlev = mix.lorocmixlev = (acmod > 2 && (acmod & 1)) ? 3 : 4;
          mix.ltrtsurmixlev = mix.lorosurmixlev = (acmod > 2 && (acmod & 4)) ? 6 : 4;
          if (s.lfe) mix.lfemixlevcod = 10;
          if (strmtyp == 0) mix.pgmscl = 20;
          s.mix = mix;
          meta::BsiInfo info;
          info.bsmod = static_cast<meta::BitstreamMode>(acmod);
          info.audprodi = meta::AudioProductionInfo{5, meta::RoomType::kLarge, meta::AdConverterType::kStandard};
          if (acmod == 0) info.audprodi2 = info.audprodi;
          info.sourcefscod = fscod < 3;
          s.info = info;
          s.addbsi = {0x12};

          SCOPED_TRACE(testing::Message() << "fscod " << fscod << "/" << fscod2 << " numblkscod " << numblkscod
                                          << " acmod " << acmod << " strmtyp " << strmtyp);
          const auto frame = write_eac3_frame(s);
          const auto result = decoder.decode_substream(frame.view());
          ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error());
          ASSERT_TRUE(result->has_value());
          const DecodedSubstream& d = **result;
          EXPECT_EQ(static_cast<unsigned>(d.strmtyp), strmtyp);
          EXPECT_EQ(d.substreamid, static_cast<int>(acmod));
          EXPECT_EQ(d.bsid, static_cast<int>(s.bsid));
          EXPECT_EQ(d.bsmod, static_cast<int>(acmod));
          EXPECT_EQ(d.sample_rate, static_cast<SampleRate>(fscod == 3 ? 3 + fscod2 : fscod));
          EXPECT_EQ(d.numblkscod, static_cast<int>(fscod == 3 ? 3 : numblkscod));
          EXPECT_EQ(static_cast<unsigned>(d.acmod), acmod);
          EXPECT_EQ(d.lfe, s.lfe);
          EXPECT_EQ(d.dialnorm, static_cast<int>(s.dialnorm));
          // Each dependent follows an independent that carries compr exactly
          // when it does: its compr is the programme's word, not a marker.
          EXPECT_EQ(d.compr, s.compr);
          EXPECT_FALSE(d.last_dependent);
          EXPECT_EQ(d.dialnorm2, acmod == 0 ? std::optional<std::int32_t>(25) : std::nullopt);
          EXPECT_EQ(d.compr2, s.compr2);
          EXPECT_EQ(d.chanmap, s.chanmap);
          EXPECT_EQ(d.mix_metadata, s.mix);
          EXPECT_EQ(d.bsi_info, s.info);
          EXPECT_EQ(d.blksw.size(), static_cast<std::size_t>(a52_nfchans[acmod]));
          EXPECT_TRUE(d.channels.empty());
          EXPECT_FALSE(d.concealed.has_value());
        }
      }
    }
  }
}

// The failure table in the order the checks are met, each with a frame
// whose CRC word is right for its (damaged) contents.
TEST(Eac3Decoder, ErrorsInOrder) {
  struct Case {
    const char* name;
    Eac3FrameSpec spec;
    void (*damage)(Eac3TestFrame&);
    DecodeError expected;
    std::size_t keep_words = 0;  // cut the frame to this many words (0: keep it whole)
  };
  Eac3FrameSpec three_two;
  three_two.acmod = 7;
  three_two.lfe = true;
  Eac3FrameSpec dependent = three_two;
  dependent.strmtyp = 1;
  dependent.chanmap = 0xF801;  // L C R Ls Rs LFE: six channels, as coded
  Eac3FrameSpec reduced;
  reduced.fscod = 3;
  Eac3FrameSpec long_element = three_two;
  long_element.transproce = true;
  long_element.chintransproc.fill(true);
  const Case cases[] = {
      {"strmtyp 3", {}, [](Eac3TestFrame& f) { f.set_field("strmtyp", 3, 2); }, DecodeError::kReservedValue},
      {"frame size one word short", {}, [](Eac3TestFrame& f) { f.set_field("frmsiz", 254, 11); },
       DecodeError::kTruncated},
      {"fscod2 3", reduced, [](Eac3TestFrame& f) { f.set_field("fscod2", 3, 2); }, DecodeError::kReservedValue},
      {"bsid 9", {}, [](Eac3TestFrame& f) { f.set_field("bsid", 9, 5); }, DecodeError::kUnsupported},
      {"bsid 10", {}, [](Eac3TestFrame& f) { f.set_field("bsid", 10, 5); }, DecodeError::kUnsupported},
      {"snroffststr 3", {}, [](Eac3TestFrame& f) { f.set_field("snroffststr", 3, 2); }, DecodeError::kReservedValue},
      {"chanmap of eight channels", dependent, [](Eac3TestFrame& f) { set_chanmap(f, 0xFA01); },
       DecodeError::kInvalidStream},
      {"chanmap pair counts twice", dependent, [](Eac3TestFrame& f) { set_chanmap(f, 0xF401); },
       DecodeError::kInvalidStream},
      {"frame ends inside the audio frame", long_element, [](Eac3TestFrame& f) { f.set_field("frmsiz", 7, 11); },
       DecodeError::kTruncated, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eac3TestFrame frame = write_eac3_frame(c.spec);
    if (c.keep_words) frame.bytes.resize(2 * c.keep_words);
    c.damage(frame);
    frame.reseal();
    for (bool metadata : {false, true}) {
      DecoderConfig config;
      config.metadata_only = metadata;
      Eac3Decoder decoder(config);
      const auto result = decoder.decode_substream(frame.view());
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
  // A pair in place of two single locations counts as two: L C R Lc Rc LFE
  // fits 3/2 with LFE.
  Eac3FrameSpec pair = dependent;
  pair.chanmap = 0xE401;
  Eac3Decoder decoder(metadata_only());
  EXPECT_TRUE(decoder.decode_substream(write_eac3_frame(pair).view()).has_value());
}

// Short spans, AC-3 bsids and the CRC come before the header.
TEST(Eac3Decoder, EarlyChecksAndTheCrcEvent) {
  EventLog log;
  DecodeReport report;
  DecoderConfig config = metadata_only();
  config.on_event = &EventLog::hook;
  config.event_user = &log;
  config.report = &report;
  Eac3Decoder decoder(config);

  // Seven bytes: kTruncated, and the report is reset to its starting state.
  report.filled = true;
  report.nfchans = 4;
  report.snroffststr = 2;
  const auto frame = write_eac3_frame({});
  const auto seven = decoder.decode_substream(frame.view().first(7));
  ASSERT_FALSE(seven.has_value());
  EXPECT_EQ(seven.error(), DecodeError::kTruncated);
  EXPECT_FALSE(report.filled);
  EXPECT_EQ(report.nfchans, 0);
  EXPECT_EQ(report.snroffststr, 0);
  EXPECT_EQ(report.blocks, 6);
  EXPECT_TRUE(report.expstre);

  // A bsid of 8 or less goes to the AC-3 path, valid frame or not.
  std::vector<std::uint8_t> garbage(64, 0x55);
  garbage[5] = 8 << 3;
  const auto ac3 = decoder.decode_substream(as_bytes(garbage));
  ASSERT_FALSE(ac3.has_value());
  EXPECT_EQ(ac3.error(), DecodeError::kBadSyncWord);
  EXPECT_TRUE(log.events.empty());

  // One flipped bit after the sync word (outside bsid, which would send the
  // frame down the AC-3 path): kBadCrc and exactly one event.
  for (std::size_t bit : {16u, 21u, 45u, 8u * 100u + 3u, 8u * 511u + 7u}) {
    Eac3TestFrame flipped = frame;
    flipped.bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    log.events.clear();
    const auto result = decoder.decode_substream(flipped.view());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DecodeError::kBadCrc);
    ASSERT_EQ(log.events.size(), 1u) << bit;
    EXPECT_EQ(log.events[0].kind, DecodeEvent::kCrcMismatch);
    EXPECT_EQ(log.events[0].payload_id, 0);
  }
  // The same without a callback.
  Eac3Decoder quiet(metadata_only());
  Eac3TestFrame flipped = frame;
  flipped.bytes[200] ^= 1;
  EXPECT_EQ(quiet.decode_substream(flipped.view()).error(), DecodeError::kBadCrc);

  // bsid 9 with a broken CRC fails the CRC first.
  Eac3TestFrame nine = frame;
  nine.set_field("bsid", 9, 5);
  EXPECT_EQ(quiet.decode_substream(nine.view()).error(), DecodeError::kBadCrc);
  nine.reseal();
  EXPECT_EQ(quiet.decode_substream(nine.view()).error(), DecodeError::kUnsupported);
}

// The report carries the audio frame's flags once the element is read, and
// is reset by the next call whatever it brings.
TEST(Eac3Decoder, ReportHeaderFields) {
  DecodeReport report;
  DecoderConfig config = metadata_only();
  config.report = &report;
  Eac3Decoder decoder(config);

  Eac3FrameSpec s;
  s.acmod = 6;
  s.lfe = true;
  s.numblkscod = 3;
  s.expstre = false;
  s.ahte = true;
  s.frmchexpstr = {0, 3, 0, 0};
  s.chahtinu = {true, true, false, true};
  s.lfeexpstr = {1, 0, 0, 0, 0, 0};
  s.lfeahtinu = true;
  s.snroffststr = 2;
  s.transproce = true;
  s.chintransproc = {false, true, false, true};
  s.blkswe = s.dithflage = s.bamode = s.dbaflde = s.skipflde = true;
  s.spxattene = true;
  s.spxattencod = {-1, -1, 3, -1, -1};
  const auto result = decoder.decode_substream(write_eac3_frame(s).view());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(report.filled);
  EXPECT_EQ(report.nfchans, 4);
  EXPECT_TRUE(report.lfeon);
  EXPECT_EQ(report.blocks, 6);
  EXPECT_EQ(report.ahtinu, (std::array<std::uint8_t, 7>{1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(report.transproce, 1);
  EXPECT_EQ(report.chintransproc, 0b1010);
  EXPECT_EQ(report.blkswe + report.dithflage + report.bamode + report.dbaflde + report.skipflde, 5);
  EXPECT_EQ(report.spxatten, 1);
  EXPECT_EQ(report.snroffststr, 2);
  EXPECT_FALSE(report.expstre);

  // A one-block 1/0 frame next: everything from the last frame is gone.
  Eac3FrameSpec mono;
  mono.acmod = 1;
  mono.numblkscod = 0;
  ASSERT_TRUE(decoder.decode_substream(write_eac3_frame(mono).view()).has_value());
  EXPECT_EQ(report.nfchans, 1);
  EXPECT_FALSE(report.lfeon);
  EXPECT_EQ(report.blocks, 1);
  EXPECT_EQ(report.ahtinu, (std::array<std::uint8_t, 7>{}));
  EXPECT_EQ(report.chintransproc, 0);
  EXPECT_EQ(report.spxatten, 0);
  EXPECT_TRUE(report.expstre);
}

TEST(Eac3Decoder, TraceReceivesTheSubstreamHeader) {
  verify::Eac3AccessUnitTrace trace;
  DecoderConfig config = metadata_only();
  config.eac3_trace = &trace;
  Eac3Decoder decoder(config);

  Eac3FrameSpec independent;
  independent.acmod = 3;
  independent.lfe = true;
  independent.numblkscod = 2;
  independent.transproce = true;
  independent.chintransproc = {true, false, true};
  independent.transprocloc = {100, 0, 383};
  independent.transproclen = {17, 0, 255};
  Eac3FrameSpec dependent;
  dependent.strmtyp = 1;
  dependent.substreamid = 2;
  dependent.numblkscod = 2;
  dependent.acmod = 2;
  dependent.chanmap = 0x0200;  // the pair Lrs/Rrs
  ASSERT_TRUE(decoder.decode_substream(write_eac3_frame(independent).view()).has_value());
  ASSERT_TRUE(decoder.decode_substream(write_eac3_frame(dependent).view()).has_value());
  ASSERT_EQ(trace.substreams().size(), 2u);
  const auto& first = trace.substreams()[0];
  EXPECT_EQ(first.strmtyp, 0);
  EXPECT_EQ(first.blocks_per_syncframe, 3);
  EXPECT_EQ(first.fullbw_channels, 3);
  EXPECT_EQ(first.channels, 4);
  EXPECT_TRUE(first.transproce);
  EXPECT_EQ(first.chintransproc, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(first.transprocloc, (std::vector<std::int32_t>{400, 0, 1532}));
  EXPECT_EQ(first.transproclen, (std::vector<std::int32_t>{17, 0, 255}));
  const auto& second = trace.substreams()[1];
  EXPECT_EQ(second.strmtyp, 1);
  EXPECT_EQ(second.substreamid, 2);
  EXPECT_EQ(second.channels, 2);
  EXPECT_FALSE(second.transproce);

  // An independent substream opens a new unit.
  ASSERT_TRUE(decoder.decode_substream(write_eac3_frame(independent).view()).has_value());
  EXPECT_EQ(trace.substreams().size(), 1u);
}

// An AC-3 syncframe met in the stream is decoded whole by the embedded
// AC-3 decoder and reported as independent substream 0 of bsid 16.
TEST(Eac3Decoder, Ac3SyncframeThroughTheEmbeddedDecoder) {
  test::Ac3FrameSpec spec;
  spec.acmod = 7;
  spec.lfe = true;
  spec.frmsizecod = 30;
  spec.bsid = 6;
  spec.compr = 0x33;
  spec.blocks[0].dynrng = 0x21;
  spec.mantissa_seed = 5;
  spec.csnroffst = 12;
  const auto ac3 = test::build_ac3_frame(spec);

  FrameDecoder reference;
  const auto expected = reference.decode_frame(as_bytes(ac3.bytes));
  ASSERT_TRUE(expected.has_value());

  Eac3Decoder decoder;
  const auto result = decoder.decode_substream(as_bytes(ac3.bytes));
  ASSERT_TRUE(result.has_value() && result->has_value());
  const DecodedSubstream& d = **result;
  EXPECT_EQ(d.strmtyp, eac3::StreamType::kIndependent);
  EXPECT_EQ(d.substreamid, 0);
  EXPECT_EQ(d.bsid, 16);
  EXPECT_EQ(d.numblkscod, 3);
  EXPECT_EQ(d.acmod, Acmod::k3_2);
  EXPECT_TRUE(d.lfe);
  EXPECT_EQ(d.compr, expected->compr);
  EXPECT_EQ(d.dynrng, expected->dynrng);
  EXPECT_FALSE(d.mix_metadata || d.bsi_info || d.chanmap || d.object_metadata);
  EXPECT_EQ(d.blksw, expected->blksw);
  EXPECT_EQ(d.channels, expected->channels);
}

TEST(Eac3Decoder, MovesAndLatency) {
  DecodeReport report;
  DecoderConfig config = metadata_only();
  config.report = &report;
  config.output.mode = OutputMode::kLtRt;
  Eac3Decoder decoder(config);
  EXPECT_EQ(decoder.latency_samples(), 0);
  EXPECT_EQ(decoder.output_latency_samples(), 63);
  config.output.phase_shift = false;
  EXPECT_EQ(Eac3Decoder(config).output_latency_samples(), 0);
  EXPECT_EQ(Eac3Decoder().output_latency_samples(), 0);

  const auto frame = write_eac3_frame({});
  // Moving onto itself keeps the decoder as it was.
  Eac3Decoder& alias = decoder;
  decoder = std::move(alias);
  ASSERT_TRUE(decoder.decode_substream(frame.view()).has_value());
  EXPECT_TRUE(report.filled);
  EXPECT_EQ(decoder.output_latency_samples(), 63);

  Eac3Decoder moved(std::move(decoder));
  report.filled = false;
  ASSERT_TRUE(moved.decode_substream(frame.view()).has_value());
  EXPECT_TRUE(report.filled);

  Eac3Decoder target;
  target = std::move(moved);
  EXPECT_EQ(target.output_latency_samples(), 63);
  report.filled = false;
  ASSERT_TRUE(target.decode_substream(frame.view()).has_value());
  EXPECT_TRUE(report.filled);

  // Nothing is held back or queued.
  EXPECT_TRUE(target.flush().empty());
  EXPECT_TRUE(target.flush().empty());
  EXPECT_EQ(target.latency_samples(), 0);
}

}  // namespace
}  // namespace ac3

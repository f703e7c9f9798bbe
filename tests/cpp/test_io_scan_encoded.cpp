// Scanning streams written by the library's own encoders: AC-3 and E-AC-3
// frames coded from PCM, and E-AC-3 silent frames whose bit stream
// information carries every kind of metadata the writer knows.
#include <gtest/gtest.h>

#include <expected>
#include <span>
#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

// The scanner's units are the ones split_access_units finds: the same bytes
// at the same places.
void expect_same_units(std::span<const ByteSpan> scanned,
                       const std::expected<std::vector<ByteSpan>, DecodeError>& split) {
  // The sizes are asserted equal first, so the loop cannot read past the end of either list.
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), scanned.size());
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    EXPECT_EQ((*split)[i].data(), scanned[i].data()) << i;
    EXPECT_EQ((*split)[i].size(), scanned[i].size()) << i;
  }
}

// Encodes up to frames frames of the test signal, with PCM index i so that content changes from
// frame to frame. Each frame's size is appended to the caller's sizes, which is not cleared.
// Encoding stops at the first failure, so fewer sizes than frames means an encode failed.
std::vector<std::uint8_t> encode_ac3_stream(const EncoderConfig& config, int frames, std::vector<std::size_t>& sizes) {
  FrameEncoder encoder(config);
  std::vector<std::uint8_t> stream;
  const double rate = sample_rate_hz(config.sample_rate);
  for (int i = 0; i < frames; ++i) {
    const test::PcmFrame pcm(test::Signal::kChordWithClick, encoder.channel_count(), i, rate);
    auto frame = encoder.encode_frame(pcm.view());
    EXPECT_TRUE(frame) << (frame ? "" : describe(frame.error()));
    if (!frame) break;
    sizes.push_back(frame->size());
    stream.insert(stream.end(), frame->begin(), frame->end());
  }
  return stream;
}

TEST(IoScanEncoded, Ac3Streams) {
  struct Case {
    const char* name;
    SampleRate rate;
    std::int32_t kbps;
    Acmod acmod;
    bool lfe;
    meta::BitstreamMode bsmod;
    meta::SurroundMode dsurmod;
    std::int32_t channels;
    std::uint16_t channel_map;
  };
  // Channel counts include LFE: 2/1 with LFE is 3 + 1 = 4. Dual mono counts two channels and
  // shares 2/0's map 0xA000.
  const Case cases[] = {
      {"5.1 at 48 kHz", SampleRate::k48000, 384, Acmod::k3_2, true, meta::BitstreamMode::kCm, meta::SurroundMode::kNone,
       6, 0xF801},
      {"2/0 at 44.1 kHz, surround-encoded", SampleRate::k44100, 192, Acmod::k2_0, false, meta::BitstreamMode::kMe,
       meta::SurroundMode::kOn, 2, 0xA000},
      {"1/0 at 32 kHz", SampleRate::k32000, 96, Acmod::k1_0, false, meta::BitstreamMode::kCm, meta::SurroundMode::kNone,
       1, 0x4000},
      {"dual mono", SampleRate::k48000, 128, Acmod::kDualMono, false, meta::BitstreamMode::kCm,
       meta::SurroundMode::kNone, 2, 0xA000},
      {"2/1 with LFE", SampleRate::k48000, 224, Acmod::k2_1, true, meta::BitstreamMode::kCm, meta::SurroundMode::kNone,
       4, 0xA101},
  };
  constexpr int kFrames = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderConfig config;
    config.sample_rate = c.rate;
    config.bitrate_kbps = c.kbps;
    config.acmod = c.acmod;
    config.lfe = c.lfe;
    config.dialnorm = 24;
    if (c.acmod == Acmod::kDualMono) config.dialnorm2 = 17;
    config.bsi.bsmod = c.bsmod;
    config.bsi.dsurmod = c.dsurmod;
    std::vector<std::size_t> sizes;
    const auto stream = encode_ac3_stream(config, kFrames, sizes);
    ASSERT_EQ(sizes.size(), static_cast<std::size_t>(kFrames));

    const auto s = scan(stream);
    ASSERT_TRUE(s) << describe(s.error());
    EXPECT_EQ(s->kind, StreamKind::kAc3);
    EXPECT_EQ(s->sample_rate, c.rate);
    EXPECT_EQ(s->acmod, c.acmod);
    EXPECT_EQ(s->lfe, c.lfe);
    EXPECT_EQ(s->channels, c.channels);
    EXPECT_EQ(s->channel_map, c.channel_map);
    EXPECT_EQ(s->bsmod, static_cast<std::int32_t>(c.bsmod));
    EXPECT_EQ(s->dsurmod, static_cast<std::int32_t>(c.dsurmod));
    EXPECT_EQ(s->bsid, 8);
    // bit_rate_code indexes the nominal table, and the entry must match the configured kbit/s.
    EXPECT_EQ(a52_nominal_bitrates[static_cast<std::size_t>(s->bit_rate_code)], c.kbps);
    EXPECT_EQ(s->substreams_per_unit, 1u);
    ASSERT_EQ(s->access_units.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(uniform_access_unit_samples(*s), 1536u);
    // Seven frames of 1536 samples give 10752.
    EXPECT_EQ(stream_duration_samples(*s), kFrames * 1536u);

    // The units are the encoder's frames, and split_access_units agrees.
    expect_same_units(s->access_units, split_access_units(stream));
    // Units tile the stream in order, so unit i must be the encoder's frame i, with its length and
    // bit rate in its own header.
    for (std::size_t i = 0; i < s->access_units.size(); ++i) {
      EXPECT_EQ(s->access_units[i].size(), sizes[i]) << i;
      const auto h = read_frame_header(s->access_units[i]);
      ASSERT_TRUE(h) << i;
      EXPECT_EQ(h->bytes, sizes[i]) << i;
      EXPECT_EQ(h->bitrate_kbps, static_cast<std::uint32_t>(c.kbps)) << i;
      EXPECT_EQ(h->dialnorm, 24) << i;
      EXPECT_EQ(h->dialnorm2, c.acmod == Acmod::kDualMono ? std::optional<std::int32_t>(17) : std::nullopt) << i;
      EXPECT_EQ(h->coded_channels(), fullbw_channel_count(c.acmod) + (c.lfe ? 1 : 0)) << i;
    }
  }
}

}  // namespace
}  // namespace ac3::io

namespace ac3::io {
namespace {

// dialnorm 24 is checked later in every syncframe's header.
eac3::FrameConfig eac3_config(Acmod acmod, bool lfe, std::uint32_t kbps) {
  eac3::FrameConfig c;
  c.acmod = acmod;
  c.lfe = lfe;
  c.bitrate_kbps = kbps;
  c.dialnorm = 24;
  return c;
}

// The dependent substream that extends 5.1 to 7.1: Lrs/Rrs at 192 kbit/s.
eac3::FrameConfig back_pair_dependent() {
  eac3::FrameConfig c = eac3_config(Acmod::k2_0, false, 192);
  c.strmtyp = eac3::StreamType::kDependent;
  c.chanmap = 0x0200;
  c.last_dependent = true;
  return c;
}

std::vector<std::uint8_t> eac3_frame(const eac3::FrameConfig& config) {
  auto frame = eac3::build_silent_frame(config, {});
  EXPECT_TRUE(frame) << (frame ? "" : describe(frame.error()));
  return frame ? *frame : std::vector<std::uint8_t>{};
}

// Syncframes written by the E-AC-3 encoder's syncframe writer, scanned; the
// units also agree with split_access_units.
TEST(IoScanEncoded, Eac3Streams) {
  // 5.1 with informational and mixing metadata (mixdef 3 with both data
  // groups) and an object complexity index.
  eac3::FrameConfig main51 = eac3_config(Acmod::k3_2, true, 384);
  // kMe is expected back as bsmod 1 in the 5.1 cases below.
  main51.bsi = meta::BsiInfo{};
  main51.bsi->bsmod = meta::BitstreamMode::kMe;
  main51.bsi->audprodi = meta::AudioProductionInfo{};
  meta::MixMetadata mix;
  mix.dmixmod = 2;
  mix.ltrtcmixlev = 4;
  mix.lorocmixlev = 4;
  mix.ltrtsurmixlev = 5;
  mix.lorosurmixlev = 5;
  mix.lfemixlevcod = 10;
  mix.mixdef = 3;
  mix.mixdata2 = meta::MixData2{};
  mix.mixdata2->extpgmlscl = 3;
  mix.mixdata2->dmixscl = 7;
  mix.mixdata3 = meta::MixData3{5, meta::SpeechData1{1, 2, meta::SpeechData2{3, 4}}};
  mix.blkmixcfginfo = std::array<std::optional<std::int32_t>, 6>{1, std::nullopt, 3, std::nullopt, 5, std::nullopt};
  main51.mix_metadata = mix;
  main51.oba_complexity_index = 12;
  // Lrs/Rrs in a dependent substream: 7.1.
  const eac3::FrameConfig back = back_pair_dependent();
  // A second programme: 2/0, surround-encoded.
  eac3::FrameConfig commentary = eac3_config(Acmod::k2_0, false, 96);
  commentary.substreamid = 1;
  commentary.bsi = meta::BsiInfo{};
  commentary.bsi->bsmod = static_cast<meta::BitstreamMode>(2);
  commentary.bsi->dsurmod = meta::SurroundMode::kOn;
  eac3::FrameConfig reduced = eac3_config(Acmod::k1_0, false, 64);
  reduced.sample_rate = SampleRate::k24000;
  eac3::FrameConfig two_blocks = eac3_config(Acmod::k2_0, false, 192);
  two_blocks.numblkscod = 1;
  eac3::FrameConfig dual = eac3_config(Acmod::kDualMono, false, 192);
  dual.dialnorm2 = 17;
  // Only surround levels and the second programme's scale are set, and the dual-mono case expects
  // mix_metadata to be false.
  dual.mix_metadata = meta::MixMetadata{};
  dual.mix_metadata->ltrtsurmixlev = 4;  // not coded for 1+1, but checked
  dual.mix_metadata->lorosurmixlev = 4;
  dual.mix_metadata->pgmscl2 = 30;  // no programme-level mixing of the first programme

  const auto f51 = eac3_frame(main51);
  const auto fback = eac3_frame(back);
  const auto fcomm = eac3_frame(commentary);
  const auto freduced = eac3_frame(reduced);
  const auto ftwo = eac3_frame(two_blocks);
  const auto fdual = eac3_frame(dual);
  ASSERT_FALSE(f51.empty() || fback.empty() || fcomm.empty() || freduced.empty() || ftwo.empty() || fdual.empty());

  // frames holds pointers to the vectors above, which outlive every case.
  struct Case {
    const char* name;
    std::vector<const std::vector<std::uint8_t>*> frames;
    SampleRate rate;
    Acmod acmod;
    bool lfe;
    std::int32_t channels;
    std::uint16_t channel_map;
    std::uint64_t substreams_per_unit;
    std::size_t units;
    std::uint32_t samples;
    std::int32_t bsmod;
    bool mix_metadata;
    std::optional<std::int32_t> oba;
    std::size_t programmes;
  };
  // The two-programme case has six frames but only two units, since programme 0's units hold its
  // independent and dependent frames only. The 24 kHz stream still gives 1536 samples per unit,
  // and block code 1 gives 512.
  const Case cases[] = {
      {"5.1", {&f51, &f51, &f51}, SampleRate::k48000, Acmod::k3_2, true, 6, 0xF801, 1, 3, 1536, 1, true, 12, 1},
      {"7.1", {&f51, &fback, &f51, &fback}, SampleRate::k48000, Acmod::k3_2, true, 8, 0xFA01, 2, 2, 1536, 1, true, 12, 1},
      {"7.1 and a second programme", {&f51, &fback, &fcomm, &f51, &fback, &fcomm}, SampleRate::k48000, Acmod::k3_2,
       true, 8, 0xFA01, 2, 2, 1536, 1, true, 12, 2},
      {"1/0 at 24 kHz", {&freduced, &freduced}, SampleRate::k24000, Acmod::k1_0, false, 1, 0x4000, 1, 2, 1536, 0,
       false, std::nullopt, 1},
      {"2/0, two blocks", {&ftwo, &ftwo, &ftwo, &ftwo}, SampleRate::k48000, Acmod::k2_0, false, 2, 0xA000, 1, 4, 512, 0,
       false, std::nullopt, 1},
      {"dual mono, only the second programme's scale", {&fdual, &fdual}, SampleRate::k48000, Acmod::kDualMono, false, 2,
       0xA000, 1, 2, 1536, 0, false, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> stream;
    for (const auto* f : c.frames) stream.insert(stream.end(), f->begin(), f->end());
    const auto s = scan(stream);
    ASSERT_TRUE(s) << describe(s.error());
    EXPECT_EQ(s->kind, StreamKind::kEac3);
    EXPECT_EQ(s->sample_rate, c.rate);
    EXPECT_EQ(s->acmod, c.acmod);
    EXPECT_EQ(s->lfe, c.lfe);
    EXPECT_EQ(s->channels, c.channels);
    EXPECT_EQ(s->channel_map, c.channel_map);
    EXPECT_EQ(s->substreams_per_unit, c.substreams_per_unit);
    EXPECT_EQ(s->bsid, 16);
    EXPECT_EQ(s->bsmod, c.bsmod);
    EXPECT_EQ(s->mix_metadata, c.mix_metadata);
    EXPECT_EQ(s->oba_complexity_index, c.oba);
    EXPECT_EQ(s->programmes.size(), c.programmes);
    ASSERT_EQ(s->access_units.size(), c.units);
    EXPECT_EQ(uniform_access_unit_samples(*s), c.samples);

    // Programme 0 is requested explicitly because the streams may carry a second programme.
    expect_same_units(s->access_units, split_access_units(stream, 0));
    // Every syncframe's header, read alone, gives its length and layout.
    const auto frames = split_frames(stream);
    ASSERT_TRUE(frames);
    for (std::size_t i = 0; i < frames->size(); ++i) {
      const auto h = read_frame_header((*frames)[i]);
      ASSERT_TRUE(h) << i;
      EXPECT_EQ(h->bytes, c.frames[i]->size()) << i;
      EXPECT_EQ(h->dialnorm, 24) << i;
      EXPECT_EQ(h->sample_rate, c.rate) << i;
    }
  }

  // The second programme's service and units.
  std::vector<std::uint8_t> stream;
  // The same 7.1-plus-commentary stream as the third case, scanned again to inspect the second
  // programme.
  for (const auto* f : {&f51, &fback, &fcomm, &f51, &fback, &fcomm}) stream.insert(stream.end(), f->begin(), f->end());
  const auto s = scan(stream);
  ASSERT_TRUE(s);
  // Bits 0 and 1 for substreamids 0 and 1; entry 0 describes substreamid 1.
  EXPECT_EQ(s->independent_substreams, 0x03);
  const SubstreamService& service = s->associated_substreams[0];
  EXPECT_TRUE(service.present);
  EXPECT_TRUE(service.bsmod_present);
  EXPECT_EQ(service.bsmod, 2);
  EXPECT_EQ(service.acmod, Acmod::k2_0);
  EXPECT_FALSE(service.lfe);
  EXPECT_EQ(s->programmes[1].channels, 2);
  EXPECT_EQ(s->programmes[1].access_units.size(), split_access_units(stream, 1)->size());
  const auto h = read_frame_header(fcomm);
  ASSERT_TRUE(h);
  // The commentary's SurroundMode::kOn reads back as dsurmod 2.
  EXPECT_EQ(h->dsurmod, 2);
  EXPECT_EQ(h->substreamid, 1);
  const auto d = read_frame_header(fdual);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dialnorm2, 17);
  const auto b = read_frame_header(fback);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->chanmap, 0x0200);
  EXPECT_EQ(b->strmtyp, eac3::StreamType::kDependent);
}

}  // namespace
}  // namespace ac3::io

namespace ac3::io {
namespace {

// One substream encoder and the PCM it reads, frame after frame.
struct SubstreamSource {
  // The encoder is used frame after frame in order, one call to next per unit.
  eac3::FrameEncoder encoder;
  int first_channel;  // of the test signal, so substreams carry different content

  // Samples start at frame * samples, so successive frames continue the same signal. The spans are
  // built only after pcm is complete, because growing pcm could reallocate and invalidate spans
  // taken earlier.
  std::vector<std::uint8_t> next(long frame) {
    const int n = encoder.channel_count();
    const int samples = encoder.samples_per_frame();
    const double rate = sample_rate_hz(encoder.config().sample_rate);
    std::vector<std::vector<float>> pcm;
    std::vector<std::span<const float>> spans;
    for (int ch = 0; ch < n; ++ch)
      pcm.push_back(test::signal_samples(test::Signal::kChordWithClick, first_channel + ch, frame * samples, samples, rate));
    for (const auto& p : pcm) spans.emplace_back(p);
    auto out = encoder.encode_frame(spans, {});
    EXPECT_TRUE(out) << (out ? "" : describe(out.error()));
    return out ? *out : std::vector<std::uint8_t>{};
  }
};

// Streams of syncframes the E-AC-3 encoder codes from PCM.
TEST(IoScanEncoded, Eac3EncodedFromPcm) {
  // Each case's access unit is made of one frame from each listed config, in order.
  struct Case {
    const char* name;
    std::vector<eac3::FrameConfig> substreams;  // of one access unit, in order
    std::int32_t channels;
    std::uint16_t channel_map;
    std::uint32_t samples;
  };
  eac3::FrameConfig main51 = eac3_config(Acmod::k3_2, true, 384);
  const eac3::FrameConfig back = back_pair_dependent();
  eac3::FrameConfig stereo_two_blocks = eac3_config(Acmod::k2_0, false, 128);
  stereo_two_blocks.sample_rate = SampleRate::k44100;
  stereo_two_blocks.numblkscod = 1;
  const Case cases[] = {
      {"5.1", {main51}, 6, 0xF801, 1536},
      {"7.1", {main51, back}, 8, 0xFA01, 1536},
      {"2/0 at 44.1 kHz, two blocks", {stereo_two_blocks}, 2, 0xA000, 512},
  };
  constexpr int kUnits = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SubstreamSource> sources;
    // Signal channels continue across substreams: for 7.1, the main substream uses signal channels
    // 0 to 5 and the back pair uses 6 and 7.
    int channel = 0;
    for (const auto& config : c.substreams) {
      sources.push_back({eac3::FrameEncoder(config), channel});
      channel += sources.back().encoder.channel_count();
    }
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> unit_bytes;
    // unit_bytes sums each unit's frames, so the scanner's unit sizes can be compared with what
    // was written.
    for (long u = 0; u < kUnits; ++u) {
      std::size_t bytes = 0;
      for (auto& source : sources) {
        const auto frame = source.next(u);
        ASSERT_FALSE(frame.empty());
        stream.insert(stream.end(), frame.begin(), frame.end());
        bytes += frame.size();
      }
      unit_bytes.push_back(bytes);
    }
    const auto s = scan(stream);
    ASSERT_TRUE(s) << describe(s.error());
    EXPECT_EQ(s->kind, StreamKind::kEac3);
    EXPECT_EQ(s->sample_rate, c.substreams.front().sample_rate);
    EXPECT_EQ(s->acmod, c.substreams.front().acmod);
    EXPECT_EQ(s->lfe, c.substreams.front().lfe);
    EXPECT_EQ(s->channels, c.channels);
    EXPECT_EQ(s->channel_map, c.channel_map);
    EXPECT_EQ(s->substreams_per_unit, c.substreams.size());
    EXPECT_EQ(s->programmes.size(), 1u);
    EXPECT_EQ(uniform_access_unit_samples(*s), c.samples);
    // For the two-block case, 6 units of 512 samples give 3072.
    EXPECT_EQ(stream_duration_samples(*s), kUnits * static_cast<std::uint64_t>(c.samples));
    ASSERT_EQ(s->access_units.size(), static_cast<std::size_t>(kUnits));
    expect_same_units(s->access_units, split_access_units(stream));
    for (std::size_t i = 0; i < s->access_units.size(); ++i) EXPECT_EQ(s->access_units[i].size(), unit_bytes[i]) << i;
  }
}

// Streams that change format gap-free, as a splice of AC-3 into E-AC-3 or
// back leaves them: scanned as the E-AC-3 decoder takes them, unit by unit,
// with each unit's own sample count.
TEST(IoScanEncoded, StreamsThatChangeFormat) {
  EncoderConfig ac3_config;
  ac3_config.bitrate_kbps = 384;
  ac3_config.acmod = Acmod::k3_2;
  ac3_config.lfe = true;
  std::vector<std::size_t> sizes;
  const auto ac3_frames = encode_ac3_stream(ac3_config, 2, sizes);
  ASSERT_EQ(sizes.size(), 2u);
  // Only the first encoded AC-3 frame is kept, and each 'A' repeats those same bytes.
  const std::vector<std::uint8_t> ac3_frame(ac3_frames.begin(), ac3_frames.begin() + static_cast<long>(sizes[0]));

  eac3::FrameConfig main51 = eac3_config(Acmod::k3_2, true, 384);
  const eac3::FrameConfig back = back_pair_dependent();
  eac3::FrameConfig two_blocks = eac3_config(Acmod::k2_0, false, 128);
  two_blocks.numblkscod = 1;
  struct Case {
    const char* name;
    std::vector<eac3::FrameConfig> unit;  // an E-AC-3 access unit's substreams
    const char* pattern;                  // 'A' an AC-3 syncframe, 'E' an E-AC-3 unit
  };
  const Case cases[] = {
      {"5.1, then AC-3", {main51}, "EEAA"},
      {"AC-3, then 5.1", {main51}, "AAEE"},
      {"7.1 and AC-3 alternating", {main51, back}, "EAEAE"},
      {"AC-3, then two-block stereo", {two_blocks}, "AEEEA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SubstreamSource> sources;
    // Every source starts at signal channel 0, since only framing and sample counts are checked.
    for (const auto& config : c.unit) sources.push_back({eac3::FrameEncoder(config), 0});
    std::vector<std::uint8_t> stream;
    long u = 0;
    // u counts only E-AC-3 units, so the encoders' frame index keeps rising across AC-3 gaps.
    for (const char* p = c.pattern; *p; ++p) {
      if (*p == 'A') {
        stream.insert(stream.end(), ac3_frame.begin(), ac3_frame.end());
        continue;
      }
      for (auto& source : sources) {
        const auto frame = source.next(u);
        ASSERT_FALSE(frame.empty());
        stream.insert(stream.end(), frame.begin(), frame.end());
      }
      ++u;
    }
    const auto s = scan(stream);
    ASSERT_TRUE(s) << describe(s.error());
    EXPECT_EQ(s->kind, StreamKind::kEac3);
    EXPECT_EQ(s->programmes.size(), 1u);
    EXPECT_EQ(s->independent_substreams, 0x01);
    expect_same_units(s->access_units, split_access_units(stream));
    ASSERT_EQ(s->access_unit_samples.size(), s->access_units.size());
    // One decoder takes the units in stream order. The decoded length of the first channel must
    // equal the scanner's count for that unit: 1536 for AC-3 and 5.1 units, and 512 for two-block
    // stereo.
    Eac3Decoder decoder;
    for (std::size_t i = 0; i < s->access_units.size(); ++i) {
      const auto unit = decoder.decode_access_unit(std::as_bytes(s->access_units[i]));
      // Both the decode result and the value it holds must be present before the channels are
      // read.
      ASSERT_TRUE(unit && *unit) << i;
      EXPECT_EQ((*unit)->channels.front().size(), s->access_unit_samples[i]) << i;
    }
    // The stream's fields follow the last independent substream or AC-3
    // syncframe.
    const bool ends_in_ac3 = c.pattern[std::char_traits<char>::length(c.pattern) - 1] == 'A';
    EXPECT_EQ(s->acmod, ends_in_ac3 ? Acmod::k3_2 : c.unit.front().acmod);
    // AC-3 frames carry bsid 8 and E-AC-3 frames carry bsid 16.
    EXPECT_EQ(s->bsid, ends_in_ac3 ? 8 : 16);
  }
}

}  // namespace
}  // namespace ac3::io

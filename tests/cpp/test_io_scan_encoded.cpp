// Scanning streams written by the library's own encoders.
#include <gtest/gtest.h>

#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/io.hpp"

namespace ac3::io {
namespace {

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
    EXPECT_EQ(a52_nominal_bitrates[static_cast<std::size_t>(s->bit_rate_code)], c.kbps);
    EXPECT_EQ(s->substreams_per_unit, 1u);
    ASSERT_EQ(s->access_units.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(uniform_access_unit_samples(*s), 1536u);
    EXPECT_EQ(stream_duration_samples(*s), kFrames * 1536u);

    // The units are the encoder's frames, and split_access_units agrees.
    const auto units = split_access_units(stream);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), s->access_units.size());
    for (std::size_t i = 0; i < units->size(); ++i) {
      EXPECT_EQ((*units)[i].data(), s->access_units[i].data()) << i;
      EXPECT_EQ((*units)[i].size(), s->access_units[i].size()) << i;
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

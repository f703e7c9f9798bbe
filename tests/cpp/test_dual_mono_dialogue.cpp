// The two channels of a 1+1 stream are two programmes, each with its own
// dialogue level: dialnorm for the first, dialnorm2 for the second (A/52).
// Both decoders normalise each channel to its own level in every output
// mode, whichever way the PCM leaves them: decoded frames and access units,
// the caller's buffers, AC-3 syncframes in an E-AC-3 stream, and what flush
// releases.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/meta.hpp"

namespace ac3 {
namespace {

using Pcm = std::vector<std::vector<float>>;
using Bytes = std::vector<std::uint8_t>;

constexpr int kDialnorm = 20;   // -11 dB
constexpr int kDialnorm2 = 10;  // -21 dB
constexpr int kFrames = 5;      // the second and the fifth hold a click
constexpr int kSamples = 1536;
constexpr OutputMode kModes[] = {OutputMode::kAsCoded, OutputMode::kLoRo, OutputMode::kLtRt, OutputMode::kMono};

std::span<const std::byte> view(const Bytes& bytes) { return std::as_bytes(std::span(bytes)); }

// kFrames frames of a two-channel signal with clicks through `encode_frame`.
template <class Encode>
std::vector<Bytes> encode(Encode encode_frame) {
  std::vector<Bytes> frames;
  for (int f = 0; f < kFrames; ++f) {
    Pcm pcm;
    for (int ch = 0; ch < 2; ++ch)
      pcm.push_back(test::signal_samples(test::Signal::kChordWithClick, ch, long{kSamples} * f, kSamples));
    const std::vector<std::span<const float>> spans(pcm.begin(), pcm.end());
    auto bytes = encode_frame(std::span<const std::span<const float>>(spans));
    EXPECT_TRUE(bytes.has_value());
    if (bytes) frames.push_back(std::move(*bytes));
  }
  return frames;
}

std::vector<Bytes> ac3_frames() {
  EncoderConfig c;
  c.acmod = Acmod::kDualMono;
  c.dialnorm = kDialnorm;
  c.dialnorm2 = kDialnorm2;
  FrameEncoder encoder(c);
  return encode([&](std::span<const std::span<const float>> pcm) { return encoder.encode_frame(pcm); });
}

// The clicks hold substreams back, so flush releases one at the end.
std::vector<Bytes> eac3_frames() {
  eac3::FrameConfig c;
  c.acmod = Acmod::kDualMono;
  c.dialnorm = kDialnorm;
  c.dialnorm2 = kDialnorm2;
  c.transient_prenoise = true;
  eac3::FrameEncoder encoder(c);
  return encode([&](std::span<const std::span<const float>> pcm) { return encoder.encode_frame(pcm, {}); });
}

DecoderConfig normalising(OutputMode mode) {
  DecoderConfig config;
  config.output.mode = mode;
  config.output.apply_dialnorm = true;
  return config;
}

// Each programme's channel times its own gain, as the output stage scales.
Pcm normalised(Pcm pcm) {
  EXPECT_EQ(pcm.size(), 2u);
  const double gains[2] = {meta::dialnorm_gain(kDialnorm), meta::dialnorm_gain(kDialnorm2)};
  for (std::size_t c = 0; c < pcm.size() && c < 2; ++c)
    for (float& x : pcm[c]) x = static_cast<float>(static_cast<double>(x) * gains[c]);
  return pcm;
}

struct Buffers {
  Pcm data;
  std::vector<std::span<float>> spans;

  explicit Buffers(std::size_t count) : data(count, std::vector<float>(kSamples, 0.0f)) {
    for (auto& channel : data) spans.emplace_back(channel);
  }
};

// Every PCM an E-AC-3 decoder returns for `units` in order, into its own
// channels or into buffers: each unit's, then each substream flush releases.
std::vector<Pcm> eac3_outputs(const DecoderConfig& config, const std::vector<Bytes>& units, bool into,
                              std::size_t& flushed) {
  Eac3Decoder decoder(config);
  std::vector<Pcm> out;
  for (const Bytes& bytes : units) {
    Buffers buffers(2);
    const auto unit = into ? decoder.decode_access_unit_into(view(bytes), buffers.spans)
                           : decoder.decode_access_unit(view(bytes));
    EXPECT_TRUE(unit.has_value());
    if (!unit || !*unit) continue;
    EXPECT_EQ((*unit)->dialnorm2, std::optional<std::int32_t>(kDialnorm2));
    out.push_back(into ? std::move(buffers.data) : (*unit)->channels);
  }
  flushed = 0;
  for (DecodedSubstream& s : decoder.flush()) {
    out.push_back(std::move(s.channels));
    ++flushed;
  }
  return out;
}

TEST(DualMonoDialogue, Ac3DecoderNormalisesEachProgrammeToItsOwnLevel) {
  const std::vector<Bytes> frames = ac3_frames();
  ASSERT_EQ(frames.size(), std::size_t{kFrames});
  FrameDecoder reference;
  std::vector<Pcm> expected;
  for (const Bytes& frame : frames) {
    auto decoded = reference.decode_frame(view(frame));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->dialnorm, kDialnorm);
    ASSERT_EQ(decoded->dialnorm2, std::optional<std::int32_t>(kDialnorm2));
    expected.push_back(normalised(std::move(decoded->channels)));
  }
  for (OutputMode mode : kModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    FrameDecoder owned(normalising(mode));
    FrameDecoder into(normalising(mode));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto decoded = owned.decode_frame(view(frames[i]));
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->channels, expected[i]) << "frame " << i;
      Buffers buffers(2);
      ASSERT_TRUE(into.decode_frame_into(view(frames[i]), buffers.spans).has_value());
      EXPECT_EQ(buffers.data, expected[i]) << "frame " << i;
    }
  }
}

TEST(DualMonoDialogue, Eac3DecoderNormalisesEachProgrammeToItsOwnLevel) {
  const std::vector<Bytes> frames = eac3_frames();
  ASSERT_EQ(frames.size(), std::size_t{kFrames});
  std::size_t flushed = 0;
  std::vector<Pcm> expected = eac3_outputs(DecoderConfig{}, frames, false, flushed);
  ASSERT_EQ(expected.size(), std::size_t{kFrames});
  ASSERT_GE(flushed, 1u);
  for (Pcm& pcm : expected) pcm = normalised(std::move(pcm));
  for (OutputMode mode : kModes) {
    for (bool into : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << (into ? ", into buffers" : ""));
      std::size_t released = 0;
      EXPECT_EQ(eac3_outputs(normalising(mode), frames, into, released), expected);
      EXPECT_EQ(released, flushed);
    }
  }
}

TEST(DualMonoDialogue, Ac3SyncframesInAnEac3Stream) {
  const std::vector<Bytes> frames = ac3_frames();
  FrameDecoder reference;
  std::vector<Pcm> expected;
  for (const Bytes& frame : frames) {
    auto decoded = reference.decode_frame(view(frame));
    ASSERT_TRUE(decoded.has_value());
    expected.push_back(normalised(std::move(decoded->channels)));
  }
  for (OutputMode mode : kModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    Eac3Decoder substreams(normalising(mode));
    Eac3Decoder units(normalising(mode));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto substream = substreams.decode_substream(view(frames[i]));
      ASSERT_TRUE(substream && *substream);
      EXPECT_EQ((*substream)->channels, expected[i]) << "frame " << i;
      const auto unit = units.decode_access_unit(view(frames[i]));
      ASSERT_TRUE(unit && *unit);
      EXPECT_EQ((*unit)->channels, expected[i]) << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace ac3

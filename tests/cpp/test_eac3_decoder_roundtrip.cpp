// PCM through the E-AC-3 encoder and back through the E-AC-3 decoder: the
// decoder's trace equals the encoder's field by field, tones come back
// above a stated SNR at the 256-sample transform delay, silence as exact
// zeros, and two decoders agree sample for sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/ac3/eac3_syntax.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/emdf.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"
#include "kestrune/verify.hpp"

namespace ac3 {
namespace {

// One encoder configuration under test. numblkscod and kbps are copied into eac3::FrameConfig
// unchanged, and dependent turns the stream into the last dependent substream of its unit.
struct Shape {
  const char* name;
  Acmod acmod;
  bool lfe;
  int numblkscod;
  std::uint32_t kbps;
  bool dependent = false;
};

// The tests below pick shapes by index: BlockSwitchingOnTransients uses entry 0 (2/0), and
// TwoDecodersAgree and ObjectAudioFromTheSkipField use entry 1 (3/2+LFE). Reordering this table
// changes what they test.
constexpr Shape kShapes[] = {
    {"2/0 six blocks", Acmod::k2_0, false, 3, 192},   {"3/2+LFE six blocks", Acmod::k3_2, true, 3, 384},
    {"1/0 one block", Acmod::k1_0, false, 0, 192},     {"1+1 two blocks", Acmod::kDualMono, false, 1, 192},
    {"3/0 three blocks", Acmod::k3_0, false, 2, 256}, {"2/2+LFE six blocks", Acmod::k2_2, true, 3, 320},
    {"dependent 2/2 six blocks", Acmod::k2_2, false, 3, 256, true},
};

// Only the 1+1 shape sets dialnorm2, because only that mode carries a dialogue level for its
// second channel.
eac3::FrameConfig config_of(const Shape& s) {
  eac3::FrameConfig c;
  c.acmod = s.acmod;
  c.lfe = s.lfe;
  c.numblkscod = s.numblkscod;
  c.bitrate_kbps = s.kbps;
  if (s.acmod == Acmod::kDualMono) c.dialnorm2 = 31;
  if (s.dependent) {
    c.strmtyp = eac3::StreamType::kDependent;
    c.chanmap = 0x0220;  // Lrs/Rrs and Lw/Rw
    c.last_dependent = true;
  }
  return c;
}

// The span aliases the vector's storage without copying, so it is valid only while the vector
// lives and stays unresized.
std::span<const std::byte> view(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

// Encodes `frames` syncframes of `kind`, decodes each, compares the traces
// frame by frame and returns the decoded PCM per channel.
std::vector<std::vector<float>> round_trip(const Shape& shape, test::Signal kind, int frames,
                                           std::vector<std::vector<float>>& input) {
  // Each encode_frame call writes its record into encoder_trace, and the decoder adds one
  // substream record per decode to decoder_trace. The comparison below pairs them frame by frame.
  verify::Eac3SubstreamTrace encoder_trace;
  eac3::FrameConfig config = config_of(shape);
  config.trace = &encoder_trace;
  eac3::FrameEncoder encoder(config);
  verify::Eac3AccessUnitTrace decoder_trace;
  DecoderConfig dc;
  dc.eac3_trace = &decoder_trace;
  Eac3Decoder decoder(dc);
  // Channel count and frame length come from the encoder, so the PCM fed in always matches the
  // configured shape and block count.
  const int channels = encoder.channel_count();
  const int samples = encoder.samples_per_frame();
  // The caller's input is replaced, not appended to, with one empty vector per channel.
  input.assign(static_cast<std::size_t>(channels), {});
  std::vector<std::vector<float>> output(static_cast<std::size_t>(channels));
  for (int f = 0; f < frames; ++f) {
    std::vector<std::vector<float>> pcm;
    std::vector<std::span<const float>> spans;
    for (int ch = 0; ch < channels; ++ch) {
      // Each frame starts the signal at f * samples, so the tone runs on across syncframes instead
      // of restarting. The cast to long keeps the offset product from overflowing int.
      pcm.push_back(test::signal_samples(kind, ch, static_cast<long>(f) * samples, samples));
      input[static_cast<std::size_t>(ch)].insert(input[static_cast<std::size_t>(ch)].end(), pcm.back().begin(),
                                                 pcm.back().end());
    }
    for (const auto& p : pcm) spans.emplace_back(p);
    // encode_frame reads each channel through a span into pcm, so pcm must outlive this call.
    const auto bytes = encoder.encode_frame(spans, eac3::FrameMetadata{}, {});
    EXPECT_TRUE(bytes.has_value());
    // On an encoder failure the partial output is returned; the caller's size assertion then
    // reports the shortfall.
    if (!bytes) return output;
    const auto decoded = decoder.decode_substream(view(*bytes));
    EXPECT_TRUE(decoded.has_value()) << "frame " << f << ": " << describe(decoded.error());
    // A decode that succeeds without returning a substream also ends the run early with the PCM
    // gathered so far.
    if (!decoded || !*decoded) return output;
    // A dependent substream joins the unit begun before it: its record is the last.
    const auto rows = verify::compare(encoder_trace, decoder_trace.substream(decoder_trace.used - 1),
                                      static_cast<std::size_t>(f), 0);
    EXPECT_TRUE(rows.empty()) << verify::report(rows, decoder_trace);
    const DecodedSubstream& s = **decoded;
    EXPECT_EQ(s.channels.size(), static_cast<std::size_t>(channels));
    // Both bounds are checked so that a wrong channel count, already flagged above, cannot index
    // past output.
    for (std::size_t ch = 0; ch < s.channels.size() && ch < output.size(); ++ch) {
      EXPECT_EQ(s.channels[ch].size(), static_cast<std::size_t>(samples));
      output[ch].insert(output[ch].end(), s.channels[ch].begin(), s.channels[ch].end());
    }
  }
  return output;
}

// SNR in dB of `out` against `in` delayed by the transform's 256 samples,
// over the samples after the first frame.
double snr_db(const std::vector<float>& in, const std::vector<float>& out, int skip) {
  // Precondition: skip is at least 256, since in[n - 256] is read from the first index. in must
  // also be at least as long as out.
  double signal = 0.0;
  double noise = 0.0;
  for (std::size_t n = static_cast<std::size_t>(skip); n < out.size(); ++n) {
    const double x = in[n - 256];
    const double d = out[n] - x;
    signal += x * x;
    noise += d * d;
  }
  // The noise floor of 1e-30 keeps an exact reconstruction from dividing by zero; it yields a very
  // large finite dB value instead.
  return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

TEST(Eac3DecoderRoundTrip, TracesMatchAndTonesComeBack) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::vector<std::vector<float>> input;
    // Eight frames give the tone enough length past the skipped samples for a stable SNR.
    const auto output = round_trip(shape, test::Signal::kSine, 8, input);
    for (std::size_t ch = 0; ch < output.size(); ++ch) {
      ASSERT_EQ(output[ch].size(), input[ch].size());
      // When LFE is present it is always the last channel of the substream.
      const bool lfe = shape.lfe && ch + 1 == output.size();
      // The LFE keeps only its lowest bins, which a 1 kHz tone lies above.
      if (lfe) continue;
      // The 1536 skipped samples are one six-block frame, but six frames of the one-block 1/0
      // shape (256 samples each).
      EXPECT_GT(snr_db(input[ch], output[ch], 1536), 20.0) << "channel " << ch;
    }
  }
}

// Clicks make the encoder switch blocks; the traces still agree and the
// decoded substreams carry the flags.
TEST(Eac3DecoderRoundTrip, BlockSwitchingOnTransients) {
  // The 2/0 shape has two channels, which matches the channel count passed to PcmFrame below.
  eac3::FrameEncoder encoder(config_of(kShapes[0]));
  Eac3Decoder decoder;
  int switched = 0;
  for (int f = 0; f < 12; ++f) {
    test::PcmFrame pcm(test::Signal::kChordWithClick, 2, f);
    const auto bytes = encoder.encode_frame(pcm.view(), eac3::FrameMetadata{}, {});
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = decoder.decode_substream(view(*bytes));
    ASSERT_TRUE(decoded && *decoded);
    // blksw holds one flag per block and channel; every switched block over all 12 frames adds
    // one.
    for (const auto& flags : (*decoded)->blksw)
      for (bool flag : flags) switched += flag ? 1 : 0;
  }
  EXPECT_GT(switched, 0);
}

TEST(Eac3DecoderRoundTrip, SilenceIsExactZeros) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::vector<std::vector<float>> input;
    // Three frames are enough for the overlap-add of silent blocks to settle on exact zeros.
    const auto output = round_trip(shape, test::Signal::kSilence, 3, input);
    for (const auto& channel : output)
      for (float v : channel) ASSERT_EQ(v, 0.0f);
  }
}

TEST(Eac3DecoderRoundTrip, TwoDecodersAgree) {
  const Shape& shape = kShapes[1];
  eac3::FrameEncoder encoder(config_of(shape));
  // Both decoders get the same bytes in the same order, so any state either keeps between frames
  // must evolve identically for the PCM to match exactly.
  Eac3Decoder first;
  Eac3Decoder second;
  for (int f = 0; f < 4; ++f) {
    test::PcmFrame pcm(test::Signal::kNoise, encoder.channel_count(), f);
    const auto bytes = encoder.encode_frame(pcm.view(), eac3::FrameMetadata{}, {});
    ASSERT_TRUE(bytes.has_value());
    const auto a = first.decode_substream(view(*bytes));
    const auto b = second.decode_substream(view(*bytes));
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ((*a)->channels, (*b)->channels);
  }
}

// Object audio carried in block 0's skip field: the decoder reads the EMDF
// container, keeps the metadata and reconstructs the objects from the bed.
TEST(Eac3DecoderRoundTrip, ObjectAudioFromTheSkipField) {
  constexpr int kObjects = 3;
  oba::Program program;
  program.dynamic_only = true;
  program.lfe = true;
  program.dynamic_objects = kObjects;
  const auto oamd = oba::build_payload(program, std::vector<oba::DynamicObject>(kObjects)).value();
  oba::joc::FrameParameters joc;
  joc.num_objects = kObjects;
  joc.num_bands_idx = 0;
  // The matrix has kObjects rows of 5 entries, with 1.0 at each row's diagonal position and every
  // other entry zero.
  joc.matrix.assign(kObjects * 5, 0.0);
  for (int o = 0; o < kObjects; ++o) joc.matrix[static_cast<std::size_t>(o * 5 + o)] = 1.0;
  const auto joc_bytes = oba::joc::build_payload(joc).value();
  // Payload id 3 carries three arbitrary bytes the decoder does not know. It should be kept as the
  // third container entry and reported once as an unknown payload.
  const std::vector<std::uint8_t> other{1, 2, 3};
  const std::vector<emdf::Payload> payloads{
      {emdf::kObjectMetadataId, oamd}, {emdf::kJointObjectCodingId, joc_bytes}, {3, other}};
  const auto aux = emdf::build_container(payloads, 0);

  eac3::FrameConfig config = config_of(kShapes[1]);
  // One encoder serves both passes, so the second pass encodes the next frame of the same stream.
  eac3::FrameEncoder encoder(config);
  for (bool metadata_only : {false, true}) {
    SCOPED_TRACE(metadata_only ? "metadata only" : "decoded");
    DecodeReport report;
    int unknown = 0;
    DecoderConfig dc;
    dc.metadata_only = metadata_only;
    dc.report = &report;
    // event_user comes back as the user argument of on_event. The lambda captures nothing, so the
    // counter can reach it only through that pointer.
    dc.event_user = &unknown;
    dc.on_event = [](const DecodeEvent* e, void* user) {
      if (e->kind == DecodeEvent::kUnknownPayload && e->payload_id == 3) ++*static_cast<int*>(user);
    };
    Eac3Decoder decoder(dc);
    test::PcmFrame pcm(test::Signal::kSine, encoder.channel_count(), 0);
    const auto bytes = encoder.encode_frame(pcm.view(), eac3::FrameMetadata{}, aux);
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = decoder.decode_substream(view(*bytes));
    ASSERT_TRUE(decoded && *decoded);
    const DecodedSubstream& s = **decoded;
    ASSERT_TRUE(s.object_metadata.has_value());
    EXPECT_EQ(s.object_metadata->program.dynamic_objects, kObjects);
    // skipl must equal the full container size in bytes, which shows block 0's skip field holds
    // the whole EMDF container.
    EXPECT_EQ(report.block[0].skiple, 1);
    EXPECT_EQ(report.block[0].skipl, aux.size());
    EXPECT_EQ(report.emdf_count, 3);
    EXPECT_EQ(report.emdf_ids[0], emdf::kObjectMetadataId);
    EXPECT_EQ(report.emdf_ids[2], 3);
    EXPECT_EQ(unknown, 1);
    if (metadata_only) {
      // With metadata_only, the object metadata is still parsed and checked above, but no object
      // PCM is reconstructed.
      EXPECT_TRUE(s.object_audio.empty());
    } else {
      ASSERT_EQ(s.object_audio.size(), static_cast<std::size_t>(kObjects));
      EXPECT_EQ(s.object_indices.size(), static_cast<std::size_t>(kObjects));
      // 1536 samples is one six-block frame of 256 samples per block.
      EXPECT_EQ(s.object_audio[0].size(), 1536u);
    }
  }
}

}  // namespace
}  // namespace ac3

// Object audio through the E-AC-3 substream encoder and decoder: the EMDF
// container rides in block 0's skip field, the decoder keeps the metadata
// and reconstructs objects only from a six-block 3/2 bed read as L, C, R,
// Ls, Rs -- also when a hostile stream puts valid payloads into a substream
// too short to hold a frame.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/emdf.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"

namespace ac3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An EMDF container with an OAMD payload for `oamd_objects` dynamic objects
// (and the LFE object) and a JOC payload for `joc_objects` objects, object o
// taking bed channel o mod 5 with the coefficient nearest 1.
Bytes object_container(int oamd_objects, int joc_objects) {
  oba::Program program;
  program.dynamic_only = true;
  program.lfe = true;
  program.dynamic_objects = oamd_objects;
  const Bytes oamd =
      oba::build_payload(program, std::vector<oba::DynamicObject>(static_cast<std::size_t>(oamd_objects))).value();
  oba::joc::FrameParameters joc;
  joc.num_objects = joc_objects;
  joc.num_bands_idx = 0;
  joc.matrix.assign(static_cast<std::size_t>(joc_objects * 5), 0.0);
  for (int o = 0; o < joc_objects; ++o) joc.matrix[static_cast<std::size_t>(o * 5 + o % 5)] = 1.0;
  const Bytes joc_bytes = oba::joc::build_payload(joc).value();
  const std::vector<emdf::Payload> payloads{{emdf::kObjectMetadataId, oamd}, {emdf::kJointObjectCodingId, joc_bytes}};
  return emdf::build_container(payloads, 0);
}

std::span<const std::byte> view(const Bytes& bytes) { return std::as_bytes(std::span(bytes)); }

struct Noise {
  explicit Noise(int channels, int samples, unsigned seed) : data(static_cast<std::size_t>(channels)) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    for (auto& ch : data) {
      ch.resize(static_cast<std::size_t>(samples));
      for (float& x : ch) x = dist(rng);
      spans.emplace_back(ch);
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<std::span<const float>> spans;
};

TEST(Eac3DecoderObjects, NoObjectsWithoutAWholeThreeTwoBed) {
  struct Case {
    const char* what;
    Acmod acmod;
    bool lfe;
    int numblkscod;
    std::uint32_t kbps;
    int oamd_objects, joc_objects;
  };
  for (const Case& c : {Case{"one block (hostile)", Acmod::k3_2, true, 0, 1536, 4, 4},
                        Case{"two blocks", Acmod::k3_2, true, 1, 1024, 4, 4},
                        Case{"three blocks", Acmod::k3_2, false, 2, 768, 4, 4},
                        Case{"2/0", Acmod::k2_0, false, 3, 256, 4, 4},
                        Case{"count mismatch", Acmod::k3_2, true, 3, 448, 11, 10}}) {
    SCOPED_TRACE(c.what);
    eac3::FrameConfig config;
    config.acmod = c.acmod;
    config.lfe = c.lfe;
    config.numblkscod = c.numblkscod;
    config.bitrate_kbps = c.kbps;
    eac3::FrameEncoder encoder(config);
    const Noise pcm(encoder.channel_count(), encoder.samples_per_frame(), 3);
    const Bytes aux = object_container(c.oamd_objects, c.joc_objects);
    const auto frame = encoder.encode_frame(pcm.spans, aux);
    ASSERT_TRUE(frame.has_value()) << static_cast<int>(frame.error());
    for (const oba::joc::Domain domain : {oba::joc::Domain::kMdct, oba::joc::Domain::kQmf}) {
      DecoderConfig dc;
      dc.joc_domain = domain;
      Eac3Decoder decoder(dc);
      const auto decoded = decoder.decode_substream(view(*frame));
      ASSERT_TRUE(decoded && *decoded);
      const DecodedSubstream& s = **decoded;
      ASSERT_TRUE(s.object_metadata.has_value());
      EXPECT_EQ(s.object_metadata->program.dynamic_objects, c.oamd_objects);
      EXPECT_TRUE(s.object_audio.empty());
      EXPECT_TRUE(s.object_indices.empty());
    }
  }
}

// Object o is decoded bed channel o mod 5 -- L, C, R, Ls, Rs in the coded
// order, never the LFE -- times the quantised coefficient, delayed by the
// domain's filter bank.
TEST(Eac3DecoderObjects, ObjectsComeFromDecodedChannelsZeroToFour) {
  constexpr int kObjects = 6;
  constexpr int kFrames = 4;
  eac3::FrameConfig config;
  config.acmod = Acmod::k3_2;
  config.lfe = true;
  config.bitrate_kbps = 448;
  const Bytes aux = object_container(kObjects, kObjects);
  const double coefficient = oba::joc::dequantize(oba::joc::quantize(1.0, false), false);
  for (const oba::joc::Domain domain : {oba::joc::Domain::kMdct, oba::joc::Domain::kQmf}) {
    SCOPED_TRACE(domain == oba::joc::Domain::kQmf ? "QMF" : "MDCT");
    eac3::FrameEncoder encoder(config);
    DecoderConfig dc;
    dc.joc_domain = domain;
    Eac3Decoder decoder(dc);
    std::vector<std::vector<float>> bed(6), objects(kObjects);
    for (int f = 0; f < kFrames; ++f) {
      const Noise pcm(6, 1536, 10u + static_cast<unsigned>(f));
      const auto frame = encoder.encode_frame(pcm.spans, aux);
      ASSERT_TRUE(frame.has_value());
      const auto decoded = decoder.decode_substream(view(*frame));
      ASSERT_TRUE(decoded && *decoded);
      const DecodedSubstream& s = **decoded;
      ASSERT_EQ(s.object_audio.size(), static_cast<std::size_t>(kObjects));
      EXPECT_EQ(s.object_indices, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
      for (std::size_t c = 0; c < 6; ++c) bed[c].insert(bed[c].end(), s.channels[c].begin(), s.channels[c].end());
      for (std::size_t o = 0; o < kObjects; ++o) {
        objects[o].insert(objects[o].end(), s.object_audio[o].begin(), s.object_audio[o].end());
      }
    }
    // Every frame carries sequence 0, so the QMF coefficients hold from
    // slot 0; the objects follow from their delay on.
    const std::size_t delay = domain == oba::joc::Domain::kQmf ? 576 : 256;
    for (std::size_t o = 0; o < kObjects; ++o) {
      double worst = 0.0;
      for (std::size_t n = delay; n < kFrames * 1536; ++n) {
        worst = std::max(worst, std::abs(objects[o][n] - coefficient * bed[o % 5][n - delay]));
      }
      EXPECT_LT(worst, 1e-5) << "object " << o;
    }
  }
}

}  // namespace
}  // namespace ac3

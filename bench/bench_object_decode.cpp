// E-AC-3 decoding of a 3/2+LFE substream at 448 kbit/s carrying 8 objects
// (OAMD and JOC payloads in block 0's skip field), as a real-time factor on
// one thread ("x_realtime": seconds of 48 kHz audio per second of CPU): the
// bed alone (metadata read, no reconstruction is possible without the JOC
// payload), and the bed with the objects reconstructed in each domain.
#include <benchmark/benchmark.h>

#include <vector>

#include "ac3_signals.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/emdf.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba.hpp"

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;
constexpr int kObjects = 8;

std::vector<std::uint8_t> object_container(bool with_joc) {
  ac3::oba::Program program;
  program.dynamic_only = true;
  program.lfe = true;
  program.dynamic_objects = kObjects;
  const auto oamd = ac3::oba::build_payload(program, std::vector<ac3::oba::DynamicObject>(kObjects)).value();
  ac3::oba::joc::FrameParameters joc;
  joc.num_objects = kObjects;
  joc.num_bands_idx = 4;
  joc.matrix.assign(kObjects * 5 * 9, 0.0);
  for (std::size_t i = 0; i < joc.matrix.size(); ++i) joc.matrix[i] = static_cast<double>(i % 7) * 0.15 - 0.4;
  const auto joc_bytes = ac3::oba::joc::build_payload(joc).value();
  std::vector<ac3::emdf::Payload> payloads{{ac3::emdf::kObjectMetadataId, oamd}};
  if (with_joc) payloads.push_back({ac3::emdf::kJointObjectCodingId, joc_bytes});
  return ac3::emdf::build_container(payloads, 0);
}

Frames encoded(bool with_joc) {
  ac3::eac3::FrameConfig config;
  config.acmod = ac3::Acmod::k3_2;
  config.lfe = true;
  config.bitrate_kbps = 448;
  ac3::eac3::FrameEncoder encoder(config);
  const auto aux = object_container(with_joc);
  Frames out;
  for (int f = 0; f < 16; ++f) {
    ac3::test::PcmFrame pcm(ac3::test::Signal::kNoise, encoder.channel_count(), f);
    auto bytes = encoder.encode_frame(pcm.view(), ac3::eac3::FrameMetadata{}, aux);
    if (bytes) out.push_back(std::move(*bytes));
  }
  return out;
}

void BM_DecodeObjects(benchmark::State& state, bool with_joc, ac3::oba::joc::Domain domain) {
  const Frames frames = encoded(with_joc);
  if (frames.size() != 16) {
    state.SkipWithError("the encoder refused the frames");
    return;
  }
  ac3::DecoderConfig config;
  config.joc_domain = domain;
  ac3::Eac3Decoder decoder(config);
  std::size_t i = 0;
  std::size_t objects = 0;
  for (auto _ : state) {
    const auto& f = frames[i++ % frames.size()];
    auto decoded = decoder.decode_substream(std::as_bytes(std::span(f)));
    if (decoded && *decoded) objects = (*decoded)->object_audio.size();
    benchmark::DoNotOptimize(decoded);
  }
  if (objects != (with_joc ? static_cast<std::size_t>(kObjects) : 0u)) state.SkipWithError("objects missing");
  state.counters["x_realtime"] = benchmark::Counter(1536.0 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_DecodeObjects, bed_only, false, ac3::oba::joc::Domain::kQmf)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeObjects, mdct_8_objects, true, ac3::oba::joc::Domain::kMdct)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeObjects, qmf_8_objects, true, ac3::oba::joc::Domain::kQmf)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

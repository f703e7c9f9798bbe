// Object audio end to end, one thread, as real-time factors at 48 kHz
// ("x_realtime": seconds of audio per second of CPU): the object encoder
// with 8 objects (panning, upmix estimation, payloads and the 3/2+LFE bed at
// 448 kbit/s; also where units are coded more coarsely than configured,
// labelled "coarser"), and the E-AC-3 decoder on its access units: with the 8
// objects reconstructed in each domain, and for comparison the same bed
// coded without object metadata.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/oba.hpp"

namespace {

using ac3::oba::joc::Domain;
constexpr int kObjects = 8;
constexpr int kFrames = 16;
constexpr std::size_t kFrame = 1536;

struct Input {
  Input() : samples(kObjects, std::vector<float>(kFrame * kFrames)) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    for (auto& s : samples) {
      for (float& x : s) x = dist(rng);
    }
    for (int o = 0; o < kObjects; ++o) {
      placements.push_back({.position = {0.1 + 0.1 * o, o % 2 == 0 ? 0.1 : 0.8, 0.0}});
    }
  }
  std::vector<std::span<const float>> frame(int f) const {
    std::vector<std::span<const float>> spans;
    for (const auto& s : samples) spans.emplace_back(std::span(s).subspan(kFrame * static_cast<std::size_t>(f), kFrame));
    return spans;
  }
  std::vector<std::vector<float>> samples;
  std::vector<ac3::oba::ObjectPlacement> placements;
};

void realtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(kFrame / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// `bands`, `fine` and `kbps` as configured; a unit whose container does not
// fit that way is coded more coarsely, so the encoder is also timed where
// every unit is.
void BM_ObjectEncoder(benchmark::State& state, Domain domain, std::int32_t bands, bool fine, std::uint32_t kbps) {
  const Input input;
  ac3::oba::ObjectConfig config;
  config.joc_domain = domain;
  config.num_bands_idx = bands;
  config.fine_quant = fine;
  config.bitrate_kbps = kbps;
  ac3::oba::ObjectEncoder encoder(config, kObjects);
  std::vector<std::vector<std::span<const float>>> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(input.frame(f));
  int f = 0;
  for (auto _ : state) {
    auto unit = encoder.encode_frame(frames[static_cast<std::size_t>(f++ % kFrames)], input.placements);
    if (!unit) {
      state.SkipWithError("the encoder failed");
      return;
    }
    benchmark::DoNotOptimize(unit);
  }
  if (encoder.parameters().num_bands_idx != bands || encoder.parameters().fine_quant != fine) {
    state.SetLabel("coarser");
  }
  realtime(state);
}

void BM_ObjectDecoder(benchmark::State& state, Domain domain, bool metadata) {
  const Input input;
  ac3::oba::ObjectConfig config;
  config.joc_domain = domain;
  config.emit_object_metadata = metadata;
  ac3::oba::ObjectEncoder encoder(config, kObjects);
  std::vector<std::vector<std::uint8_t>> units;
  for (int f = 0; f < kFrames; ++f) {
    auto unit = encoder.encode_frame(input.frame(f), input.placements);
    if (!unit) {
      state.SkipWithError("the encoder failed");
      return;
    }
    units.push_back(std::move(unit->bytes));
  }
  ac3::DecoderConfig dc;
  dc.joc_domain = domain;
  ac3::Eac3Decoder decoder(dc);
  std::size_t objects = 0;
  int f = 0;
  for (auto _ : state) {
    auto bytes = std::span(units[static_cast<std::size_t>(f++ % kFrames)]);
    auto decoded = decoder.decode_substream(std::as_bytes(bytes));
    if (decoded && *decoded) objects = (*decoded)->object_audio.size();
    benchmark::DoNotOptimize(decoded);
  }
  if (objects != (metadata ? static_cast<std::size_t>(kObjects) : 0u)) state.SkipWithError("objects missing");
  realtime(state);
}

BENCHMARK_CAPTURE(BM_ObjectEncoder, qmf, Domain::kQmf, 4, false, 448)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ObjectEncoder, mdct, Domain::kMdct, 4, false, 448)->Unit(benchmark::kMicrosecond);
// 23 bands, fine: every container over the 511 aux bytes.
BENCHMARK_CAPTURE(BM_ObjectEncoder, qmf_23_bands_fine, Domain::kQmf, 7, true, 448)->Unit(benchmark::kMicrosecond);
// The lowest bed rate 8 objects are accepted at: as configured the
// containers do not fit beside the bed, at one coarse band they always do.
BENCHMARK_CAPTURE(BM_ObjectEncoder, qmf_lowest_rate, Domain::kQmf, 4, false, 70)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ObjectEncoder, qmf_lowest_rate_one_band, Domain::kQmf, 0, false, 70)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ObjectDecoder, bed_only, Domain::kQmf, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ObjectDecoder, qmf_reconstructed, Domain::kQmf, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ObjectDecoder, mdct_reconstructed, Domain::kMdct, true)->Unit(benchmark::kMicrosecond);

}  // namespace

// Joint object coding reconstruction of one 1536-sample frame from a 5.0 bed,
// 8 objects at the encoder's default band configuration (9 bands), in each
// domain with the fast transforms, frames continuing one another. "realtime"
// is how many times faster than real time at 48 kHz (32 ms per frame).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestrune/joc.hpp"

namespace {

using ac3::oba::joc::Domain;

void BM_JocReconstruct(benchmark::State& state, Domain domain) {
  constexpr int kObjects = 8;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::vector<std::vector<float>> bed(5, std::vector<float>(1536));
  for (auto& ch : bed) {
    for (float& x : ch) x = sample(rng);
  }
  const std::vector<std::span<const float>> views(bed.begin(), bed.end());

  ac3::oba::joc::FrameParameters p;
  p.num_objects = kObjects;
  p.num_bed_channels = 5;
  p.num_bands_idx = 4;
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  p.matrix.resize(static_cast<std::size_t>(kObjects * 5 * 9));
  for (double& x : p.matrix) x = coefficient(rng);

  ac3::oba::joc::ReconstructionState recon;
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    p.sequence = sequence;
    sequence = sequence % 1023 + 1;
    auto objects = ac3::oba::joc::reconstruct(views, p, recon, true, true, domain);
    benchmark::DoNotOptimize(objects);
  }
  state.counters["realtime"] = benchmark::Counter(0.032, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_JocReconstruct, mdct_8_objects, Domain::kMdct)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_JocReconstruct, qmf_8_objects, Domain::kQmf)->Unit(benchmark::kMicrosecond);

}  // namespace

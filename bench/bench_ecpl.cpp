// Cost of the enhanced-coupling analysis of one channel and block (three
// inverse transforms, window, modulation and DFT) and of the per-bin angle
// rebuild that the decoder and the encoder's reconstruction run per block.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "kestrune/eac3.hpp"

namespace {

std::array<double, 256> random_block(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::array<double, 256> b{};
  for (double& v : b) v = dist(rng);
  return b;
}

void BM_EcplChannelSpectrum(benchmark::State& state) {
  std::mt19937_64 rng(1);
  const auto previous = random_block(rng), current = random_block(rng), next = random_block(rng);
  std::array<double, 256> re{}, im{};
  const bool fast = state.range(0) != 0;
  for (auto _ : state) {
    ac3::eac3::ecpl_channel_spectrum(previous, current, next, re, im, fast);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
  }
}
BENCHMARK(BM_EcplChannelSpectrum)->Arg(1)->Arg(0);

void BM_EcplAnglesInterpolated(benchmark::State& state) {
  // Sub-bands 0..21 in 22 bands: bins 13..252.
  const std::array<bool, 22> flags{};
  std::vector<int> angles(22), chaos(22);
  for (int i = 0; i < 22; ++i) {
    angles[static_cast<std::size_t>(i)] = (i * 11) & 63;
    chaos[static_cast<std::size_t>(i)] = i & 7;
  }
  std::vector<double> out(240);
  ac3::eac3::EcplNoise noise{1};
  for (auto _ : state) {
    ac3::eac3::ecpl_angles(7, angles, chaos, false, false, 0, 22, flags, noise, out, true);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EcplAnglesInterpolated);

}  // namespace

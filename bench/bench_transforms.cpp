// Per-call cost of the transforms on their fast paths: a 512-point forward
// MDCT and IMDCT, the four-block batches, the 512-point DFT and one QMF time
// slot (64 samples) of analysis and of synthesis.
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "kestrune/ac3.hpp"
#include "kestrune/dsp.hpp"

namespace {

template <std::size_t N>
std::array<double, N> random_block(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::array<double, N> a{};
  for (double& x : a) x = dist(rng);
  return a;
}

void BM_Mdct512Forward(benchmark::State& state) {
  const auto in = random_block<512>(1);
  std::array<double, 256> out{};
  for (auto _ : state) {
    ac3::mdct512_forward(in, out, true);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Mdct512Forward);

void BM_Mdct256PairForward(benchmark::State& state) {
  const auto in = random_block<512>(2);
  std::array<double, 128> first{}, second{};
  for (auto _ : state) {
    ac3::mdct256_forward_first(std::span<const double, 256>(in.data(), 256), first, true);
    ac3::mdct256_forward_second(std::span<const double, 256>(in.data() + 256, 256), second, true);
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(second.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Mdct256PairForward);

void BM_Imdct512Windowed(benchmark::State& state) {
  const auto in = random_block<256>(3);
  std::array<double, 512> out{};
  for (auto _ : state) {
    ac3::imdct512_windowed(in, out, true);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Imdct512Windowed);

void BM_Imdct256PairWindowed(benchmark::State& state) {
  const auto in = random_block<256>(4);
  std::array<double, 512> out{};
  for (auto _ : state) {
    ac3::imdct256_pair_windowed(in, out, true);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Imdct256PairWindowed);

void BM_Mdct512ForwardBatch4(benchmark::State& state) {
  const auto a = random_block<512>(5), b = random_block<512>(6), c = random_block<512>(7), d = random_block<512>(8);
  std::array<std::array<double, 256>, 4> out{};
  for (auto _ : state) {
    ac3::mdct512_forward_batch4(a, b, c, d, out[0], out[1], out[2], out[3]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Mdct512ForwardBatch4);

void BM_Imdct512WindowedBatch4(benchmark::State& state) {
  const auto a = random_block<256>(9), b = random_block<256>(10), c = random_block<256>(11), d = random_block<256>(12);
  std::array<std::array<double, 512>, 4> out{};
  for (auto _ : state) {
    ac3::imdct512_windowed_batch4(a, b, c, d, out[0], out[1], out[2], out[3]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Imdct512WindowedBatch4);

void BM_AnalysisWindow(benchmark::State& state) {
  const auto in = random_block<512>(13);
  std::array<double, 512> out{};
  for (auto _ : state) {
    ac3::apply_analysis_window(in, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AnalysisWindow);

void BM_Dft512(benchmark::State& state) {
  const auto re = random_block<512>(14), im = random_block<512>(15);
  std::array<double, 512> out_re{}, out_im{};
  for (auto _ : state) {
    ac3::dft512(re, im, out_re, out_im);
    benchmark::DoNotOptimize(out_re.data());
    benchmark::DoNotOptimize(out_im.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Dft512);

void BM_QmfAnalysis(benchmark::State& state) {
  std::array<float, 64> in{};
  for (int i = 0; i < 64; ++i) in[i] = static_cast<float>(i % 7) * 0.1f - 0.3f;
  std::array<double, 64> re{}, im{};
  ac3::dsp::QmfAnalysis bank;
  for (auto _ : state) {
    bank.push(in, re, im);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QmfAnalysis);

void BM_QmfSynthesis(benchmark::State& state) {
  const auto re = random_block<64>(16), im = random_block<64>(17);
  std::array<float, 64> out{};
  ac3::dsp::QmfSynthesis bank;
  for (auto _ : state) {
    bank.pull(re, im, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QmfSynthesis);

}  // namespace

// Per-call cost of the transforms on their fast paths, in each SIMD tier
// side by side (the kernel tables are run directly, whatever tier the
// process would choose): the analysis window, a 512-point forward MDCT (also
// with the window fused in) and IMDCT, the short-block pair, the four-block
// batches; then the 512-point
// DFT and one QMF time slot (64 samples) of analysis and of synthesis, which
// have no tier. "per_block" is the time per 512-sample block, so a batch
// compares directly with the single-block paths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "foundations/dsp/transform_fused_internal.hpp"
#include "foundations/dsp/transform_kernels_internal.hpp"
#include "kestrune/ac3.hpp"
#include "kestrune/dsp.hpp"

namespace {

using ac3::dsp_detail::TransformKernels;

template <std::size_t N>
std::array<double, N> random_block(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::array<double, N> a{};
  for (double& x : a) x = dist(rng);
  return a;
}

// False (and the benchmark marked skipped) when the table cannot run here.
bool runnable(benchmark::State& state, const TransformKernels* k) {
  if (k == &ac3::dsp_detail::kPortableTransformKernels) return true;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return true;
#endif
  state.SkipWithError("this processor has no AVX2");
  return false;
}

void count_blocks(benchmark::State& state, int blocks) {
  state.counters["per_block"] = benchmark::Counter(
      blocks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AnalysisWindow(benchmark::State& state, const TransformKernels* k) {
  if (!runnable(state, k)) return;
  const auto in = random_block<512>(13);
  std::array<double, 512> out{};
  for (auto _ : state) {
    k->apply_window(in.data(), ac3::kbd_window.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_blocks(state, 1);
}

// One block of kIn values through `transform` (a kernel table's path taking
// the input and the output), kOut values out.
template <std::size_t kIn, std::size_t kOut, typename Transform>
void one_block(benchmark::State& state, const TransformKernels* k, unsigned seed, Transform transform) {
  if (!runnable(state, k)) return;
  const auto in = random_block<kIn>(seed);
  std::array<double, kOut> out{};
  for (auto _ : state) {
    transform(*k, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_blocks(state, 1);
}

// Four blocks of kIn values, from seeds seed..seed+3, through a batch path.
template <std::size_t kIn, std::size_t kOut, typename Transform>
void four_blocks(benchmark::State& state, const TransformKernels* k, unsigned seed, Transform transform) {
  if (!runnable(state, k)) return;
  alignas(64) const std::array<std::array<double, kIn>, 4> in = {random_block<kIn>(seed), random_block<kIn>(seed + 1),
                                                                 random_block<kIn>(seed + 2), random_block<kIn>(seed + 3)};
  alignas(64) std::array<std::array<double, kOut>, 4> out{};
  const double* const ip[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  double* const op[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
  for (auto _ : state) {
    transform(*k, ip, op);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_blocks(state, 4);
}

void BM_Mdct512Forward(benchmark::State& state, const TransformKernels* k) {
  one_block<512, 256>(state, k, 1, ac3::dsp_detail::mdct512_fft_path);
}

// The analysis window fused into the forward transform, as the encoders call it.
void BM_Mdct512Analysis(benchmark::State& state, const TransformKernels* k) {
  one_block<512, 256>(state, k, 1, ac3::dsp_detail::mdct512_analysis_path);
}

void BM_Mdct256PairForward(benchmark::State& state, const TransformKernels* k) {
  if (!runnable(state, k)) return;
  const auto in = random_block<512>(2);
  std::array<double, 128> first{}, second{};
  for (auto _ : state) {
    ac3::dsp_detail::mdct256_first_fft_path(*k, in.data(), first.data());
    ac3::dsp_detail::mdct256_second_fft_path(*k, in.data() + 256, second.data());
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(second.data());
    benchmark::ClobberMemory();
  }
  count_blocks(state, 1);
}

void BM_Imdct512Windowed(benchmark::State& state, const TransformKernels* k) {
  one_block<256, 512>(state, k, 3, ac3::dsp_detail::imdct512_fft_path);
}

void BM_Imdct256PairWindowed(benchmark::State& state, const TransformKernels* k) {
  if (!runnable(state, k)) return;
  const auto in = random_block<256>(4);
  std::array<double, 512> out{};
  for (auto _ : state) {
    ac3::dsp_detail::imdct256_pair_with(*k, in.data(), out.data(), true);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_blocks(state, 1);
}

void BM_Mdct512ForwardBatch4(benchmark::State& state, const TransformKernels* k) {
  four_blocks<512, 256>(state, k, 5, ac3::dsp_detail::mdct512_batch4_with);
}

void BM_Mdct512AnalysisBatch4(benchmark::State& state, const TransformKernels* k) {
  four_blocks<512, 256>(state, k, 5, ac3::dsp_detail::mdct512_analysis_batch4_with);
}

void BM_Imdct512WindowedBatch4(benchmark::State& state, const TransformKernels* k) {
  four_blocks<256, 512>(state, k, 9, ac3::dsp_detail::imdct512_batch4_with);
}

// With --benchmark_repetitions, the minimum is the figure least disturbed by
// other work on the machine.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#ifdef KESTRUNE_HAVE_AVX2
#define KESTRUNE_BENCH_TIERS(fn)                                                                        \
  BENCHMARK_CAPTURE(fn, portable, &ac3::dsp_detail::kPortableTransformKernels)->ComputeStatistics("min", minimum); \
  BENCHMARK_CAPTURE(fn, avx2, &ac3::dsp_detail::kAvx2TransformKernels)->ComputeStatistics("min", minimum)
#else
#define KESTRUNE_BENCH_TIERS(fn) \
  BENCHMARK_CAPTURE(fn, portable, &ac3::dsp_detail::kPortableTransformKernels)->ComputeStatistics("min", minimum)
#endif

KESTRUNE_BENCH_TIERS(BM_AnalysisWindow);
KESTRUNE_BENCH_TIERS(BM_Mdct512Forward);
KESTRUNE_BENCH_TIERS(BM_Mdct512Analysis);
KESTRUNE_BENCH_TIERS(BM_Mdct256PairForward);
KESTRUNE_BENCH_TIERS(BM_Imdct512Windowed);
KESTRUNE_BENCH_TIERS(BM_Imdct256PairWindowed);
KESTRUNE_BENCH_TIERS(BM_Mdct512ForwardBatch4);
KESTRUNE_BENCH_TIERS(BM_Mdct512AnalysisBatch4);
KESTRUNE_BENCH_TIERS(BM_Imdct512WindowedBatch4);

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

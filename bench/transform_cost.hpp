// The cost of a frame's own transforms, measured in the same run as the codec
// so that a frame's time can be stated as a multiple of it: on a busy machine
// both slow down together and the ratio holds where real-time factors drift.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "foundations/dsp/transform_fused_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace kestrune_bench {

// Seconds of processor time this thread has used: time spent waiting while
// other processes run is not counted, so both sides of a ratio see only
// their own work.
inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The fastest of `repetitions` timings of `frames` calls of f, per call, in
// seconds: the minimum is the measure least disturbed by other work.
template <typename F>
double min_seconds_per_call(F&& f, int frames = 16, int repetitions = 41) {
  double best = 1e30;
  for (int r = 0; r < repetitions; ++r) {
    const double t0 = thread_seconds();
    for (int i = 0; i < frames; ++i) f();
    best = std::min(best, (thread_seconds() - t0) / frames);
  }
  return best;
}

inline std::array<double, 512> test_block(std::uint32_t seed) {
  std::array<double, 512> x{};
  for (double& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  }
  return x;
}

// A decoder frame's inverse transforms for `channels` channels of six long
// blocks, called as the decoder calls them: four channels at a time through
// the batch, the rest one by one (windowing included).
inline double inverse_transforms_seconds(int channels) {
  std::vector<std::array<double, 256>> in(static_cast<std::size_t>(channels));
  std::vector<std::array<double, 512>> out(static_cast<std::size_t>(channels));
  for (int ch = 0; ch < channels; ++ch) {
    const auto x = test_block(static_cast<std::uint32_t>(ch + 1));
    std::copy_n(x.begin(), 256, in[static_cast<std::size_t>(ch)].begin());
  }
  return min_seconds_per_call([&] {
    for (int b = 0; b < 6; ++b) {
      int ch = 0;
      for (; ch + 4 <= channels; ch += 4) {
        ac3::imdct512_windowed_batch4(in[ch], in[ch + 1], in[ch + 2], in[ch + 3], out[ch], out[ch + 1], out[ch + 2],
                                      out[ch + 3]);
      }
      for (; ch < channels; ++ch) ac3::imdct512_windowed(in[ch], out[ch], true);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  });
}

// An encoder frame's forward transforms for `channels` channels of six long
// blocks, as the encoder calls them: per channel one windowing batch of four
// blocks and two single blocks.
inline double forward_transforms_seconds(int channels) {
  std::array<std::array<double, 512>, 6> in{};
  for (int b = 0; b < 6; ++b) in[static_cast<std::size_t>(b)] = test_block(static_cast<std::uint32_t>(b + 1));
  std::array<std::array<double, 256>, 6> out{};
  return min_seconds_per_call([&] {
    for (int ch = 0; ch < channels; ++ch) {
      ac3::mdct512_analysis_batch4(in[0], in[1], in[2], in[3], out[0], out[1], out[2], out[3]);
      ac3::mdct512_analysis(in[4], out[4]);
      ac3::mdct512_analysis(in[5], out[5]);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  });
}

// Times the benchmark loop's processor seconds per iteration.
class LoopClock {
 public:
  LoopClock() : start_(thread_seconds()) {}
  double seconds_per(benchmark::State& state) const {
    const double total = thread_seconds() - start_;
    return state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0.0;
  }

 private:
  double start_;
};

// Counters of a codec benchmark: real-time factor, the transforms' time per
// frame and the frame's time as a multiple of it.
inline void report(benchmark::State& state, const LoopClock& clock, const char* realtime_name,
                   double transform_seconds) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters[realtime_name] = benchmark::Counter(iterations * 1536.0 / 48000.0, benchmark::Counter::kIsRate);
  state.counters["transforms_us"] = transform_seconds * 1e6;
  state.counters["x_transforms"] = clock.seconds_per(state) / transform_seconds;
}

// Minimum and maximum over repetitions (run with --benchmark_repetitions=N),
// each column on its own: the "min" row holds the least frame time and the
// least transform time, the "max" row the best real-time factor. The least
// frame time over the least transform time is the ratio least disturbed by
// other work; a single repetition's x_transforms mixes two moments.
inline void add_extremes(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace kestrune_bench

// The frame loop the encoder benchmarks share: cycle through a few distinct
// input frames, encode one per iteration, and report the real-time factor
// and the ratio to the frame's own forward transforms (transform_cost.hpp).
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/transform_cost.hpp"

namespace kestrune_bench {

inline constexpr int kInputFrames = 32;  // distinct input frames, cycled

// Music-like input: a few partials per channel, a little noise, and a
// click now and then so that block switching runs too.
inline std::vector<std::vector<float>> music_input(int channels) {
  std::vector<std::vector<float>> pcm(static_cast<std::size_t>(channels));
  std::uint32_t seed = 12345;
  for (int ch = 0; ch < channels; ++ch) {
    auto& x = pcm[static_cast<std::size_t>(ch)];
    x.resize(static_cast<std::size_t>(kInputFrames) * 1536);
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double t = static_cast<double>(n) / 48000.0;
      double v = 0.0;
      for (int k = 1; k <= 4; ++k) v += 0.1 / k * std::sin(6.283185307179586 * (220.0 + 55.0 * ch) * k * t);
      seed = seed * 1664525u + 1013904223u;
      v += 0.01 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
      if (n % 12288 == 7000) v += 0.7;
      x[n] = static_cast<float>(v);
    }
  }
  return pcm;
}

// Encodes one 1536-sample frame of `pcm` (kInputFrames frames per channel)
// per iteration through `encode(spans)`, which returns the coder's
// expected byte vector.
template <class Encode>
void encode_frames(benchmark::State& state, const std::vector<std::vector<float>>& pcm, Encode&& encode) {
  const double transforms = forward_transforms_seconds(static_cast<int>(pcm.size()));
  std::vector<std::span<const float>> spans(pcm.size());
  std::int64_t frames = 0;
  const LoopClock clock;
  for (auto _ : state) {
    const std::size_t offset = static_cast<std::size_t>(frames % kInputFrames) * 1536;
    for (std::size_t ch = 0; ch < pcm.size(); ++ch) spans[ch] = std::span<const float>(pcm[ch]).subspan(offset, 1536);
    auto frame = encode(std::span<const std::span<const float>>(spans));
    if (!frame) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(frame->data());
    ++frames;
  }
  report(state, clock, "rt_factor", transforms);
}

}  // namespace kestrune_bench

// Encoding speed of the E-AC-3 substream encoder on one thread at 48 kHz,
// as a real-time factor: seconds of audio encoded per second ("rt_factor"),
// and a frame's time as a multiple of its forward transforms' measured in
// the same run ("x_transforms"). Run with --benchmark_repetitions=N and read
// the "max" row's real-time factor (transform_cost.hpp).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/transform_cost.hpp"
#include "kestrune/eac3/encoder.hpp"

namespace {

constexpr int kFrames = 32;  // distinct input frames, cycled

// Music-like input: a few partials per channel, a little noise, and a
// click now and then so that block switching runs too.
std::vector<std::vector<float>> make_input(int channels) {
  std::vector<std::vector<float>> pcm(static_cast<std::size_t>(channels));
  std::uint32_t seed = 12345;
  for (int ch = 0; ch < channels; ++ch) {
    auto& x = pcm[static_cast<std::size_t>(ch)];
    x.resize(static_cast<std::size_t>(kFrames) * 1536);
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

void encode(benchmark::State& state, const ac3::eac3::FrameConfig& config) {
  ac3::eac3::FrameEncoder encoder(config);
  const double transforms = kestrune_bench::forward_transforms_seconds(encoder.channel_count());
  const auto pcm = make_input(encoder.channel_count());
  std::vector<std::span<const float>> spans(pcm.size());
  std::int64_t frames = 0;
  const kestrune_bench::LoopClock clock;
  for (auto _ : state) {
    const std::size_t offset = static_cast<std::size_t>(frames % kFrames) * 1536;
    for (std::size_t ch = 0; ch < pcm.size(); ++ch) spans[ch] = std::span<const float>(pcm[ch]).subspan(offset, 1536);
    auto frame = encoder.encode_frame(spans, {});
    if (!frame) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(frame->data());
    ++frames;
  }
  kestrune_bench::report(state, clock, "rt_factor", transforms);
}

ac3::eac3::FrameConfig five_one() {
  ac3::eac3::FrameConfig config;
  config.acmod = ac3::Acmod::k3_2;
  config.lfe = true;
  config.bitrate_kbps = 384;
  return config;
}

void BM_Eac3Encode_2_0_192(benchmark::State& state) {
  ac3::eac3::FrameConfig config;
  config.bitrate_kbps = 192;
  encode(state, config);
}
BENCHMARK(BM_Eac3Encode_2_0_192)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Eac3Encode_3_2_lfe_384(benchmark::State& state) { encode(state, five_one()); }
BENCHMARK(BM_Eac3Encode_3_2_lfe_384)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Eac3Encode_3_2_lfe_vbr(benchmark::State& state) {
  ac3::eac3::FrameConfig config = five_one();
  config.vbr = ac3::eac3::VbrConfig{};
  config.vbr->average = ac3::eac3::VbrAverage{384, 32};
  config.vbr->max_kbps = 640;
  encode(state, config);
}
BENCHMARK(BM_Eac3Encode_3_2_lfe_vbr)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

}  // namespace

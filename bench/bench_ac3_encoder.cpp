// Encoding speed of the AC-3 frame encoder on one thread, as a real-time
// factor: seconds of audio encoded per second ("rt_factor"), and a frame's
// time as a multiple of its forward transforms' (windows included) measured
// in the same run ("x_transforms"). Run with --benchmark_repetitions=N and
// read the "min" row's time over its transforms_us, and the "max" row's
// real-time factor (transform_cost.hpp).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/encode_loop.hpp"
#include "kestrune/ac3/encoder.hpp"

namespace {

void encode(benchmark::State& state, const ac3::EncoderConfig& config) {
  ac3::FrameEncoder encoder(config);
  kestrune_bench::encode_frames(state, kestrune_bench::music_input(encoder.channel_count()),
                                [&](std::span<const std::span<const float>> spans) { return encoder.encode_frame(spans); });
}

void BM_Ac3Encode_2_0_192(benchmark::State& state) {
  ac3::EncoderConfig config;
  config.bitrate_kbps = 192;
  encode(state, config);
}
BENCHMARK(BM_Ac3Encode_2_0_192)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Ac3Encode_3_2_lfe_448(benchmark::State& state) {
  ac3::EncoderConfig config;
  config.acmod = ac3::Acmod::k3_2;
  config.lfe = true;
  config.bitrate_kbps = 448;
  encode(state, config);
}
BENCHMARK(BM_Ac3Encode_3_2_lfe_448)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

// With heavy compression: a compr word per frame from the peak over every
// channel and downmix.
void BM_Ac3Encode_3_2_lfe_448_heavy(benchmark::State& state) {
  ac3::EncoderConfig config;
  config.acmod = ac3::Acmod::k3_2;
  config.lfe = true;
  config.bitrate_kbps = 448;
  config.heavy = ac3::meta::HeavyConfig{-20.0, -0.5, 20.0};
  encode(state, config);
}
BENCHMARK(BM_Ac3Encode_3_2_lfe_448_heavy)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

}  // namespace

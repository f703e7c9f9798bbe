// Encoding speed of the E-AC-3 substream encoder with its coding tools, on
// one thread, as a real-time factor: seconds of 48 kHz audio encoded per
// second ("rt_factor"), and a frame's time as a multiple of its forward
// transforms' measured in the same run ("x_transforms"). Run with
// --benchmark_repetitions=N: the "min" row holds the fastest repetition's
// time and ratio, the "max" row its real-time factor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ac3_signals.hpp"
#include "bench/encode_loop.hpp"
#include "kestrune/eac3.hpp"

namespace {

void encode(benchmark::State& state, const ac3::eac3::FrameConfig& config, ac3::test::Signal signal) {
  ac3::eac3::FrameEncoder encoder(config);
  std::vector<std::vector<float>> pcm;
  for (int ch = 0; ch < encoder.channel_count(); ++ch) {
    pcm.push_back(ac3::test::signal_samples(signal, ch, 0, kestrune_bench::kInputFrames * 1536));
  }
  kestrune_bench::encode_frames(state, pcm,
                                [&](std::span<const std::span<const float>> spans) { return encoder.encode_frame(spans, {}); });
}

ac3::eac3::FrameConfig surround_384() {
  ac3::eac3::FrameConfig c;
  c.acmod = ac3::Acmod::k3_2;
  c.lfe = true;
  c.bitrate_kbps = 384;
  c.auto_tools = true;
  return c;
}

void BM_Eac3Encode_3_2_lfe_384_auto_chord(benchmark::State& state) {
  encode(state, surround_384(), ac3::test::Signal::kChordWithClick);
}
BENCHMARK(BM_Eac3Encode_3_2_lfe_384_auto_chord)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Eac3Encode_3_2_lfe_384_auto_prenoise_chord(benchmark::State& state) {
  ac3::eac3::FrameConfig c = surround_384();
  c.transient_prenoise = true;
  encode(state, c, ac3::test::Signal::kChordWithClick);
}
BENCHMARK(BM_Eac3Encode_3_2_lfe_384_auto_prenoise_chord)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Eac3Encode_3_2_lfe_384_auto_sweep(benchmark::State& state) {
  encode(state, surround_384(), ac3::test::Signal::kSweep);
}
BENCHMARK(BM_Eac3Encode_3_2_lfe_384_auto_sweep)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Eac3Encode_3_2_lfe_384_auto_noise(benchmark::State& state) {
  encode(state, surround_384(), ac3::test::Signal::kNoise);
}
BENCHMARK(BM_Eac3Encode_3_2_lfe_384_auto_noise)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Eac3Encode_3_2_lfe_384_plain_noise(benchmark::State& state) {
  ac3::eac3::FrameConfig c = surround_384();
  c.auto_tools = false;
  encode(state, c, ac3::test::Signal::kNoise);
}
BENCHMARK(BM_Eac3Encode_3_2_lfe_384_plain_noise)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

}  // namespace

// The cost of frames whose coding leaves holes, at the lowest rates, beside
// the same material at a rate where it leaves none. The material is a 5.1
// (or 2/0) mix with a plucked bass decaying in the centre (in the left
// channel of 2/0), quiet music in the other channels and LFE bursts: at low
// rates the bass's decaying tail and the LFE lose their mantissas and the
// encoders mend those blocks.
//
// Each iteration codes the whole material with a new encoder, timing every
// frame on this thread's processor clock; a frame's cost is its fastest
// over the iterations. The counters are per frame, against the mean frame
// of the same material at the reference rate, measured the same way:
// "mean_x" the mean frame, "worst_x" the slowest. Run with
// --benchmark_filter to pick a codec or layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "bench/transform_cost.hpp"
#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder.hpp"

namespace {

constexpr int kFrames = 48;
constexpr int kFrameSamples = 1536;
constexpr double kTwoPi = 6.283185307179586;

using Pcm = std::vector<std::vector<float>>;

// `channels` rows in A/52 order (L, C, R, Ls, Rs, LFE for 5.1; L, R for
// 2/0); `bass` is the row that carries the plucked bass, `lfe` the LFE's
// row or -1.
Pcm material(int channels, int bass, int lfe) {
  Pcm pcm(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(kFrames) * kFrameSamples));
  std::uint32_t seed = 2024;
  for (int ch = 0; ch < channels; ++ch) {
    auto& x = pcm[static_cast<std::size_t>(ch)];
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double t = static_cast<double>(n) / 48000.0;
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
      double v = 0.0;
      if (ch == lfe) {
        // 45 Hz bursts of 120 ms every 0.5 s.
        const double phase = std::fmod(t, 0.5);
        if (phase < 0.12) v = 0.3 * std::sin(kTwoPi * 45.0 * t) * std::sin(kTwoPi * phase / 0.24);
      } else {
        // Quiet music: a few partials and a little noise.
        for (int k = 1; k <= 3; ++k) v += 0.01 / k * std::sin(kTwoPi * (330.0 + 70.0 * ch) * k * t);
        v += 0.004 * noise;
        if (ch == bass) {
          // A plucked bass every 0.37 s: -10 dBFS decaying by 60 dB over 0.3 s.
          const double since = std::fmod(t, 0.37);
          const double level = 0.316 * std::pow(10.0, -3.0 * since / 0.3);
          v += level * (std::sin(kTwoPi * 55.0 * t) + 0.5 * std::sin(kTwoPi * 110.0 * t) +
                        0.25 * std::sin(kTwoPi * 165.0 * t));
        }
      }
      x[n] = static_cast<float>(v);
    }
  }
  return pcm;
}

// Each frame's fastest coding over `passes` passes through the material,
// each with an encoder made by `make`.
template <class Make>
std::vector<double> frame_costs(const Pcm& pcm, Make&& make, int passes, benchmark::State* state = nullptr) {
  std::vector<double> best(static_cast<std::size_t>(kFrames), 1e30);
  std::vector<std::span<const float>> spans(pcm.size());
  const auto pass = [&] {
    auto encode = make();
    for (int f = 0; f < kFrames; ++f) {
      for (std::size_t ch = 0; ch < pcm.size(); ++ch) {
        spans[ch] = std::span<const float>(pcm[ch]).subspan(static_cast<std::size_t>(f) * kFrameSamples, kFrameSamples);
      }
      const double t0 = kestrune_bench::thread_seconds();
      const bool ok = encode(std::span<const std::span<const float>>(spans));
      const double t = kestrune_bench::thread_seconds() - t0;
      if (!ok) return false;
      best[static_cast<std::size_t>(f)] = std::min(best[static_cast<std::size_t>(f)], t);
    }
    return true;
  };
  if (state != nullptr) {
    for (auto _ : *state) {
      if (!pass()) {
        state->SkipWithError("encode failed");
        break;
      }
    }
  } else {
    for (int p = 0; p < passes; ++p) pass();
  }
  return best;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

void report(benchmark::State& state, const std::vector<double>& low, const std::vector<double>& reference) {
  const double ref = mean(reference);
  state.counters["mean_x"] = mean(low) / ref;
  state.counters["worst_x"] = *std::max_element(low.begin(), low.end()) / ref;
  state.counters["frame_ms"] = 1e3 * mean(low);
  state.counters["worst_ms"] = 1e3 * *std::max_element(low.begin(), low.end());
}

// E-AC-3, six blocks: range(0) kbit/s, range(1) layout (0: 3/2 + LFE, 1:
// 2/0), range(2) tools per frame; the reference rate is 384 (5.1) or 192.
void BM_Eac3HoleFrames(benchmark::State& state) {
  const bool five_one = state.range(1) == 0;
  ac3::eac3::FrameConfig config;
  if (five_one) {
    config.acmod = ac3::Acmod::k3_2;
    config.lfe = true;
  }
  config.auto_tools = state.range(2) != 0;
  const Pcm pcm = five_one ? material(6, 1, 5) : material(2, 0, -1);
  const auto make_at = [&](std::uint32_t kbps) {
    return [&config, kbps] {
      ac3::eac3::FrameConfig c = config;
      c.bitrate_kbps = kbps;
      return [encoder = ac3::eac3::FrameEncoder(c)](std::span<const std::span<const float>> spans) mutable {
        return encoder.encode_frame(spans, {}).has_value();
      };
    };
  };
  const auto low = frame_costs(pcm, make_at(static_cast<std::uint32_t>(state.range(0))), 0, &state);
  const auto reference = frame_costs(pcm, make_at(five_one ? 384 : 192), 3);
  report(state, low, reference);
}
BENCHMARK(BM_Eac3HoleFrames)
    ->ArgsProduct({{24, 32, 48, 64, 96}, {0, 1}, {0, 1}})
    ->ArgNames({"kbps", "stereo", "auto_tools"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// AC-3 3/2 + LFE at range(0) kbit/s; the reference rate is 448.
void BM_Ac3HoleFrames(benchmark::State& state) {
  ac3::EncoderConfig config;
  config.acmod = ac3::Acmod::k3_2;
  config.lfe = true;
  const Pcm pcm = material(6, 1, 5);
  const auto make_at = [&](std::uint32_t kbps) {
    return [&config, kbps] {
      ac3::EncoderConfig c = config;
      c.bitrate_kbps = kbps;
      return [encoder = ac3::FrameEncoder(c)](std::span<const std::span<const float>> spans) mutable {
        return encoder.encode_frame(spans).has_value();
      };
    };
  };
  const auto low = frame_costs(pcm, make_at(static_cast<std::uint32_t>(state.range(0))), 0, &state);
  const auto reference = frame_costs(pcm, make_at(448), 3);
  report(state, low, reference);
}
BENCHMARK(BM_Ac3HoleFrames)->ArgsProduct({{48, 64, 80, 96}})->ArgNames({"kbps"})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

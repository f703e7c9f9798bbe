// Encoding speed of the E-AC-3 substream encoder on one thread at 48 kHz,
// as a real-time factor: seconds of audio encoded per second ("rt_factor"),
// and a frame's time as a multiple of its forward transforms' measured in
// the same run ("x_transforms"). Run with --benchmark_repetitions=N and read
// the "max" row's real-time factor (transform_cost.hpp).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "bench/encode_loop.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
#include "kestrune/plan/layouts.hpp"

namespace {

void encode(benchmark::State& state, const ac3::eac3::FrameConfig& config) {
  ac3::eac3::FrameEncoder encoder(config);
  kestrune_bench::encode_frames(state, kestrune_bench::music_input(encoder.channel_count()),
                                [&](std::span<const std::span<const float>> spans) { return encoder.encode_frame(spans, {}); });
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

// 7.1 as an access unit: the 3/2 + LFE independent substream at 384 kbit/s
// and the dependent at 192, with or without heavy compression, whose guard
// measures every channel of the programme and its downmixes.
void encode_7_1(benchmark::State& state, bool heavy) {
  const ac3::eac3::chanmap::ChannelPlan plan = ac3::plan::channel_plan_for(ac3::plan::LayoutId::k71);
  ac3::eac3::AccessUnitConfig config;
  config.independent = five_one();
  if (heavy) config.independent.heavy = ac3::meta::HeavyConfig{};
  for (const std::uint16_t chanmap : plan.dependents) {
    const auto coding = ac3::eac3::chanmap::acmod_for_chanmap(chanmap);
    ac3::eac3::FrameConfig dependent;
    dependent.bitrate_kbps = 192;
    dependent.acmod = coding->first;
    dependent.lfe = coding->second;
    dependent.chanmap = chanmap;
    config.dependents.push_back(dependent);
  }
  ac3::eac3::AccessUnitEncoder encoder(config);
  kestrune_bench::encode_frames(
      state, kestrune_bench::music_input(encoder.channel_count()),
      [&](std::span<const std::span<const float>> spans) -> std::expected<std::vector<std::uint8_t>, ac3::FrameError> {
        auto unit = encoder.encode_access_unit(spans, {});
        if (!unit) return std::unexpected(unit.error());
        return std::move(unit->bytes);
      });
}

void BM_Eac3AccessUnit_7_1(benchmark::State& state) { encode_7_1(state, false); }
BENCHMARK(BM_Eac3AccessUnit_7_1)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

void BM_Eac3AccessUnit_7_1_heavy(benchmark::State& state) { encode_7_1(state, true); }
BENCHMARK(BM_Eac3AccessUnit_7_1_heavy)->Unit(benchmark::kMicrosecond)->Apply(kestrune_bench::add_extremes);

}  // namespace

// AC-3 decoding speed as a real-time factor: seconds of 48 kHz audio decoded
// per second of CPU on one thread ("x_realtime"), and a frame's time as a
// multiple of its inverse transforms' measured in the same run
// ("x_transforms"; the goal for 3/2+LFE is at most 3). Run with
// --benchmark_repetitions=N and read the "min" row's time over its
// transforms_us, and the "max" row's real-time factor (transform_cost.hpp).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/transform_cost.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "ac3_test_frames.hpp"

namespace {

using ac3::test::Ac3FrameSpec;

// Eight frames of pseudo-random mantissas at the largest SNR offset that fits,
// exponents sent in blocks 0 and 3, some short blocks.
std::vector<ac3::test::Ac3TestFrame> frames(unsigned acmod, bool lfe, unsigned frmsizecod, bool coupling) {
  std::vector<ac3::test::Ac3TestFrame> out;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    Ac3FrameSpec spec;
    spec.acmod = acmod;
    spec.lfe = lfe;
    spec.frmsizecod = frmsizecod;
    spec.chbwcod = 36;
    spec.exponent = 6 + seed % 4;
    spec.mantissa_seed = seed;
    spec.blocks[3].new_exponents = true;
    spec.blocks[seed % 6].blksw = {true, false, true, false, false};
    if (coupling) {
      spec.coupling_block = 0;
      spec.cplbegf = 9;
      spec.cplendf = 15;
      spec.cplcomant = 7;
    }
    out.push_back(ac3::test::build_filled_ac3_frame(spec));
  }
  return out;
}

void decode_stream(benchmark::State& state, const std::vector<ac3::test::Ac3TestFrame>& stream, int channels) {
  const double transforms = kestrune_bench::inverse_transforms_seconds(channels);
  ac3::FrameDecoder decoder;
  std::vector<std::vector<float>> pcm(6, std::vector<float>(1536));
  std::vector<std::span<float>> out(pcm.begin(), pcm.end());
  std::size_t i = 0;
  const kestrune_bench::LoopClock clock;
  for (auto _ : state) {
    auto decoded = decoder.decode_frame_into(stream[i].span(), out);
    benchmark::DoNotOptimize(decoded);
    if (!decoded) state.SkipWithError("frame failed to decode");
    i = (i + 1) % stream.size();
  }
  kestrune_bench::report(state, clock, "x_realtime", transforms);
}

void BM_Ac3Decode_2_0_192k(benchmark::State& state) {
  static const auto stream = frames(2, false, 20, false);
  decode_stream(state, stream, 2);
}

void BM_Ac3Decode_3_2_LFE_448k(benchmark::State& state) {
  static const auto stream = frames(7, true, 30, true);
  decode_stream(state, stream, 6);
}

void BM_Ac3Decode_3_2_LFE_448k_Vectors(benchmark::State& state) {
  static const auto stream = frames(7, true, 30, true);
  const double transforms = kestrune_bench::inverse_transforms_seconds(6);
  ac3::FrameDecoder decoder;
  std::size_t i = 0;
  const kestrune_bench::LoopClock clock;
  for (auto _ : state) {
    auto decoded = decoder.decode_frame(stream[i].span());
    benchmark::DoNotOptimize(decoded);
    i = (i + 1) % stream.size();
  }
  kestrune_bench::report(state, clock, "x_realtime", transforms);
}

}  // namespace

BENCHMARK(BM_Ac3Decode_2_0_192k)->Apply(kestrune_bench::add_extremes);
BENCHMARK(BM_Ac3Decode_3_2_LFE_448k)->Apply(kestrune_bench::add_extremes);
BENCHMARK(BM_Ac3Decode_3_2_LFE_448k_Vectors)->Apply(kestrune_bench::add_extremes);

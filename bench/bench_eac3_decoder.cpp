// E-AC-3 decoding speed as a real-time factor: seconds of 48 kHz audio
// decoded per second of CPU on one thread ("x_realtime"), and a frame's time
// as a multiple of its inverse transforms' measured in the same run
// ("x_transforms"). The E-AC-3 encoder codes noise at 2/0 192 kbit/s and
// 3/2+LFE 384 kbit/s, without tools and (3/2+LFE) with coupling and
// spectral extension; the test-side writer crafts 3/2+LFE frames of its
// own without tools and with both.
// Run with --benchmark_repetitions=N for min/max rows.
#include <benchmark/benchmark.h>

#include <vector>

#include "ac3_signals.hpp"
#include "bench/transform_cost.hpp"
#include "eac3_test_frames.hpp"
#include "kestrune/ac3/eac3_decoder.hpp"
#include "kestrune/eac3/encoder.hpp"

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

// Sixteen encoder syncframes of noise, with coupling and spectral extension
// when `tools` is set.
Frames encoded(ac3::Acmod acmod, bool lfe, std::uint32_t kbps, bool tools = false) {
  ac3::eac3::FrameConfig config;
  config.acmod = acmod;
  config.lfe = lfe;
  config.bitrate_kbps = kbps;
  config.coupling = tools;
  config.spx = tools;
  ac3::eac3::FrameEncoder encoder(config);
  Frames out;
  for (int f = 0; f < 16; ++f) {
    ac3::test::PcmFrame pcm(ac3::test::Signal::kNoise, encoder.channel_count(), f);
    auto bytes = encoder.encode_frame(pcm.view(), ac3::eac3::FrameMetadata{}, {});
    if (bytes) out.push_back(std::move(*bytes));
  }
  return out;
}

// Eight crafted 3/2+LFE syncframes at 384 kbit/s (768 words): with
// coupling and spectral extension, or without tools at the bandwidth and
// exponents of the AC-3 decoder's benchmark frames.
Frames crafted(bool tools) {
  Frames out;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    ac3::test::Eac3FrameSpec s;
    s.acmod = 7;
    s.lfe = true;
    s.frame_words = 768;
    s.mantissa_seed = seed;
    if (tools) {
      s.exponent = 14;
      s.cplinu.fill(true);
      s.cplbegf = 5;
      s.spx = ac3::test::Eac3FrameSpec::Spx{};
      s.spx->begf = 5;
      s.spx->endf = 5;
    } else {
      s.exponent = 9;
      s.chbwcod = 36;
      s.frmcsnroffst = 10;
    }
    out.push_back(ac3::test::write_eac3_frame(s).bytes);
  }
  return out;
}

void decode_stream(benchmark::State& state, const Frames& stream, int channels) {
  if (stream.empty()) {
    state.SkipWithError("no frames");
    return;
  }
  const double transforms = kestrune_bench::inverse_transforms_seconds(channels);
  ac3::Eac3Decoder decoder;
  std::size_t i = 0;
  const kestrune_bench::LoopClock clock;
  for (auto _ : state) {
    const auto& bytes = stream[i];
    auto decoded = decoder.decode_substream({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    benchmark::DoNotOptimize(decoded);
    if (!decoded) state.SkipWithError("frame failed to decode");
    i = (i + 1) % stream.size();
  }
  kestrune_bench::report(state, clock, "x_realtime", transforms);
}

void BM_Eac3Decode_2_0_192k(benchmark::State& state) {
  static const auto stream = encoded(ac3::Acmod::k2_0, false, 192);
  decode_stream(state, stream, 2);
}

void BM_Eac3Decode_3_2_LFE_384k(benchmark::State& state) {
  static const auto stream = encoded(ac3::Acmod::k3_2, true, 384);
  decode_stream(state, stream, 6);
}

void BM_Eac3Decode_3_2_LFE_384k_EncoderCouplingSpx(benchmark::State& state) {
  static const auto stream = encoded(ac3::Acmod::k3_2, true, 384, true);
  decode_stream(state, stream, 6);
}

void BM_Eac3Decode_3_2_LFE_384k_Crafted(benchmark::State& state) {
  static const auto stream = crafted(false);
  decode_stream(state, stream, 6);
}

void BM_Eac3Decode_3_2_LFE_384k_CouplingSpx(benchmark::State& state) {
  static const auto stream = crafted(true);
  decode_stream(state, stream, 6);
}

}  // namespace

BENCHMARK(BM_Eac3Decode_2_0_192k);
BENCHMARK(BM_Eac3Decode_3_2_LFE_384k);
BENCHMARK(BM_Eac3Decode_3_2_LFE_384k_EncoderCouplingSpx);
BENCHMARK(BM_Eac3Decode_3_2_LFE_384k_Crafted);
BENCHMARK(BM_Eac3Decode_3_2_LFE_384k_CouplingSpx);

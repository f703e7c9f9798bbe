// Stream scanning speed: one hour of 5.1 at 48 kHz coded by the library's
// encoders, scanned in one call. Throughput is reported in bytes per second
// of the stream, over wall-clock time.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestrune/ac3/encoder.hpp"
#include "kestrune/eac3/encoder.hpp"
#include "kestrune/io.hpp"
#include "ac3_signals.hpp"

namespace {

constexpr std::size_t kFramesPerHour = 3600 * 48000 / 1536;  // 112500

// An hour of syncframes: the given frames over and over.
std::vector<std::uint8_t> repeat_for_an_hour(const std::vector<std::vector<std::uint8_t>>& frames) {
  std::vector<std::uint8_t> out;
  if (frames.empty()) return out;
  out.reserve(frames.front().size() * kFramesPerHour);
  for (std::size_t i = 0; i < kFramesPerHour; ++i) {
    const auto& f = frames[i % frames.size()];
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// An hour of E-AC-3 5.1 at 384 kbit/s from the E-AC-3 encoder: 64 frames
// coded from PCM, repeated, with informational and mixing metadata and an
// object complexity index in every bsi, so the scanner walks all of it.
const std::vector<std::uint8_t>& eac3_hour() {
  static const std::vector<std::uint8_t> stream = [] {
    ac3::eac3::FrameConfig config;
    config.bitrate_kbps = 384;
    config.acmod = ac3::Acmod::k3_2;
    config.lfe = true;
    config.bsi = ac3::meta::BsiInfo{};
    ac3::meta::MixMetadata mix;
    mix.ltrtsurmixlev = 4;
    mix.lorosurmixlev = 4;
    mix.lfemixlevcod = 10;
    mix.extpgmscl = 20;
    mix.mixdef = 2;
    config.mix_metadata = mix;
    config.oba_complexity_index = 4;
    ac3::eac3::FrameEncoder encoder(config);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 64; ++i) {
      const ac3::test::PcmFrame pcm(ac3::test::Signal::kChordWithClick, 6, i);
      auto frame = encoder.encode_frame(pcm.view(), {});
      if (frame) frames.push_back(std::move(*frame));
    }
    return repeat_for_an_hour(frames);
  }();
  return stream;
}

// An hour of AC-3 5.1 at 384 kbit/s from the library's encoder: 64 encoded
// frames repeated.
const std::vector<std::uint8_t>& ac3_hour() {
  static const std::vector<std::uint8_t> stream = [] {
    ac3::EncoderConfig config;
    config.bitrate_kbps = 384;
    config.acmod = ac3::Acmod::k3_2;
    config.lfe = true;
    ac3::FrameEncoder encoder(config);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 64; ++i) {
      const ac3::test::PcmFrame pcm(ac3::test::Signal::kChordWithClick, 6, i);
      auto frame = encoder.encode_frame(pcm.view());
      if (frame) frames.push_back(std::move(*frame));
    }
    return repeat_for_an_hour(frames);
  }();
  return stream;
}

void scan_stream(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
  for (auto _ : state) {
    auto scanned = ac3::io::scan(stream);
    if (!scanned || scanned->access_units.size() != kFramesPerHour) {
      state.SkipWithError("the stream did not scan");
      break;
    }
    benchmark::DoNotOptimize(scanned);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}

void BM_ScanEac3_5_1_OneHour(benchmark::State& state) { scan_stream(state, eac3_hour()); }
void BM_ScanAc3_5_1_OneHour(benchmark::State& state) { scan_stream(state, ac3_hour()); }

BENCHMARK(BM_ScanEac3_5_1_OneHour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanAc3_5_1_OneHour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

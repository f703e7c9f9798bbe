// Quality report of the AC-3 encoder: encodes test signals, decodes them
// again and prints, per signal and configuration, the round-trip SNR and the
// noise-to-mask ratio of the coding noise against the perceptual model's
// masking threshold.
//
//   ac3_quality_report [seconds]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/decoder.hpp"
#include "kestrune/quality.hpp"
#include "quality_measure.hpp"

namespace {

using namespace quality_report;

Figures measure(const ac3::EncoderConfig& config, const Generator& gen, int frames) {
  ac3::FrameEncoder encoder(config);
  ac3::FrameDecoder decoder;
  const int channels = encoder.channel_count();
  const int nfchans = ac3::fullbw_channel_count(config.acmod);
  std::vector<std::vector<float>> in(static_cast<std::size_t>(channels));
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
  for (int f = 0; f < frames; ++f) {
    std::vector<std::span<const float>> spans;
    for (int ch = 0; ch < channels; ++ch) {
      auto& x = in[static_cast<std::size_t>(ch)];
      for (int i = 0; i < 1536; ++i) {
        const long n = f * 1536L + i;
        // The LFE channel carries a 50 Hz tone: it codes nothing above
        // about 600 Hz.
        const double v = (config.lfe && ch == nfchans) ? 0.3 * std::sin(kTwoPi * 50.0 * n / kRate) : gen(ch, n);
        x.push_back(static_cast<float>(v));
      }
      spans.emplace_back(x.data() + f * 1536L, 1536);
    }
    auto coded = encoder.encode_frame(spans);
    if (!coded) {
      std::fprintf(stderr, "encode failed: %s\n", std::string(ac3::describe(coded.error())).c_str());
      std::exit(1);
    }
    auto decoded = decoder.decode_frame(std::as_bytes(std::span<const std::uint8_t>(*coded)));
    if (!decoded) {
      std::fprintf(stderr, "decode failed: %s\n", std::string(ac3::describe(decoded.error())).c_str());
      std::exit(1);
    }
    for (int ch = 0; ch < channels; ++ch) {
      const auto& d = decoded->channels[static_cast<std::size_t>(ch)];
      out[static_cast<std::size_t>(ch)].insert(out[static_cast<std::size_t>(ch)].end(), d.begin(), d.end());
    }
  }

  return quality_report::figures(in, out, config.sample_rate);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  const int frames = std::max(3, static_cast<int>(seconds * kRate / 1536.0));
  struct Setup {
    const char* name;
    ac3::EncoderConfig config;
  };
  std::vector<Setup> setups;
  {
    ac3::EncoderConfig c;
    c.bitrate_kbps = 192;
    setups.push_back({"2/0 192 kbit/s", c});
    c.acmod = ac3::Acmod::k3_2;
    c.lfe = true;
    c.bitrate_kbps = 448;
    setups.push_back({"3/2+LFE 448 kbit/s", c});
    c.coupling = true;
    setups.push_back({"3/2+LFE 448 kbit/s, coupling", c});
  }
  struct Input {
    const char* name;
    std::function<Generator(int)> make;
  };
  const Input inputs[] = {
      {"1 kHz sine", [](int) { return Generator(sine_1k); }},
      {"sine sweep", [](int) { return Generator(sweep); }},
      {"pink noise", [](int channels) { return pink_noise(channels); }},
      {"chord with transients", [](int) { return Generator(chord_with_transient); }},
  };
  std::printf("%-30s %-22s %9s %12s %13s %10s\n", "configuration", "signal", "SNR dB", "mean NMR dB", "worst NMR dB",
              "over mask");
  for (const Setup& s : setups) {
    for (const Input& input : inputs) {
      const int channels = ac3::fullbw_channel_count(s.config.acmod) + (s.config.lfe ? 1 : 0);
      const Figures f = measure(s.config, input.make(channels), frames);
      std::printf("%-30s %-22s %9.2f %12.2f %13.2f %9.1f%%\n", s.name, input.name, f.snr_db, f.mean_nmr_db,
                  f.worst_nmr_db, 100.0 * f.bands_over_mask);
    }
  }
  return 0;
}

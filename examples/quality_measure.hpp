// Test signals and quality figures shared by the codec quality reports:
// the round-trip SNR of decoded PCM against its input, and the noise-to-mask
// ratio of the coding noise against the perceptual model's masking
// threshold, block by block.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/ac3.hpp"
#include "kestrune/ac3/transform.hpp"
#include "kestrune/quality.hpp"

namespace quality_report {

inline constexpr double kRate = 48000.0;
inline constexpr double kTwoPi = 6.283185307179586;

using Generator = std::function<double(int channel, long n)>;

inline double sine_1k(int, long n) { return 0.5 * std::sin(kTwoPi * 1000.0 * n / kRate); }

inline double sweep(int channel, long n) {
  // 20 Hz to 20 kHz, exponentially over ten seconds; channels start apart.
  const double t = n / kRate + channel * 0.37;
  const double k = std::log(1000.0) / 10.0;
  return 0.4 * std::sin(kTwoPi * 20.0 * (std::exp(k * std::fmod(t, 10.0)) - 1.0) / k);
}

// Pink noise: white noise through a set of first-order sections whose sum
// falls at 3 dB per octave.
inline Generator pink_noise(int channels) {
  struct State {
    std::uint32_t seed;
    std::array<double, 7> b{};
    long next = 0;
    double last = 0.0;
  };
  auto states = std::make_shared<std::vector<State>>();
  for (int ch = 0; ch < channels; ++ch) states->push_back(State{static_cast<std::uint32_t>(977 + 31 * ch)});
  return [states](int channel, long n) {
    State& s = (*states)[static_cast<std::size_t>(channel)];
    while (s.next <= n) {
      s.seed = s.seed * 1664525u + 1013904223u;
      const double w = static_cast<double>(s.seed >> 8) / 16777216.0 * 2.0 - 1.0;
      s.b[0] = 0.99886 * s.b[0] + w * 0.0555179;
      s.b[1] = 0.99332 * s.b[1] + w * 0.0750759;
      s.b[2] = 0.96900 * s.b[2] + w * 0.1538520;
      s.b[3] = 0.86650 * s.b[3] + w * 0.3104856;
      s.b[4] = 0.55000 * s.b[4] + w * 0.5329522;
      s.b[5] = -0.7616 * s.b[5] - w * 0.0168980;
      s.last = (s.b[0] + s.b[1] + s.b[2] + s.b[3] + s.b[4] + s.b[5] + s.b[6] + w * 0.5362) * 0.06;
      s.b[6] = w * 0.115926;
      ++s.next;
    }
    return s.last;
  };
}

inline double chord_with_transient(int channel, long n) {
  double v = 0.0;
  const double t = n / kRate;
  for (double f : {220.0, 277.18, 329.63, 440.0, 554.37}) v += 0.08 * std::sin(kTwoPi * f * (1.0 + 0.003 * channel) * t);
  // A castanet-like burst every half second.
  const long since = n % 24000 - 12000;
  if (since >= 0 && since < 400) v += 0.6 * std::exp(-since / 40.0) * std::sin(kTwoPi * 3100.0 * since / kRate);
  return v;
}

// The four test signals of both reports; `make` takes the channel count.
struct Input {
  const char* name;
  std::function<Generator(int)> make;
};

inline const Input kInputs[] = {
    {"1 kHz sine", [](int) { return Generator(sine_1k); }},
    {"sine sweep", [](int) { return Generator(sweep); }},
    {"pink noise", [](int channels) { return pink_noise(channels); }},
    {"chord with transients", [](int) { return Generator(chord_with_transient); }},
};

// Frames to code for the seconds given on the command line (four when
// none), at least three.
inline int frames_from_arguments(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  return std::max(3, static_cast<int>(seconds * kRate / 1536.0));
}

// Ends the report with "<what>", or "<what>: <reason>", on stderr and exit
// status 1.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}
[[noreturn]] inline void fail(const char* what, std::string_view reason) {
  std::fprintf(stderr, "%s: %s\n", what, std::string(reason).c_str());
  std::exit(1);
}

// Appends frame `f` of every channel to `in` and returns spans over it.
// Channel `lfe_channel` (none when negative) carries a 50 Hz tone in place
// of `gen`: the LFE codes nothing above about 600 Hz.
inline std::vector<std::span<const float>> append_input_frame(std::vector<std::vector<float>>& in, int f,
                                                               const Generator& gen, int lfe_channel) {
  std::vector<std::span<const float>> spans;
  for (int ch = 0; ch < static_cast<int>(in.size()); ++ch) {
    auto& x = in[static_cast<std::size_t>(ch)];
    for (int i = 0; i < 1536; ++i) {
      const long n = f * 1536L + i;
      const double v = ch == lfe_channel ? 0.3 * std::sin(kTwoPi * 50.0 * n / kRate) : gen(ch, n);
      x.push_back(static_cast<float>(v));
    }
    spans.emplace_back(x.data() + f * 1536L, 1536);
  }
  return spans;
}

// Appends each decoded channel to the matching channel of `out`.
inline void append_output_frame(std::vector<std::vector<float>>& out, const std::vector<std::vector<float>>& decoded) {
  for (std::size_t ch = 0; ch < out.size(); ++ch) out[ch].insert(out[ch].end(), decoded[ch].begin(), decoded[ch].end());
}

struct Figures {
  double snr_db = 0.0;
  double mean_nmr_db = 0.0;
  double worst_nmr_db = -200.0;
  double bands_over_mask = 0.0;  // share of counted bands with noise above the mask
};

// Forward MDCT of the 512 samples from `first` of a channel, windowed.
inline void mdct_at(const std::vector<float>& x, long first, std::array<double, 256>& out) {
  std::array<double, 512> in{};
  std::array<double, 512> windowed{};
  for (int i = 0; i < 512; ++i) {
    const long k = first + i;
    in[static_cast<std::size_t>(i)] = (k >= 0 && k < static_cast<long>(x.size())) ? x[static_cast<std::size_t>(k)] : 0.0;
  }
  ac3::apply_analysis_window(in, windowed);
  ac3::mdct512_forward(windowed, out, true);
}

// The figures of decoded PCM `out` (delayed by 256 samples) against its
// input `in`, from the second frame on.
inline Figures figures(const std::vector<std::vector<float>>& in, const std::vector<std::vector<float>>& out,
                       ac3::SampleRate rate) {
  const int channels = static_cast<int>(in.size());
  Figures fig;
  double signal = 0.0;
  double error = 0.0;
  double nmr_sum = 0.0;
  double over = 0.0;
  double counted = 0.0;
  int blocks = 0;
  ac3::quality::PerceptualModel model(rate, channels, ac3::quality::PerceptualConfig{96.0, true, 60.0});
  ac3::quality::BlockAnalysis analysis;
  std::array<double, 256> x_coef{};
  std::array<double, 256> y_coef{};
  for (int ch = 0; ch < channels; ++ch) {
    const auto& x = in[static_cast<std::size_t>(ch)];
    const auto& y = out[static_cast<std::size_t>(ch)];
    for (std::size_t k = 1536; k < y.size(); ++k) {
      const double e = static_cast<double>(y[k]) - x[k - 256];
      signal += static_cast<double>(x[k - 256]) * x[k - 256];
      error += e * e;
    }
    // Block by block from the second frame: the output is the input delayed
    // by 256 samples, so the same block of both is compared.
    for (long first = 1536; first + 256 + 512 <= static_cast<long>(y.size()); first += 256) {
      mdct_at(x, first, x_coef);
      mdct_at(y, first + 256, y_coef);
      model.analyse(ch, x_coef, 253, analysis);
      ac3::quality::BandNoise noise;
      for (int k = 0; k < 253; ++k) {
        const int band = ac3::bin_to_band(k);
        const double d = y_coef[static_cast<std::size_t>(k)] - x_coef[static_cast<std::size_t>(k)];
        noise.signal[static_cast<std::size_t>(band)] += x_coef[static_cast<std::size_t>(k)] * x_coef[static_cast<std::size_t>(k)];
        noise.noise[static_cast<std::size_t>(band)] += d * d;
      }
      const ac3::quality::NoiseToMask nmr = ac3::quality::noise_to_mask(noise, analysis.threshold);
      if (nmr.bands == 0) continue;
      nmr_sum += nmr.mean_nmr_db;
      fig.worst_nmr_db = std::max(fig.worst_nmr_db, nmr.worst_nmr_db);
      for (int b = 0; b < 50; ++b) {
        const double t = analysis.threshold[static_cast<std::size_t>(b)];
        if (noise.signal[static_cast<std::size_t>(b)] > 0.0 && t > 0.0) {
          counted += 1.0;
          if (noise.noise[static_cast<std::size_t>(b)] > t) over += 1.0;
        }
      }
      ++blocks;
    }
  }
  fig.snr_db = error > 0.0 ? 10.0 * std::log10(signal / error) : 300.0;
  fig.mean_nmr_db = blocks > 0 ? nmr_sum / blocks : 0.0;
  fig.bands_over_mask = counted > 0.0 ? over / counted : 0.0;
  return fig;
}

}  // namespace quality_report

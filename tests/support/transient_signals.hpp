// Deterministic test signals whose spectral balance changes within a few
// hundred samples: band-limited bursts on silence and castanet-like clicks.
// Each comes whole (every channel, every sample), its peak scaled to a
// given level, so that a test can compare decoded peaks with the input's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ac3::test {

// xorshift32: the same numbers on every platform.
struct TestNoise {
  std::uint32_t state;
  std::uint32_t bits() noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  double uniform() noexcept { return static_cast<double>(bits()) / 4294967296.0; }  // [0, 1)
  double centred() noexcept { return 2.0 * uniform() - 1.0; }                       // [-1, 1)
};

using Channels = std::vector<std::vector<float>>;

// Scales every channel so that the largest magnitude is `peak_db` dBFS.
inline Channels scaled_to_peak(const std::vector<std::vector<double>>& x, double peak_db) {
  double peak = 0.0;
  for (const auto& ch : x) {
    for (double v : ch) peak = std::max(peak, std::fabs(v));
  }
  const double g = peak > 0.0 ? std::pow(10.0, peak_db / 20.0) / peak : 0.0;
  Channels out(x.size());
  for (std::size_t c = 0; c < x.size(); ++c) {
    out[c].resize(x[c].size());
    for (std::size_t n = 0; n < x[c].size(); ++n) out[c][n] = static_cast<float>(g * x[c][n]);
  }
  return out;
}

// Bursts of 48 sines spread evenly over 1.5..9 kHz (48 kHz sampling) on
// silence, one every two frames of 1536 samples. A burst jumps on within 16
// samples, holds for 192 and decays over about 400. Its onset lies `lead`
// samples before a block boundary that ends an even block of the frame
// (the boundaries at 256, 768 and 1280 samples into it in turn), for leads
// of 24, 64 and 128 samples in turn: the even block's transform window sees
// only the onset, the odd block after it the whole burst.
inline Channels band_limited_bursts(int frames, int channels, double peak_db) {
  constexpr double kTwoPi = 6.283185307179586;
  constexpr int kSines = 48;
  const auto total = static_cast<std::size_t>(frames) * 1536;
  std::vector<std::vector<double>> x(static_cast<std::size_t>(channels), std::vector<double>(total, 0.0));
  TestNoise noise{0x2545F491u};
  std::vector<double> phase(kSines);
  for (double& p : phase) p = kTwoPi * noise.uniform();
  constexpr int kLeads[3] = {24, 64, 128};
  for (int burst = 0; 2 * burst + 1 < frames; ++burst) {
    const long onset = 1536L * (2 * burst + 1) + 256 + 512 * (burst % 3) - kLeads[(burst / 3) % 3];
    for (int c = 0; c < channels; ++c) {
      const double gain = c == 0 ? 1.0 : 0.75;
      for (long n = onset; n < onset + 1600 && n < static_cast<long>(total); ++n) {
        const long t = n - onset;
        const double attack = t < 16 ? 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * static_cast<double>(t) / 16.0) : 1.0;
        const double decay = t < 208 ? 1.0 : std::exp(-static_cast<double>(t - 208) / 100.0);
        double v = 0.0;
        for (int i = 0; i < kSines; ++i) {
          const double f = 1500.0 + 7500.0 * i / (kSines - 1);
          v += std::sin(kTwoPi * f * static_cast<double>(t) / 48000.0 + phase[static_cast<std::size_t>(i)] + c);
        }
        x[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)] = gain * attack * decay * v;
      }
    }
  }
  return scaled_to_peak(x, peak_db);
}

// Castanet-like clicks on silence: each click a broadband crack of white
// noise gone within a few samples, then a body ringing near 2.5 and 5 kHz
// for a few milliseconds, which holds most of the click's energy: a
// transform window that catches the crack at its faint edge sees mostly the
// high band, one that holds the whole click mostly the low band. Clicks
// come 1200..4800 samples apart, every third one followed by a second
// 60..300 samples later, at positions that fall on every phase of the
// blocks. The channels share the clicks with their own noise and level.
inline Channels castanet_clicks(int frames, int channels, double peak_db) {
  constexpr double kTwoPi = 6.283185307179586;
  const auto total = static_cast<long>(frames) * 1536;
  std::vector<std::vector<double>> x(static_cast<std::size_t>(channels),
                                     std::vector<double>(static_cast<std::size_t>(total), 0.0));
  TestNoise timing{0x9E3779B9u};
  std::vector<TestNoise> noise;
  for (int c = 0; c < channels; ++c) noise.push_back(TestNoise{0x85EBCA6Bu + 7919u * static_cast<std::uint32_t>(c)});
  auto click = [&](long at, double level, double pitch) {
    for (int c = 0; c < channels; ++c) {
      auto& ch = x[static_cast<std::size_t>(c)];
      const double gain = level * (c == 0 ? 1.0 : 0.8);
      for (long t = 0; t < 960 && at + t < total; ++t) {
        const double s = static_cast<double>(t);
        const double crack = noise[static_cast<std::size_t>(c)].centred() * std::exp(-s / 3.0);
        double body = 0.0;
        for (double m : {1.0, 1.9, 2.7, 3.4}) body += 0.25 * std::sin(kTwoPi * m * pitch * s / 48000.0 + m);
        body *= std::exp(-s / 150.0);
        ch[static_cast<std::size_t>(at + t)] += gain * (crack + body);
      }
    }
  };
  // Onsets at fixed leads before the ends of even blocks' windows (every
  // 512 samples, from 256 on): the short ones leave the even block only
  // the crack, the long ones put the click in the middle of a window.
  constexpr long kLeads[7] = {16, 40, 72, 120, 200, 300, 420};
  long pair = 1;
  for (int i = 0; 512 * pair < total; ++i) {
    const long at = 512 * pair + 256 - kLeads[i % 7];
    const double pitch = 2200.0 + 600.0 * timing.uniform();
    click(at, 0.6 + 0.4 * timing.uniform(), pitch);
    if (i % 3 == 2) click(at + 60 + static_cast<long>(240.0 * timing.uniform()), 0.5, pitch);
    pair += 3 + i % 3;
  }
  return scaled_to_peak(x, peak_db);
}

}  // namespace ac3::test

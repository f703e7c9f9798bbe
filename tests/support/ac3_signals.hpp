// Test signals for the AC-3 codec tests: deterministic PCM frames of every
// channel of a coding mode.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace ac3::test {

enum class Signal { kSilence, kSine, kNoise, kChordWithClick, kSweep };

// Samples [first, first + count) of channel `channel` of a signal at `rate` Hz.
inline std::vector<float> signal_samples(Signal kind, int channel, long first, int count, double rate = 48000.0) {
  std::vector<float> out(static_cast<std::size_t>(count), 0.0f);
  constexpr double kTwoPi = 6.283185307179586;
  for (int i = 0; i < count; ++i) {
    const long n = first + i;
    const double t = static_cast<double>(n) / rate;
    double v = 0.0;
    switch (kind) {
      case Signal::kSilence: break;
      case Signal::kSine: v = 0.5 * std::sin(kTwoPi * (1000.0 + 250.0 * channel) * t); break;
      case Signal::kNoise: {
        // A counter hash: the same sample for the same (channel, n).
        std::uint32_t h = static_cast<std::uint32_t>(n) * 2654435761u ^ static_cast<std::uint32_t>(channel + 1) * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        v = 0.25 * (static_cast<double>(h) / 4294967295.0 * 2.0 - 1.0);
        break;
      }
      case Signal::kChordWithClick: {
        for (double f : {261.63, 329.63, 392.0, 523.25}) v += 0.12 * std::sin(kTwoPi * (f * (1.0 + 0.01 * channel)) * t);
        // A sharp decaying click every 4096 samples.
        const long since = n % 4096 - 3000;
        if (since >= 0 && since < 64) v += 0.8 * std::exp(-since / 6.0) * (since % 3 == 2 ? -0.5 : 1.0);
        break;
      }
      case Signal::kSweep: {
        // 50 Hz to 20 kHz over ten seconds, exponentially.
        const double k = std::log(400.0) / 10.0;
        v = 0.4 * std::sin(kTwoPi * 50.0 * (std::exp(k * t) - 1.0) / k + channel);
        break;
      }
    }
    out[static_cast<std::size_t>(i)] = static_cast<float>(v);
  }
  return out;
}

// One frame (1536 samples) of `channels` channels, with spans over them.
struct PcmFrame {
  std::vector<std::vector<float>> samples;
  std::vector<std::span<const float>> spans;

  PcmFrame(Signal kind, int channels, long frame, double rate = 48000.0) {
    for (int ch = 0; ch < channels; ++ch) samples.push_back(signal_samples(kind, ch, frame * 1536, 1536, rate));
    for (const auto& s : samples) spans.emplace_back(s);
  }
  std::span<const std::span<const float>> view() const { return spans; }
};

}  // namespace ac3::test

// The dialogue stand-in and the peak measure that the heavy-compression
// tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace ac3::test {

// A voiced, syllabic signal at 48 kHz: 140 Hz and its harmonics to 3 kHz
// falling at 6 dB an octave, under a 3.7 Hz envelope (unscaled).
inline double speech_like(double n) {
  constexpr double kPi = 3.14159265358979323846;
  const double t = n / 48000.0;
  double v = 0.0;
  for (int k = 1; 140.0 * k < 3000.0; ++k) v += std::sin(2.0 * kPi * 140.0 * k * t + 0.7 * k) / k;
  return v * (0.55 + 0.45 * std::sin(2.0 * kPi * 3.7 * t));
}

// Peak of the samples from `from` on, in dBFS (-200 for silence).
inline double peak_dbfs(std::span<const float> x, std::size_t from = 0) {
  double peak = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
  return 20.0 * std::log10(std::max(peak, 1e-10));
}

// The same over every channel.
inline double peak_dbfs(const std::vector<std::vector<float>>& x, std::size_t from = 0) {
  double peak = -200.0;
  for (const auto& c : x) peak = std::max(peak, peak_dbfs(c, from));
  return peak;
}

}  // namespace ac3::test

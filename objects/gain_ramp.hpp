// The linear gain ramp with which the bed renderer and the object encoder
// pan an object into bed channels: moving from the gain of the last block to
// the new one over the block, rather than jumping, keeps a moving object
// from clicking.
#pragma once

#include <cstddef>
#include <span>

namespace ac3::spatial::detail {

// out[n] += (p + (n + 1) (c - p) / N) x[n] for the N = out.size() samples,
// the product in double rounded to float before the addition; the ramp
// reaches c on the last sample. `x` holds at least N samples. Nothing is
// added when both gains are 0.
inline void add_ramped(std::span<const float> x, double p, double c, std::span<float> out) noexcept {
  if (p == 0.0 && c == 0.0) return;
  const double length = static_cast<double>(out.size());
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double gain = p + static_cast<double>(n + 1) * (c - p) / length;
    out[n] += static_cast<float>(gain * static_cast<double>(x[n]));
  }
}

}  // namespace ac3::spatial::detail

#include "kestrune/ac3/transient.hpp"

#include <cmath>
#include <numbers>

namespace ac3 {
namespace {

constexpr double kCornerHz = 8000.0;
constexpr double kSilence = 100.0 / 32768.0;
constexpr double kQuarterRatio = 0.05;
constexpr double kHalfRatio = 0.075;
constexpr double kBlockRatio = 0.1;

// Second-order Butterworth high-pass (quality factor 1/sqrt(2)).
TransientDetector::Biquad high_pass(double fs) noexcept {
  const double w0 = 2.0 * std::numbers::pi * kCornerHz / fs;
  const double alpha = std::sin(w0) / std::numbers::sqrt2;
  const double cw = std::cos(w0);
  const double a0 = 1.0 + alpha;
  TransientDetector::Biquad q;
  q.b0 = 0.5 * (1.0 + cw) / a0;
  q.b1 = -(1.0 + cw) / a0;
  q.b2 = q.b0;
  q.a1 = -2.0 * cw / a0;
  q.a2 = (1.0 - alpha) / (1.0 + alpha);
  return q;
}

// Comparisons with a NaN fail, so a NaN never becomes the running maximum.
void raise_peak(double& peak, double value) noexcept {
  const double a = std::fabs(value);
  if (a > peak) peak = a;
}

}  // namespace

double TransientDetector::Biquad::process(double x) noexcept {
  const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

TransientDetector::TransientDetector(SampleRate rate) noexcept
    : hp1(high_pass(static_cast<double>(sample_rate_hz(rate)))), hp2(hp1) {}

bool TransientDetector::detect(std::span<const float, 256> block) noexcept {
  const bool was_first = first_call;
  first_call = false;
  const bool transient = run_pass(block);
  return transient && !was_first;
}

bool TransientDetector::run_pass(std::span<const float, 256> block) noexcept {
  // The two sections run on local copies, so that their state stays in
  // registers across the block; the arithmetic is that of Biquad::process.
  Biquad s1 = hp1;
  Biquad s2 = hp2;
  auto step = [](Biquad& q, double x) noexcept {
    const double y = q.b0 * x + q.b1 * q.x1 + q.b2 * q.x2 - q.a1 * q.y1 - q.a2 * q.y2;
    q.x2 = q.x1;
    q.x1 = x;
    q.y2 = q.y1;
    q.y1 = y;
    return y;
  };
  double q[4] = {0.0, 0.0, 0.0, 0.0};
  for (int quarter = 0; quarter < 4; ++quarter) {
    double peak = 0.0;
    for (int i = 64 * quarter; i < 64 * quarter + 64; ++i) {
      const double f = step(s2, step(s1, static_cast<double>(block[static_cast<std::size_t>(i)])));
      raise_peak(peak, f);
    }
    q[quarter] = peak;
  }
  hp1 = s1;
  hp2 = s2;
  const double h1 = q[0] > q[1] ? q[0] : q[1];
  const double h2 = q[2] > q[3] ? q[2] : q[3];
  const double p = h1 > h2 ? h1 : h2;

  bool transient = false;
  if (p >= kSilence) {  // false for NaN too
    transient = q[0] * kQuarterRatio > prev_quarter_peak || q[1] * kQuarterRatio > q[0] ||
                q[2] * kQuarterRatio > q[1] || q[3] * kQuarterRatio > q[2] ||
                h1 * kHalfRatio > prev_half_peak || h2 * kHalfRatio > h1 || p * kBlockRatio > prev_peak;
  }
  prev_peak = p;
  prev_half_peak = h2;
  prev_quarter_peak = q[3];
  return transient;
}

}  // namespace ac3

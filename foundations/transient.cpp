#include "kestrune/ac3/transient.hpp"

#include "foundations/transient_internal.hpp"
#include "foundations/transient_kernels_internal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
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

using foundations_detail::Biquad;

// The decision from the four quarter peaks; updates the previous peaks.
bool decide(TransientDetector& d, const double (&q)[4]) noexcept {
  const double h1 = q[0] > q[1] ? q[0] : q[1];
  const double h2 = q[2] > q[3] ? q[2] : q[3];
  const double p = h1 > h2 ? h1 : h2;

  bool transient = false;
  if (p >= kSilence) {  // false for NaN too
    // The segment where the rise begins: the first quarter that jumps over
    // the one before it, else the start of the half or of the block whose
    // test fired. Never later than the rise itself.
    // Every quarter whose test fires is a transient of its own.
    const double before[4] = {d.prev_quarter_peak, q[0], q[1], q[2]};
    unsigned segments = 0;
    for (int i = 0; i < 4; ++i) {
      if (q[i] * kQuarterRatio > before[i]) segments |= 1u << i;
    }
    int onset = segments != 0 ? std::countr_zero(segments) : -1;
    if (onset < 0) {
      if (h1 * kHalfRatio > d.prev_half_peak) onset = 0;
      else if (h2 * kHalfRatio > h1) onset = 2;
      else if (p * kBlockRatio > d.prev_peak) onset = 0;
      if (onset >= 0) segments = 1u << onset;
    }
    transient = onset >= 0;
    if (transient) {
      d.onset = onset;
      d.segments = static_cast<std::uint8_t>(segments);
    }
  }
  d.prev_peak = p;
  d.prev_half_peak = h2;
  d.prev_quarter_peak = q[3];
  return transient;
}

// The analysis of kLanes detectors at once through a filter kernel; a null
// detector is an idle lane, a spare filter on silence. Returns a bit per
// detector.
template <int kLanes>
unsigned analyse(foundations_detail::FilterKernel<kLanes> filter, TransientDetector* const (&detectors)[kLanes],
                 const float* const (&blocks)[kLanes]) noexcept {
  static const float silence[256] = {};
  Biquad spare[2][kLanes];
  Biquad* first[kLanes];
  Biquad* second[kLanes];
  const float* x[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) {
    TransientDetector* d = detectors[lane];
    first[lane] = d != nullptr ? &d->hp1 : &spare[0][lane];
    second[lane] = d != nullptr ? &d->hp2 : &spare[1][lane];
    x[lane] = d != nullptr ? blocks[lane] : silence;
  }
  double peaks[kLanes][4];
  filter(first, second, x, peaks);
  unsigned result = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    if (detectors[lane] != nullptr && decide(*detectors[lane], peaks[lane])) result |= 1u << lane;
  }
  return result;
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
  TransientDetector* const detectors[2] = {this, nullptr};
  const float* const blocks[2] = {block.data(), nullptr};
  return analyse<2>(foundations_detail::transient_kernels().filter2, detectors, blocks) != 0;
}

void detect_transients(std::span<TransientDetector> detectors, std::span<const float* const> blocks,
                       std::span<bool> results) noexcept {
  const std::size_t n = std::min({detectors.size(), blocks.size(), results.size()});
  const foundations_detail::TransientKernels& kernels = foundations_detail::transient_kernels();
  std::size_t k = 0;
  while (k < n) {
    // Three or four channels take one four-lane pass, which in the AVX2 tier
    // costs about what one two-lane pass does.
    const std::size_t lanes = n - k >= 3 ? 4 : 2;
    const std::size_t count = std::min(n - k, lanes);
    TransientDetector* d[4] = {};
    const float* x[4] = {};
    bool first[4] = {};
    for (std::size_t i = 0; i < count; ++i) {
      d[i] = &detectors[k + i];
      x[i] = blocks[k + i];
      first[i] = d[i]->first_call;
      d[i]->first_call = false;
    }
    unsigned found = 0;
    if (lanes == 4) {
      found = analyse<4>(kernels.filter4, d, x);
    } else {
      TransientDetector* const pair[2] = {d[0], d[1]};
      const float* const pair_blocks[2] = {x[0], x[1]};
      found = analyse<2>(kernels.filter2, pair, pair_blocks);
    }
    for (std::size_t i = 0; i < count; ++i) results[k + i] = ((found >> i) & 1u) != 0 && !first[i];
    k += count;
  }
}

}  // namespace ac3

#include "kestrune/ac3/transient.hpp"

#include "foundations/transient_internal.hpp"
#include "kestrune/ac3/simd.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include <emmintrin.h>  // every x86-64 processor has SSE2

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

// The filter sections of two detectors side by side, one per lane of a
// 128-bit vector. Each lane does the arithmetic of Biquad::process in the
// same order, so it gives the same values as the scalar filter; side by side
// the independent recurrences of several channels overlap in time.
typedef double V2 __attribute__((vector_size(16)));
typedef long long V2mask __attribute__((vector_size(16)));

struct Section2 {
  V2 b0, b1, b2, a1, a2, x1, x2, y1, y2;

  V2 process(V2 x) noexcept {
    const V2 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

using Biquad = TransientDetector::Biquad;

Section2 gather(const Biquad& a, const Biquad& b) noexcept {
  Section2 s;
  s.b0 = V2{a.b0, b.b0};
  s.b1 = V2{a.b1, b.b1};
  s.b2 = V2{a.b2, b.b2};
  s.a1 = V2{a.a1, b.a1};
  s.a2 = V2{a.a2, b.a2};
  s.x1 = V2{a.x1, b.x1};
  s.x2 = V2{a.x2, b.x2};
  s.y1 = V2{a.y1, b.y1};
  s.y2 = V2{a.y2, b.y2};
  return s;
}

void scatter(const Section2& s, int lane, Biquad& q) noexcept {
  q.x1 = s.x1[lane];
  q.x2 = s.x2[lane];
  q.y1 = s.y1[lane];
  q.y2 = s.y2[lane];
}

// Comparisons with a NaN fail, so a NaN never becomes the running maximum.
V2 raise_peak(V2 peak, V2 value) noexcept {
  const V2 a = reinterpret_cast<V2>(reinterpret_cast<V2mask>(value) & ~reinterpret_cast<V2mask>(V2{-0.0, -0.0}));
  // maxpd is exactly `a > peak ? a : peak`, the second operand when either is NaN.
  return reinterpret_cast<V2>(_mm_max_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(peak)));
}

// The decision from the four quarter peaks; updates the previous peaks.
bool decide(TransientDetector& d, const double (&q)[4]) noexcept {
  const double h1 = q[0] > q[1] ? q[0] : q[1];
  const double h2 = q[2] > q[3] ? q[2] : q[3];
  const double p = h1 > h2 ? h1 : h2;

  bool transient = false;
  if (p >= kSilence) {  // false for NaN too
    transient = q[0] * kQuarterRatio > d.prev_quarter_peak || q[1] * kQuarterRatio > q[0] ||
                q[2] * kQuarterRatio > q[1] || q[3] * kQuarterRatio > q[2] ||
                h1 * kHalfRatio > d.prev_half_peak || h2 * kHalfRatio > h1 || p * kBlockRatio > d.prev_peak;
  }
  d.prev_peak = p;
  d.prev_half_peak = h2;
  d.prev_quarter_peak = q[3];
  return transient;
}

// The analysis of run_pass for two detectors at once; a null detector is an
// idle lane. Returns a bit per detector. (More pairs in one pass gain
// nothing: one pair already keeps the 128-bit units busy.)
unsigned analyse(TransientDetector* const (&detectors)[2], const float* const (&blocks)[2]) noexcept {
  static const TransientDetector idle{SampleRate::k48000};
  static const float silence[256] = {};
  const TransientDetector& d0 = detectors[0] != nullptr ? *detectors[0] : idle;
  const TransientDetector& d1 = detectors[1] != nullptr ? *detectors[1] : idle;
  const float* x0 = detectors[0] != nullptr ? blocks[0] : silence;
  const float* x1 = detectors[1] != nullptr ? blocks[1] : silence;
  Section2 a = gather(d0.hp1, d1.hp1);
  Section2 b = gather(d0.hp2, d1.hp2);
  V2 peak[4] = {};
  const auto input = [&](int i) { return V2{static_cast<double>(x0[i]), static_cast<double>(x1[i])}; };
  // The first two samples through both sections as they stand.
  for (int i = 0; i < 2; ++i) peak[0] = raise_peak(peak[0], b.process(a.process(input(i))));
  // From here on the second section's input history is the first section's
  // output history, so it is read from there: fewer values to carry from
  // sample to sample, and the same arithmetic.
  for (int quarter = 0; quarter < 4; ++quarter) {
    for (int i = quarter == 0 ? 2 : 64 * quarter; i < 64 * quarter + 64; ++i) {
      const V2 in = input(i);
      const V2 y = a.b0 * in + a.b1 * a.x1 + a.b2 * a.x2 - a.a1 * a.y1 - a.a2 * a.y2;
      const V2 z = b.b0 * y + b.b1 * a.y1 + b.b2 * a.y2 - b.a1 * b.y1 - b.a2 * b.y2;
      a.x2 = a.x1;
      a.x1 = in;
      a.y2 = a.y1;
      a.y1 = y;
      b.y2 = b.y1;
      b.y1 = z;
      peak[quarter] = raise_peak(peak[quarter], z);
    }
  }
  b.x1 = a.y1;
  b.x2 = a.y2;
  unsigned result = 0;
  for (int lane = 0; lane < 2; ++lane) {
    TransientDetector* det = detectors[lane];
    if (det == nullptr) continue;
    scatter(a, lane, det->hp1);
    scatter(b, lane, det->hp2);
    const double q[4] = {peak[0][lane], peak[1][lane], peak[2][lane], peak[3][lane]};
    if (decide(*det, q)) result |= 1u << lane;
  }
  return result;
}

#ifdef KESTRUNE_HAVE_AVX2
// The analysis of four detectors at once on 256-bit vectors; a null
// detector is an idle lane. Returns a bit per detector.
unsigned analyse4(TransientDetector* const (&detectors)[4], const float* const (&blocks)[4]) noexcept {
  static const TransientDetector idle{SampleRate::k48000};
  static const float silence[256] = {};
  Biquad spare[2][4];
  Biquad* first[4];
  Biquad* second[4];
  const float* x[4];
  for (int lane = 0; lane < 4; ++lane) {
    TransientDetector* d = detectors[lane];
    spare[0][lane] = idle.hp1;
    spare[1][lane] = idle.hp2;
    first[lane] = d != nullptr ? &d->hp1 : &spare[0][lane];
    second[lane] = d != nullptr ? &d->hp2 : &spare[1][lane];
    x[lane] = d != nullptr ? blocks[lane] : silence;
  }
  double peaks[4][4];
  transient_detail::avx2_filter4(first, second, x, peaks);
  unsigned result = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (detectors[lane] != nullptr && decide(*detectors[lane], peaks[lane])) result |= 1u << lane;
  }
  return result;
}
#endif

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
  return analyse(detectors, blocks) != 0;
}

void detect_transients(std::span<TransientDetector> detectors, std::span<const float* const> blocks,
                       std::span<bool> results) noexcept {
  const std::size_t n = std::min({detectors.size(), blocks.size(), results.size()});
#ifdef KESTRUNE_HAVE_AVX2
  // Three or four channels take one pass of the four-lane kernel, which costs
  // about what one two-lane pass does.
  const bool four_lanes = n >= 3 && use_avx2_kernels();
#else
  const bool four_lanes = false;
#endif
  std::size_t k = 0;
  while (k < n) {
    const std::size_t lanes = four_lanes && n - k >= 3 ? 4 : 2;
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
#ifdef KESTRUNE_HAVE_AVX2
    if (lanes == 4) found = analyse4(d, x);
#endif
    if (lanes == 2) {
      TransientDetector* const pair[2] = {d[0], d[1]};
      const float* const pair_blocks[2] = {x[0], x[1]};
      found = analyse(pair, pair_blocks);
    }
    for (std::size_t i = 0; i < count; ++i) results[k + i] = ((found >> i) & 1u) != 0 && !first[i];
    k += count;
  }
}

}  // namespace ac3

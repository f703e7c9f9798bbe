// The click test of transient pre-noise locations
// (transient_prenoise_reach_internal.hpp): the detector's high-pass over a
// stretch of audio, in four parts side by side, one per lane of a 128-bit
// vector of floats (the test needs no more precision than the detector's
// single-precision input has), then the windows' energies against those
// around them.
#include <algorithm>
#include <array>
#include <cstddef>

#include "foundations/transient_prenoise_reach_internal.hpp"

namespace ac3::foundations_detail {
namespace {

typedef float V4 __attribute__((vector_size(16)));

auto at(int k) noexcept { return static_cast<std::size_t>(k); }

constexpr int kChunk = 1024;                         // window starts examined per pass
constexpr int kAround = kClickAround / kClickStep;  // windows on a side
constexpr int kGap = kClickWindow / kClickStep;     // the nearest window on a side that does not overlap
constexpr int kLanes = 4;                           // parts filtered side by side
// Cells of 8 samples in a pass, rounded up to whole parts.
constexpr int kCells = ((kChunk + 2 * kClickAround + kClickWindow) / kClickStep + kLanes - 1) / kLanes * kLanes;

// The detector's two sections in cascade, in four lanes. Each section takes
// its feedback last, so that a sample waits on the one before it for a
// product and a difference only.
struct Cascade {
  V4 b0, b1, b2, a1, a2;
  V4 x1{}, x2{}, y1{}, y2{}, z1{}, z2{};

  V4 operator()(V4 x) noexcept {
    const V4 y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
    const V4 z = (b0 * y + b1 * y1 + b2 * y2 - a2 * z2) - a1 * z1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    z2 = z1;
    z1 = z;
    return z;
  }
};

}  // namespace

bool holds_click(std::span<const float> audio, int offset, int from, int to,
                 const TransientDetector::Biquad& filter) noexcept {
  // The four parts' samples side by side, from kClickSettle before each;
  // per cell, the high-passed energy, the energy of the 16 samples from it
  // (window j: cells j and j + 1), and the whole audio's energy summed over
  // the cells before it (whole[k + 1] first holds cell k's own).
  std::array<V4, kClickSettle + kClickStep * kCells / kLanes> x;
  std::array<double, kCells> cell;
  std::array<double, kCells> window;
  std::array<double, kCells + 1> whole;
  const auto coefficient = [](double c) {
    const auto f = static_cast<float>(c);
    return V4{f, f, f, f};
  };
  for (int start = from; start + kClickWindow <= to; start += kChunk) {
    const int end = std::min(to, start + kChunk + kClickWindow - kClickStep);
    // The cells from kClickAround before the pass's first window to the end
    // of the window kClickAround after its last, in four parts.
    const int base = offset + start - kClickAround;
    const int cells = (end - start + 2 * kClickAround) / kClickStep;
    const int part = (cells + kLanes - 1) / kLanes;  // cells a part
    const int samples = kClickStep * cells;
    const auto sample = [&](int n) { return n < samples ? audio[at(base + n)] : 0.0f; };
    for (int t = -kClickSettle; t < kClickStep * part; ++t) {
      const int n = kClickStep * part;
      x[at(t + kClickSettle)] = V4{sample(t), sample(t + n), sample(t + 2 * n), sample(t + 3 * n)};
    }
    Cascade high_pass{coefficient(filter.b0), coefficient(filter.b1), coefficient(filter.b2), coefficient(filter.a1),
                      coefficient(filter.a2)};
    for (int t = 0; t < kClickSettle; ++t) high_pass(x[at(t)]);
    for (int k = 0; k < part; ++k) {
      V4 high{}, all{};
      for (int i = kClickSettle + kClickStep * k; i < kClickSettle + kClickStep * (k + 1); ++i) {
        const V4 v = x[at(i)];
        const V4 z = high_pass(v);
        high += z * z;
        all += v * v;
      }
      for (int lane = 0; lane < kLanes; ++lane) {
        cell[at(k + lane * part)] = high[lane];
        whole[at(k + lane * part + 1)] = all[lane];
      }
    }
    whole[0] = 0.0;
    for (int k = 0; k < cells; ++k) whole[at(k + 1)] += whole[at(k)];
    for (int k = 0; k + 1 < cells; ++k) window[at(k)] = cell[at(k)] + cell[at(k + 1)];
    // The pass's first window is j = kAround.
    for (int j = kAround; kClickStep * (j - kAround) + kClickWindow <= end - start; ++j) {
      const double e = window[at(j)];
      if (!(e > kClickFloor)) continue;
      // The whole audio in the 128 samples before the window and the 128
      // after it, against 16 windows of the click's.
      const double around = whole[at(j)] - whole[at(j - kAround)] + whole[at(j + kGap + kAround)] - whole[at(j + kGap)];
      if (!(2 * kAround / kGap * e * kClickRatio >= around)) continue;
      const double quiet = e / kClickRatio;
      int before = 0, after = 0;
      for (int k = j - kAround; k <= j - kGap && before < kClickQuiet; ++k) before += window[at(k)] < quiet ? 1 : 0;
      if (before < kClickQuiet) continue;
      for (int k = j + kGap; k <= j + kAround && after < kClickQuiet; ++k) after += window[at(k)] < quiet ? 1 : 0;
      if (after >= kClickQuiet) return true;
    }
  }
  return false;
}

}  // namespace ac3::foundations_detail

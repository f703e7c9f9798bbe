// The encoders' choice of delta bit-allocation segments: each band's masking
// curve moves by the whole 6 dB steps between the level the coded exponents
// imply and a target level, in at most eight runs of equal steps.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "foundations/bit_allocation_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/bitalloc.hpp"

namespace ac3 {
namespace {

using foundations_detail::kBands;
using foundations_detail::kBins;

constexpr int kMaxSegments = 8;
constexpr int kStep = 128;  // 6 dB in PSD units

struct Run {
  int first = 0;
  int count = 0;
  int ba = 0;
};

int magnitude(int ba) noexcept { return std::abs(2 * ba - 7); }

}  // namespace

namespace foundations_detail {

namespace {

// The formula itself.
std::int32_t log2_level_exact(double x) noexcept {
  const double level = std::clamp(std::round(std::log2(x) * 128.0 + 3200.0), -16777216.0, 16777216.0);
  return static_cast<std::int32_t>(level);
}

// Edge k (0..127) of one octave: the mantissa m in [1, 2) from which
// 128 log2(m) rounds to k + 1 or more, 2^((k + 0.5) / 128), stored at
// edge[k + 1] between a 0 in front and two infinities behind; and for each
// of the 128 slices [1 + i/128, 1 + (i+1)/128) the number of edges below it.
struct OctaveEdges {
  std::array<double, 131> edge{};
  std::array<std::uint8_t, 128> below{};
  // The guard band around the edges of each level j (see level_from_edges):
  // near_low[j] = edge[j] (1 + guard), near_high[j] = edge[j + 1] (1 - guard).
  std::array<double, 130> near_low{};
  std::array<double, 130> near_high{};
};

// Within 1e-9 (relative) of an edge the computed logarithm's last bits could
// round either way; the guard is far wider than those errors (about 1e-11 in
// level units).
constexpr double kGuard = 1e-9;

const OctaveEdges& octave_edges() noexcept {
  static const OctaveEdges table = [] {
    OctaveEdges t;
    t.edge[0] = 0.0;
    for (int k = 0; k < 128; ++k) t.edge[static_cast<std::size_t>(k + 1)] = std::exp2((k + 0.5) / 128.0);
    t.edge[129] = t.edge[130] = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 128; ++i) {
      const double lo = 1.0 + i / 128.0;
      int n = 0;
      while (n < 128 && t.edge[static_cast<std::size_t>(n + 1)] < lo) ++n;
      t.below[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n);
    }
    for (std::size_t j = 0; j < t.near_low.size(); ++j) {
      t.near_low[j] = t.edge[j] * (1.0 + kGuard);
      t.near_high[j] = t.edge[j + 1] * (1.0 - kGuard);
    }
    return t;
  }();
  return table;
}

// log2_level with the edges at hand: inline, so that a loop over many
// values fetches the table once.
inline std::int32_t level_from_edges(const OctaveEdges& t, double x) noexcept {
  // Normal finite x in [2^-1022, 2^1023) only (a clear sign bit and a
  // biased exponent of 1..2045); the rest (and NaN) by the formula.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  if ((bits >> 52) - 1 >= 2045) return log2_level_exact(x);
  const int octave = static_cast<int>(bits >> 52) - 1023;
  const double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);  // [1, 2)
  // A slice of 1/128 holds at most two edges (they lie 1/184 apart or
  // more): with the edge before the slice and the two after `below`, m is
  // placed by comparisons alone, without a branch.
  const int below = t.below[static_cast<std::size_t>((bits >> 45) & 0x7F)];
  const double* e = t.edge.data() + below;  // e[0]: the edge before the slice (or 0), e[1], e[2]: the next two
  const int j = below + (m >= e[1] ? 1 : 0) + (m >= e[2] ? 1 : 0);
  // 128 log2(m) lies in [j - 0.5, j + 0.5). Only the two edges around m
  // can be within the guard (edges lie 1/184 apart or more): edge[j] <= m <
  // edge[j + 1], so m is near the one below when under it times 1 + guard,
  // near the one above when over it times 1 - guard.
  const auto at = static_cast<std::size_t>(j);
  if (m < t.near_low[at] || m > t.near_high[at]) return log2_level_exact(x);
  return 128 * octave + 3200 + j;
}

}  // namespace

std::int32_t log2_level(double x) noexcept { return level_from_edges(octave_edges(), x); }

}  // namespace foundations_detail

namespace {

// The band levels the targets ask for; the arguments are checked.
void target_bands(std::span<const double> targets, std::span<const std::uint8_t> exponents, int start,
                  foundations_detail::DeltaTargets& out) {
  const int n = static_cast<int>(exponents.size());
  out.wanted.fill(0);
  out.start = start;
  out.end = n;
  out.valid = true;
  out.from_exponents = false;
  // Target PSD of each bin: log2 of the magnitude in PSD units, so that a
  // target of 2^-exponent lies one step above the coded level; a zero or
  // not-a-number target takes the coded level.
  const foundations_detail::OctaveEdges& edges = foundations_detail::octave_edges();
  std::int32_t pt[kBins];
  for (int bin = start; bin < n; ++bin) {
    const double x = std::fabs(targets[static_cast<std::size_t>(bin)]);
    if (x > 0.0) {
      pt[bin] = foundations_detail::level_from_edges(edges, x);
    } else {
      pt[bin] = a52::exponent_psd(exponents[static_cast<std::size_t>(bin)]);
      out.from_exponents = true;
    }
  }
  foundations_detail::integrate_bands(pt, start, n, out.wanted.data());
}

// The segments from the band PSD the coded exponents give (`coded`) and the
// band levels of their targets.
DeltaBitAllocation choose_segments(const foundations_detail::DeltaTargets& target, const std::int32_t* coded) {
  DeltaBitAllocation result{};
  if (!target.valid) return result;
  const int start = target.start;
  const int n = target.end;
  const std::int32_t* wanted = target.wanted.data();

  const int b0 = foundations_detail::kMaskTab[static_cast<std::size_t>(start)];
  const int b1 = foundations_detail::kMaskTab[static_cast<std::size_t>(n - 1)];
  if (b1 < b0) return result;

  std::array<Run, kBands> runs;
  int nruns = 0;
  for (int b = b0; b <= b1; ++b) {
    const std::int64_t d = std::int64_t{wanted[b]} - coded[b];
    int ba = 0;
    if (d >= kStep) {
      ba = 3 + static_cast<int>(std::min<std::int64_t>(4, d / kStep));
    } else if (d <= -kStep) {
      ba = 4 - static_cast<int>(std::min<std::int64_t>(4, -d / kStep));
    } else {
      continue;  // no delta here: the next coded band starts a new run
    }
    if (nruns > 0) {
      Run& last = runs[static_cast<std::size_t>(nruns - 1)];
      if (last.first + last.count == b && last.ba == ba) {
        ++last.count;
        continue;
      }
    }
    runs[static_cast<std::size_t>(nruns++)] = {b, 1, ba};
  }
  if (nruns == 0) return result;

  if (nruns > kMaxSegments) {
    // Keep the largest moves; among equals the lower bands. A stable
    // insertion sort: at most 50 runs, and no temporary buffer to allocate.
    for (int i = 1; i < nruns; ++i) {
      const Run run = runs[static_cast<std::size_t>(i)];
      int j = i;
      for (; j > 0 && magnitude(runs[static_cast<std::size_t>(j - 1)].ba) < magnitude(run.ba); --j) {
        runs[static_cast<std::size_t>(j)] = runs[static_cast<std::size_t>(j - 1)];
      }
      runs[static_cast<std::size_t>(j)] = run;
    }
    nruns = kMaxSegments;
    std::sort(runs.begin(), runs.begin() + nruns, [](const Run& a, const Run& b) { return a.first < b.first; });
  }

  int count = 0;
  const auto put = [&](int offset, int length, int ba) {
    result.offset[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(offset);
    result.length[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(length);
    result.ba[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(ba);
    ++count;
  };
  int l = b0;  // the band after the last segment written
  for (int r = 0; r < nruns && count < kMaxSegments; ++r) {
    int m = runs[static_cast<std::size_t>(r)].first;
    int w = runs[static_cast<std::size_t>(r)].count;
    const int ba = runs[static_cast<std::size_t>(r)].ba;
    while (w >= 1 && count < kMaxSegments) {
      // Offsets have 5 bits: bridge longer gaps with segments that change nothing.
      while (m - l >= 32 && count < kMaxSegments) {
        put(31, 0, 4);
        l += 31;
      }
      if (count == kMaxSegments) break;
      const int length = std::min(w, 15);
      put(m - l, length, ba);
      l = m + length;
      w -= length;
      m = l;
    }
  }
  result.nseg = count;
  return result;
}

bool segment_arguments_valid(std::span<const double> targets, std::span<const std::uint8_t> exponents,
                             int start) noexcept {
  const std::size_t size = exponents.size();
  return size > 0 && size <= static_cast<std::size_t>(kBins) && start >= 0 && static_cast<std::size_t>(start) < size &&
         targets.size() >= size;
}

}  // namespace

DeltaBitAllocation choose_delta_segments(std::span<const double> targets, std::span<const std::uint8_t> exponents,
                                         int start) {
  if (!segment_arguments_valid(targets, exponents, start)) return DeltaBitAllocation{};
  foundations_detail::ExponentBands coded;
  foundations_detail::exponent_bands(exponents, start, coded);
  foundations_detail::DeltaTargets wanted;
  target_bands(targets, exponents, start, wanted);
  return choose_segments(wanted, coded.bndpsd.data());
}

namespace foundations_detail {

DeltaBitAllocation choose_delta_segments(std::span<const double> targets, std::span<const std::uint8_t> exponents,
                                         int start, const ExponentBands& coded) {
  if (!segment_arguments_valid(targets, exponents, start)) return DeltaBitAllocation{};
  DeltaTargets wanted;
  target_bands(targets, exponents, start, wanted);
  return choose_segments(wanted, coded.bndpsd.data());
}

void delta_targets(std::span<const double> targets, std::span<const std::uint8_t> exponents, int start,
                   DeltaTargets& out) {
  out = DeltaTargets{};
  if (segment_arguments_valid(targets, exponents, start)) target_bands(targets, exponents, start, out);
}

DeltaBitAllocation choose_delta_segments(const DeltaTargets& targets, const ExponentBands& coded) {
  return choose_segments(targets, coded.bndpsd.data());
}

}  // namespace foundations_detail

}  // namespace ac3

/*
 * Turns coupling side information into per-bin amplitudes and angles, and synthesises a channel's
 * coefficients from a complex spectrum. ecpl_group_bands merges subbands into bands;
 * ecpl_amplitudes and ecpl_angles regroup with the same arguments and expand band values to bins
 * from 0, which ecpl_channel_coefficients reads relative to first. The quantize functions produce
 * the codes that the decode helpers read back. In transient blocks EcplNoise gives one draw per
 * band, so its state advances with each such ecpl_angles call.
 */
#include "kestrune/eac3/ecpl.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "kestrune/ac3/a52.hpp"

namespace ac3::eac3 {
namespace {

constexpr int kSubbands = 22;

// Mantissas of amplitude codes 1..30 by (code - 1) mod 4, in 32nds.
constexpr std::array<int, 4> kAmplitudeMantissas{27, 23, 19, 16};

// This is a six-bit two's-complement code in 32nds: 48 gives -0.5, and the values span [-1,
// 31/32].
double angle_of(int code) noexcept {
  const int c = code & 63;
  return static_cast<double>(c - (c >= 32 ? 64 : 0)) / 32.0;
}

double chaos_of(int code) noexcept { return -static_cast<double>(code & 7) / 7.0; }

// Brings x into [-1, 1] by whole turns of 2.
double wrap(double x) noexcept {
  while (x > 1.0) x -= 2.0;
  while (x < -1.0) x += 2.0;
  return x;
}

// first must name one of the 22 subbands and end may be at most 22. flags is read only for
// subbands first+1 to end-1, so it must reach index end-1 once two or more subbands are grouped.
bool valid_range(int first, int end, std::span<const bool> flags) noexcept {
  if (first < 0 || first >= kSubbands || end > kSubbands) return false;
  return end <= first + 1 || flags.size() >= static_cast<std::size_t>(end);
}

// Synthesis table G[j] = cos((j + 1/2) * 257 pi / 512), built on first use.
const std::array<double, 256>& synthesis_table() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> g{};
    for (std::size_t j = 0; j < 256; ++j)
      g[j] = std::cos((static_cast<double>(j) + 0.5) * 257.0 * std::numbers::pi / 512.0);
    return g;
  }();
  return table;
}

std::uint32_t xorshift(std::uint32_t h) noexcept { return a52::xorshift32(h); }

double to_unit_interval(std::uint32_t h) noexcept { return h / 4294967295.0 * 2.0 - 1.0; }

}  // namespace

BandLayout ecpl_group_bands(int first, int end, std::span<const bool> flags) noexcept {
  BandLayout layout;
  if (!valid_range(first, end, flags)) return layout;
  const auto edge = [](int k) { return kEcplSubbandEdges[static_cast<std::size_t>(k)]; };
  layout.start[0] = edge(first);
  layout.width[0] = edge(first + 1) - edge(first);
  layout.count = 1;
  // A set flag merges subband k into the band before it, and a clear flag opens a new band;
  // flags[first] is never read. With first 0 and end 3, a set flags[1] and a clear flags[2] give
  // two bands: subbands 0 and 1, then subband 2.
  for (int k = first + 1; k < end; ++k) {
    const std::int32_t width = edge(k + 1) - edge(k);
    if (flags[static_cast<std::size_t>(k)]) {
      layout.width[static_cast<std::size_t>(layout.count - 1)] += width;
    } else {
      layout.start[static_cast<std::size_t>(layout.count)] = edge(k);
      layout.width[static_cast<std::size_t>(layout.count)] = width;
      ++layout.count;
    }
  }
  return layout;
}

double decode_ecplamp(int code) noexcept {
  // Code 0 is unity, and codes outside 0..30 decode to 0. Otherwise the value is mantissa/32 times
  // 2^-((code-1)/4): code 5 gives 27/64 and code 30 gives 23/4096.
  if (code == 0) return 1.0;
  if (code < 1 || code > 30) return 0.0;
  const int m = kAmplitudeMantissas[static_cast<std::size_t>((code - 1) % 4)];
  return std::ldexp(m / 32.0, -((code - 1) / 4));
}

int quantize_ecplamp(double x) noexcept {
  if (!(x > 0.0)) return 31;
  int best = 0;
  double best_distance = std::fabs(decode_ecplamp(0) - x);
  for (int c = 1; c <= 30; ++c) {
    const double distance = std::fabs(decode_ecplamp(c) - x);
    if (distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  // Code 31 wins when x lies nearer 0 than any code. For example, x = 0.002 is about 0.0036 from
  // 23/4096, so it becomes 31.
  return x < best_distance ? 31 : best;
}

int quantize_ecplangle(double x) noexcept {
  const double q = std::round(32.0 * x);
  if (!std::isfinite(q)) return 0;
  // fmod keeps the sign, so negative values are lifted into 0..63. x = -0.5 gives -16 and then 48,
  // which angle_of reads back as -0.5; x = 1 gives 32, which reads back as -1, the same angle.
  double r = std::fmod(q, 64.0);
  if (r < 0.0) r += 64.0;
  return static_cast<int>(r);
}

int quantize_ecplchaos(double x) noexcept {
  // This inverts chaos_of: -0.5 rounds 3.5 to 4, and fmax turns a NaN into 0.
  return static_cast<int>(std::fmin(std::fmax(std::round(-7.0 * x), 0.0), 7.0));
}

double ecpl_rand_notrans(int seed, int bin) noexcept {
  // The result depends only on seed and bin, so it repeats for the same pair and leaves EcplNoise
  // untouched.
  const std::uint32_t h = (static_cast<std::uint32_t>(seed) * 0x9E3779B1u) ^
                          (static_cast<std::uint32_t>(bin) * 0x85EBCA77u) ^ 0xC2B2AE3Du;
  return to_unit_interval(xorshift(h));
}

double EcplNoise::next() noexcept {
  state = xorshift(state);
  return to_unit_interval(state);
}

void ecpl_amplitudes(std::span<const int> amplitudes, std::span<const int> chaos, bool transient,
                     bool without_angles, int first, int end, std::span<const bool> flags,
                     std::span<double> out) noexcept {
  const BandLayout layout = ecpl_group_bands(first, end, flags);
  const auto bands = static_cast<std::size_t>(layout.count);
  const bool use_chaos = !transient && !without_angles;
  if (bands == 0 || amplitudes.size() < bands || (use_chaos && chaos.size() < bands)) return;
  std::size_t bin = 0;
  for (std::size_t i = 0; i < bands; ++i) {
    double g = decode_ecplamp(amplitudes[i]);
    // chaos_of lies in [-1, 0], so the factor runs from 0.62 to 1.
    if (use_chaos) g *= 1.0 + 0.38 * chaos_of(chaos[i]);
    for (std::int32_t j = 0; j < layout.width[i]; ++j, ++bin) {
      if (bin < out.size()) out[bin] = g;
    }
  }
}

void ecpl_angles(int seed, std::span<const int> angles, std::span<const int> chaos, bool transient,
                 bool without_angles, int first, int end, std::span<const bool> flags,
                 EcplNoise& noise, std::span<double> out, bool interpolate) {
  const BandLayout layout = ecpl_group_bands(first, end, flags);
  const auto bands = static_cast<std::size_t>(layout.count);
  if (bands == 0) return;
  // Without angles, a and h stay zero, so every output is 0, but a transient block still draws one
  // noise value per band.
  if (!without_angles && (angles.size() < bands || chaos.size() < bands)) return;

  std::array<double, kMaxBands> a{};
  std::array<double, kMaxBands> h{};
  std::array<double, kMaxBands> r{};
  for (std::size_t i = 0; i < bands; ++i) {
    if (!without_angles) {
      a[i] = angle_of(angles[i]);
      h[i] = chaos_of(chaos[i]);
    }
    if (transient) r[i] = noise.next();
  }

  // Base angle per bin; positions at or past the output's end still count.
  const std::size_t n_out = out.size();
  // The buffer is per thread and only ever grows, so concurrent calls never share it and repeated
  // calls stop allocating.
  thread_local std::vector<double> base;
  if (base.size() < n_out) base.resize(n_out);
  std::fill_n(base.begin(), n_out, 0.0);
  const auto put = [&](std::int64_t position, double value) {
    if (position >= 0 && static_cast<std::size_t>(position) < n_out)
      base[static_cast<std::size_t>(position)] = value;
  };

  if (!interpolate) {
    std::int64_t position = 0;
    for (std::size_t i = 0; i < bands; ++i)
      for (std::int32_t j = 0; j < layout.width[i]; ++j) put(position++, a[i]);
  } else if (bands == 1) {
    for (std::int32_t j = 0; j < layout.width[0]; ++j) put(j, wrap(a[0]));
  } else {
    // Ramps from one band centre to the next. The position runs on from pair
    // to pair; the angle restarts at each band's own value, so rounding in
    // one ramp never drifts into the next.
    std::int64_t f = 0;
    double o = 0.0;
    double t = 0.0;
    for (std::size_t i = 1; i < bands; ++i) {
      const std::int32_t u = layout.width[i - 1];
      const std::int32_t e = layout.width[i];
      const double v = a[i - 1];
      // w is moved by whole turns to within 1 of v, so the ramp takes the short way round: v = 0.9
      // and a[i] = -0.9 give w = 1.1.
      double w = a[i];
      while (w - v > 1.0) w -= 2.0;
      while (w - v < -1.0) w += 2.0;
      // This is the slope per bin between two band centres, which lie (u+e)/2 bins apart; widths
      // of 12 and 12 give t = 0.2/12.
      t = (w - v) / ((u + e) / 2.0);
      const bool u_even = u % 2 == 0;
      if (i == 1) {
        // The lower half of band 0, extrapolated back with the first slope.
        f = u / 2;
        if (u > 1) {
          for (std::int64_t k = 1; k <= f; ++k)
            put(f - k, wrap(v - t * static_cast<double>(k) + (u_even ? t / 2.0 : 0.0)));
        }
      }
      o = u_even ? v + t / 2.0 : v;
      // This covers the upper half of band i-1 and the lower half of band i: widths of 12 and 12
      // give 12 bins, bins 6 to 17.
      const std::int32_t steps = e / 2 + (u + 1) / 2;
      for (std::int32_t k = 0; k < steps; ++k, ++f) {
        put(f, wrap(o));
        o += t;
      }
    }
    // The upper half of the last band continues the last ramp.
    const std::int32_t last = layout.width[bands - 1];
    for (std::int32_t k = 0; k < (last + 1) / 2; ++k, ++f) {
      put(f, wrap(o));
      o += t;
    }
  }

  const std::int32_t first_bin = kEcplSubbandEdges[static_cast<std::size_t>(first)];
  std::size_t j = 0;
  for (std::size_t i = 0; i < bands; ++i) {
    for (std::int32_t k = 0; k < layout.width[i]; ++k, ++j) {
      if (j >= n_out) continue;
      // Transient blocks share one draw across each band; other blocks take a value keyed on the
      // absolute bin.
      const double n = transient ? r[i] : ecpl_rand_notrans(seed, first_bin + static_cast<int>(j));
      out[j] = wrap(n * h[i] + base[j]);
    }
  }
}

void ecpl_channel_coefficients(std::span<const double, 256> re, std::span<const double, 256> im,
                               std::span<const double> amplitudes, std::span<const double> angles,
                               int first, int end, std::span<double, 256> out) noexcept {
  const std::array<double, 256>& g_table = synthesis_table();
  // The range is clipped to bins 0..255 and to the lengths of both inputs, which are indexed from
  // first; bins outside it keep their values.
  const std::int64_t lo = std::max(first, 0);
  const std::int64_t hi = std::min({static_cast<std::int64_t>(end), std::int64_t{256},
                                    first + static_cast<std::int64_t>(amplitudes.size()),
                                    first + static_cast<std::int64_t>(angles.size())});
  for (std::int64_t k = lo; k < hi; ++k) {
    const auto bin = static_cast<std::size_t>(k);
    const auto local = static_cast<std::size_t>(k - first);
    const double g = amplitudes[local];
    const double theta = std::numbers::pi * angles[local];
    const double cos_t = std::cos(theta);
    const double sin_t = std::sin(theta);
    const double c = g_table[bin];
    const double s = g_table[255 - bin];
    // With X = re + i*im scaled by g and rotated by pi*theta, the result is -2*(Im*G[255-k] +
    // Re*G[k]).
    out[bin] = -2.0 * ((g * im[bin] * cos_t + g * re[bin] * sin_t) * s +
                       (g * re[bin] * cos_t - g * im[bin] * sin_t) * c);
  }
}

}  // namespace ac3::eac3

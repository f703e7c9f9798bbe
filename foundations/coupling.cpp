/*
 * Codes coupling coordinates as an exponent and mantissa under a master scale of 2^(-3·master),
 * and lays out coupling bands. The layout groups 12-bin sub-bands, which start at bin 37,
 * according to per-sub-band merge flags; band_structure proposes such flags. choose_master picks
 * the scale from a set of values before they are quantized, and the coordinate values come from
 * the ratio of band energies.
 */
#include "kestrune/coupling.hpp"
#include "foundations/coupling_internal.hpp"

#include <algorithm>
#include <cmath>

namespace ac3::coupling {
namespace {

constexpr int kFirstBin = 37;
constexpr int kSubbandWidth = 12;
constexpr int kSubbands = 18;  // sub-bands 0..17 cover bins 37..252

// Exponent p that brings x (> 0) into [0.5, 1) as x * 2^p when x < 1; 0 for x >= 1.
int normalising_shift(double x) noexcept {
  // ilogb gives floor(log2 x). For x = 0.1 it is -4, so p = 3 and 0.1 × 8 = 0.8.
  const int l = std::ilogb(x);
  return l < 0 ? -l - 1 : 0;
}

std::uint8_t clamp_mantissa(double m, int largest) noexcept {
  // Clamping before the cast keeps a negative or oversized rounded value from wrapping the byte.
  return static_cast<std::uint8_t>(std::clamp(m, 0.0, static_cast<double>(largest)));
}

}  // namespace

double decode_coordinate(Coordinate c, int master, int mantissa_bits) noexcept {
  const double d = std::ldexp(1.0, mantissa_bits);
  // With d = 16, exponent 0 and mantissa 8, this gives (8 + 16) / 32 = 0.75, because the leading
  // half is implied.
  const double v = c.exponent == 15 ? c.mantissa / d : (c.mantissa + d) / (2.0 * d);
  return std::ldexp(v, -(3 * master + c.exponent));
}

Coordinate quantize_coordinate(double x, int master, int mantissa_bits) noexcept {
  // Zero, negative and NaN inputs all take exponent 15 with mantissa 0, which decodes to 0.
  if (!(x > 0.0)) return {15, 0};
  const double d = std::ldexp(1.0, mantissa_bits);
  const int largest = static_cast<int>(d) - 1;
  const int p = normalising_shift(x);
  const int e = p - 3 * master;
  // A negative e means x is too large for this master, so it saturates at the largest value that
  // exponent 0 codes.
  if (e < 0) return {0, static_cast<std::uint8_t>(largest)};
  if (e > 14) {
    // Below the normal form: exponent 15 has no implied leading bit.
    return {15, clamp_mantissa(std::round(std::ldexp(x, 15 + 3 * master) * d), largest)};
  }
  // Example: x = 0.1, master 0 and 4 mantissa bits give p = 3 and round(32 × 0.8) - 16 = 10, which
  // decodes to 0.8125 / 8 = 0.1015625.
  double m = std::round(2.0 * d * std::ldexp(x, p)) - d;
  int exponent = e;
  // Rounding x · 2^p up to 1 gives m = d, which is one past largest.
  if (m > largest) {
    // x * 2^p rounded up to 1.0: one exponent down, unless none is left.
    if (e == 0) return {0, static_cast<std::uint8_t>(largest)};
    exponent = e - 1;
    m = std::round(2.0 * d * std::ldexp(x, p - 1)) - d;
  }
  return {static_cast<std::uint8_t>(exponent), clamp_mantissa(m, largest)};
}

BandLayout group_bands(int cplbegf, int subbands, std::span<const bool> flags) noexcept {
  BandLayout layout;
  // A subbands value below 1 is treated as 1, and flags are only read when more than one sub-band
  // is used.
  const int n = std::max(subbands, 1);
  // cplbegf + n may not exceed 18, so no band runs past bin 252; a rejected input returns the
  // default layout.
  if (cplbegf < 0 || cplbegf > kSubbands - n) return layout;
  if (flags.size() < static_cast<std::size_t>(n) && n > 1) return layout;
  layout.start[0] = kFirstBin + kSubbandWidth * cplbegf;
  layout.width[0] = kSubbandWidth;
  layout.count = 1;
  for (int s = 1; s < n; ++s) {
    // A set flag widens the previous band, and flags[0] is never read. For example, cplbegf 0 with
    // flags {-, true, false} gives bands at bin 37 (width 24) and bin 61 (width 12).
    if (flags[static_cast<std::size_t>(s)]) {
      layout.width[layout.count - 1] += kSubbandWidth;
    } else {
      layout.start[layout.count] = kFirstBin + kSubbandWidth * (cplbegf + s);
      layout.width[layout.count] = kSubbandWidth;
      ++layout.count;
    }
  }
  return layout;
}

std::array<bool, kMaxBands> band_structure(int cplbegf, int subbands) noexcept {
  std::array<bool, kMaxBands> flags{};
  const int n = std::min(subbands, kMaxBands);
  int s = 0;
  while (s < n) {
    const int first_bin = kFirstBin + kSubbandWidth * (cplbegf + s);
    // Sub-bands that start below bin 117 stand alone, those up to bin 180 are grouped in pairs,
    // and those above in threes. A group cut short by n keeps only the sub-bands inside.
    const int take = first_bin < 117 ? 1 : first_bin <= 180 ? 2 : 3;
    for (int k = 1; k < take && s + k < n; ++k) flags[static_cast<std::size_t>(s + k)] = true;
    s += take;
  }
  return flags;
}

int choose_master(std::span<const double> values) noexcept {
  double largest = 0.0;
  for (double v : values) {
    if (v > largest) largest = v;
  }
  // With no positive value (empty, all non-positive, or NaN), the smallest scale, master 3, is
  // used.
  if (!(largest > 0.0)) return 3;
  // Capping at shift / 3 keeps 3·master at or below the largest value's shift, so it codes with e
  // >= 0. For a largest value of 0.1, p = 3 gives master 1.
  return std::min(normalising_shift(largest) / 3, 3);
}

double coordinate_value(double channel_energy, double sum_energy, int coupled) noexcept {
  // A sum energy that is not positive, including NaN, yields 0 and never divides.
  return sum_energy > 0.0 ? std::sqrt(channel_energy / sum_energy) * static_cast<double>(coupled) * 0.125 : 0.0;
}

double band_coordinate_value(const double* channel, const double* coupling_channel, int first, int last,
                             int coupled) noexcept {
  double ec = 0.0;
  double es = 0.0;
  // With first >= last both sums stay 0, so the value is 0.
  for (int k = first; k < last; ++k) {
    ec += channel[k] * channel[k];
    es += coupling_channel[k] * coupling_channel[k];
  }
  return coordinate_value(ec, es, coupled);
}

}  // namespace ac3::coupling

#include "foundations/encoding/dither_flags.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ac3::encoding {
namespace {

// kDitherEnergy x 2^-2e for e = 0..24 (exact: a power-of-two scaling).
const std::array<double, 25> kDitherEnergyOf = [] {
  std::array<double, 25> t{};
  for (int e = 0; e < 25; ++e) t[static_cast<std::size_t>(e)] = std::ldexp(kDitherEnergy, -2 * e);
  return t;
}();

// True when x[start..end-1] are all finite. v - v is +0 for a finite v and
// NaN for an infinity or a NaN, and a NaN stays in any sum it enters: four
// sums of those differences, side by side so that their additions overlap,
// are all zero exactly when every value is finite.
bool all_finite(const double* x, int start, int end) noexcept {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int k = start;
  for (; k + 4 <= end; k += 4) {
    s0 += x[k] - x[k];
    s1 += x[k + 1] - x[k + 1];
    s2 += x[k + 2] - x[k + 2];
    s3 += x[k + 3] - x[k + 3];
  }
  for (; k < end; ++k) s0 += x[k] - x[k];
  return s0 == 0.0 && s1 == 0.0 && s2 == 0.0 && s3 == 0.0;
}

}  // namespace

double dither_energy(int exponent) noexcept {
  return kDitherEnergyOf[static_cast<std::size_t>(std::clamp(exponent, 0, 24))];
}

void find_unallocated_bins(std::span<const std::uint8_t> baps, int start, int end, UnallocatedBins& out) noexcept {
  int count = 0;
  const int last = std::min({end, static_cast<int>(baps.size()), start + 256});
  for (int k = start; k < last; ++k) {
    out.bin[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(k);
    count += baps[static_cast<std::size_t>(k)] == 0 ? 1 : 0;
  }
  out.count = count;
}

void add_dither_energy(std::span<const std::uint8_t> exponents, const UnallocatedBins& bins, double& dither) noexcept {
  for (int i = 0; i < bins.count; ++i) {
    dither += kDitherEnergyOf[std::min<std::size_t>(exponents[bins.bin[static_cast<std::size_t>(i)]], 24)];
  }
}

void add_signal_energy(std::span<const double> coefficients, std::span<const std::uint8_t> baps, int start, int end,
                       const UnallocatedBins& bins, double& signal) noexcept {
  const double* x = coefficients.data();
  if (all_finite(x, start, end)) {
    // Bins with a mantissa would add exact zeros: only the zero-pointer
    // bins are visited, the sum kept in a register.
    double sum = signal;
    for (int i = 0; i < bins.count; ++i) {
      const double v = x[bins.bin[static_cast<std::size_t>(i)]];
      sum += v * v;
    }
    signal = sum;
    return;
  }
  // 0 x inf is not a number: the sum takes what such a coefficient does.
  for (int k = start; k < end; ++k) {
    const double unallocated = baps[static_cast<std::size_t>(k)] == 0 ? 1.0 : 0.0;
    signal += unallocated * (x[k] * x[k]);
  }
}

}  // namespace ac3::encoding

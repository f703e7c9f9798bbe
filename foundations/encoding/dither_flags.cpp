/*
 * Sums the energies behind the dither-flag decision. It holds a table of the dither's energy per
 * exponent and builds the list of an allocation's zero-pointer bins. Over those bins it adds the
 * dither and signal energies of one block, of several blocks sharing an allocation, or of a
 * coupled channel through its gains. find_unallocated_bins builds the list once per allocation.
 * The add_ functions then accumulate into the caller's running sums, which dither_flag compares.
 */
#include "foundations/encoding/dither_flags.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "foundations/energy_kernels_internal.hpp"

namespace ac3::encoding {
namespace {

// kDitherEnergy x 2^-2e for e = 0..24 (exact: a power-of-two scaling).
const std::array<double, 25> kDitherEnergyOf = [] {
  std::array<double, 25> t{};
  // Example: e = 1 gives kDitherEnergy / 4 and e = 2 gives kDitherEnergy / 16.
  for (int e = 0; e < 25; ++e) t[static_cast<std::size_t>(e)] = std::ldexp(kDitherEnergy, -2 * e);
  return t;
}();

// The sums of kBlocks blocks over `bins`, each in bin order, in registers.
template <int kBlocks>
void sum_squares(const double* const* x, const UnallocatedBins& bins, double* signals) noexcept {
  // Each block's sum starts from the caller's running total, so the call adds to `signals` rather
  // than overwriting them.
  double sum[kBlocks];
  for (int j = 0; j < kBlocks; ++j) sum[j] = signals[j];
  for (int i = 0; i < bins.count; ++i) {
    const std::size_t k = bins.bin[static_cast<std::size_t>(i)];
#pragma GCC unroll 6
    for (int j = 0; j < kBlocks; ++j) sum[j] += x[j][k] * x[j][k];
  }
  for (int j = 0; j < kBlocks; ++j) signals[j] = sum[j];
}

}  // namespace

double dither_energy(int exponent) noexcept {
  // A negative exponent takes exponent 0's energy, and one above 24 takes 24's.
  return kDitherEnergyOf[static_cast<std::size_t>(std::clamp(exponent, 0, 24))];
}

void find_unallocated_bins(std::span<const std::uint8_t> baps, int start, int end, UnallocatedBins& out) noexcept {
  int count = 0;
  // At most 256 bins are scanned, the size of the list, and never past the end of `baps`.
  const int last = std::min({end, static_cast<int>(baps.size()), start + 256});
  for (int k = start; k < last; ++k) {
    // Every bin is written at the next free entry, but `count` advances only on a zero pointer, so
    // an allocated bin is overwritten by the next one. Example: pointers 0, 3, 0 at bins 5..7
    // leave entries 5, 7 and a count of 2.
    out.bin[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(k);
    count += baps[static_cast<std::size_t>(k)] == 0 ? 1 : 0;
  }
  out.count = count;
}

void add_dither_energy(std::span<const std::uint8_t> exponents, const UnallocatedBins& bins, double& dither) noexcept {
  for (int i = 0; i < bins.count; ++i) {
    // Exponents above 24 take 24's energy, as in dither_energy.
    dither += kDitherEnergyOf[std::min<std::size_t>(exponents[bins.bin[static_cast<std::size_t>(i)]], 24)];
  }
}

void add_coupled_zero_energy(std::span<const std::uint8_t> exponents, std::span<const double> coefficients,
                             const UnallocatedBins& bins, std::span<const double> gains, double& dither,
                             double& signal) noexcept {
  for (int i = 0; i < bins.count; ++i) {
    const std::size_t k = bins.bin[static_cast<std::size_t>(i)];
    // A listed bin outside any of the three spans is skipped rather than read.
    if (k >= gains.size() || k >= coefficients.size() || k >= exponents.size()) continue;
    const double g2 = gains[k] * gains[k];
    dither += kDitherEnergyOf[std::min<std::size_t>(exponents[k], 24)] * g2;
    signal += coefficients[k] * coefficients[k] * g2;
  }
}

void add_signal_energy(std::span<const double> coefficients, std::span<const std::uint8_t> baps, int start, int end,
                       const UnallocatedBins& bins, double& signal) noexcept {
  const double* x = coefficients.data();
  if (foundations_detail::energy_kernels().all_finite(x, start, end)) {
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

void add_signal_energies(std::span<const double* const> blocks, std::span<const std::uint8_t> baps, int start, int end,
                         const UnallocatedBins& bins, std::span<double> signals) noexcept {
  std::size_t n = std::min(blocks.size(), signals.size());
  const auto all_finite = foundations_detail::energy_kernels().all_finite;
  bool finite = true;
  // If any block holds a non-finite coefficient, every block goes through add_signal_energy
  // instead. That function checks its own block, so each finite block still sums only the listed
  // bins.
  for (std::size_t j = 0; j < n; ++j) finite = finite && all_finite(blocks[j], start, end);
  if (!finite) {
    for (std::size_t j = 0; j < n; ++j) {
      // The span's length is `end`, taken as 0 when `end` is negative.
      add_signal_energy(std::span<const double>(blocks[j], static_cast<std::size_t>(std::max(end, 0))), baps, start, end,
                        bins, signals[j]);
    }
    return;
  }
  const double* const* x = blocks.data();
  double* out = signals.data();
  // Up to six blocks (a frame's) at a time.
  while (n > 0) {
    // Example: eight blocks run as one batch of six and then one of two.
    const std::size_t now = std::min<std::size_t>(n, 6);
    switch (now) {
      case 1: sum_squares<1>(x, bins, out); break;
      case 2: sum_squares<2>(x, bins, out); break;
      case 3: sum_squares<3>(x, bins, out); break;
      case 4: sum_squares<4>(x, bins, out); break;
      case 5: sum_squares<5>(x, bins, out); break;
      default: sum_squares<6>(x, bins, out); break;
    }
    x += now;
    out += now;
    n -= now;
  }
}

}  // namespace ac3::encoding

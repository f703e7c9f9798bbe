// The dither-flag decision both encoders make for each block of a
// full-bandwidth channel: dither only where the decoders' dither would not
// put more energy into the zero-pointer bins than the signal held there.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ac3::encoding {

// The energy the decoders' dither puts into a zero-pointer coefficient at
// exponent 0 (the variance of its values); at exponent e it is 2^-2e times
// as much.
inline constexpr double kDitherEnergy = 0.16663;

// kDitherEnergy x 2^-2e, the exponent taken as 24 above 24.
[[nodiscard]] double dither_energy(int exponent) noexcept;

// The zero-pointer bins of one allocation, in bin order.
struct UnallocatedBins {
  int count = 0;
  std::array<std::uint8_t, 256> bin;  // the first `count` entries are set
};

// The bins start..end-1 (at most 256) whose pointer in `baps` (indexed by
// bin) is 0.
void find_unallocated_bins(std::span<const std::uint8_t> baps, int start, int end, UnallocatedBins& out) noexcept;

// Adds the dither energy of `bins` under `exponents` (indexed by bin).
void add_dither_energy(std::span<const std::uint8_t> exponents, const UnallocatedBins& bins, double& dither) noexcept;

// Adds the energy of one block's `coefficients` (indexed by bin) in `bins`,
// the zero-pointer bins of `baps` over start..end-1, in bin order. With a
// coefficient that is not finite in the range, every bin of it adds its
// energy times 0 or 1, so the sum keeps what that coefficient does to it.
void add_signal_energy(std::span<const double> coefficients, std::span<const std::uint8_t> baps, int start, int end,
                       const UnallocatedBins& bins, double& signal) noexcept;

// add_signal_energy for blocks that share `baps` and so `bins` (the blocks
// of one exponent run): signals[i] takes block i's energy, added in bin
// order as there, the blocks' sums side by side so that their additions
// overlap. Only the first min(sizes) entries are used.
void add_signal_energies(std::span<const double* const> blocks, std::span<const std::uint8_t> baps, int start, int end,
                         const UnallocatedBins& bins, std::span<double> signals) noexcept;

// Adds what the zero-pointer bins `bins` of the coupling channel put into a
// coupled channel, as it decodes them through its gains (holes.hpp,
// coupling_gains; indexed by bin): the decoders' dither under `exponents`
// and the energy of `coefficients`, each bin's times its gain squared.
void add_coupled_zero_energy(std::span<const std::uint8_t> exponents, std::span<const double> coefficients,
                             const UnallocatedBins& bins, std::span<const double> gains, double& dither,
                             double& signal) noexcept;

// dithflag of a long block from the two sums over its zero-pointer bins:
// dither only where it would not add more than the signal held there.
// Holes (holes.hpp) are dithered by their own rule.
[[nodiscard]] constexpr bool dither_flag(double signal, double dither) noexcept {
  return dither > 0.0 && signal >= dither;
}

}  // namespace ac3::encoding

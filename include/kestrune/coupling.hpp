// Public interface of namespace ac3::coupling: coupling coordinates (A/52
// 7.4), their Annex E spectral-extension variant, and coupling bands.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ac3::coupling {

// One coded coordinate: cplcoexp or spxcoexp (0..15) in the low byte and
// cplcomant (4 bits) or spxcomant (2 bits) in the high byte.
struct Coordinate {
  std::uint8_t exponent = 0;
  std::uint8_t mantissa = 0;
};

inline constexpr int kMaxBands = 18;

// Coupling bands in transform bins; entries past `count` are 0. A count of 0
// marks a sub-band range that the coupling region cannot hold (see
// group_bands).
struct BandLayout {
  std::int32_t count = 0;
  std::array<std::int32_t, kMaxBands> start{};
  std::array<std::int32_t, kMaxBands> width{};
};

// The coordinate value of a coded coordinate with master exponent `master`
// (mstrcplco or mstrspxco) and a mantissa of `mantissa_bits` bits (4 for
// coupling, 2 for spectral extension).
double decode_coordinate(Coordinate c, int master, int mantissa_bits) noexcept;

// The code whose decoded value is nearest to `value` under the same master
// exponent and mantissa width; values out of reach saturate. Values not
// above 0 give exponent 15, mantissa 0.
Coordinate quantize_coordinate(double value, int master, int mantissa_bits) noexcept;

// Groups `subbands` 12-bin sub-bands starting at sub-band cplbegf into bands:
// flags[s] set (s >= 1) joins sub-band s to the band of sub-band s - 1;
// flags[0] is not read. With `subbands` at most 1 there is one band.
// Returns count 0, for the caller to report a stream error, when cplbegf is
// negative, when the sub-bands run past sub-band 17 (bin 253), or when
// `flags` holds fewer flags than there are sub-bands.
BandLayout group_bands(int cplbegf, int subbands, std::span<const bool> flags) noexcept;

// The encoder's default band structure for `subbands` sub-bands from
// cplbegf: one sub-band per band below bin 117, two from 117 to 180, three
// above. The result feeds group_bands.
std::array<bool, kMaxBands> band_structure(int cplbegf, int subbands) noexcept;

// The master exponent (0..3) for one channel's coordinate values: the
// largest whose exponent range still reaches the largest value unsaturated.
// An empty span, or one with no value above 0, gives 3.
int choose_master(std::span<const double> values) noexcept;

}  // namespace ac3::coupling

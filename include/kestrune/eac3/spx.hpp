// Spectral-extension kernels (A/52 Annex E): band layout, notch attenuation
// at the region start and at the wrap points of the translated copy, noise
// blending ratio and noise generator.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/ac3/a52.hpp"

namespace ac3::eac3 {

inline constexpr int kMaxBands = 22;

// Spectral-extension or enhanced-coupling bands in transform bins; entries
// past `count` are 0. A count of 0 marks arguments the bands cannot be built
// from (see group_bands and ecpl_group_bands).
struct BandLayout {
  std::int32_t count = 0;
  std::array<std::int32_t, kMaxBands> start{};
  std::array<std::int32_t, kMaxBands> width{};
};

// Groups `subbands` sub-bands of `subband_width` bins from bin `first`:
// flags[s] set (s >= 1) joins sub-band s to the band before it; flags[0] is
// not read. With `subbands` at most 1 there is one band. Returns count 0,
// for the caller to report a stream error, when there are more than 22
// sub-bands or `flags` holds fewer flags than there are sub-bands.
BandLayout group_bands(int first, int subbands, int subband_width,
                       std::span<const bool> flags) noexcept;

// Gain at notch position k (0..4, weights 1, 2, 3, 2, 1) for attenuation
// code spxattencod: 2^(-(code + 1) * weight / 15).
double spx_attenuation(int code, int k) noexcept;

// Attenuates the spectrum `x` (from the extension region's first bin
// `first` on) with the upper half of a notch at the region start and a full
// notch at the first bin of every band i >= 1 whose flag is set (bands whose
// translated copy wraps back to its source start). Bins outside `x` are
// skipped; a negative code leaves `x` untouched.
void spx_apply_notch(std::span<double> x, int first, const BandLayout& layout,
                     std::span<const bool> band_flags, int code) noexcept;

// Fraction of noise (0..1) blended into a band from bin `start`, `width`
// bins wide, in an extension region ending at bin `end`, with blend code
// spxblnd.
double spx_noise_ratio(int start, int width, int end, int blend) noexcept;

// Xorshift noise of unit variance in [-sqrt(3), sqrt(3)]. The owner seeds
// `state`; a zero state never leaves zero. Inline: the decoder draws one
// value per extended bin, and a loop of calls keeps the state in a register
// only when it sees the body.
struct SpxNoise {
  std::uint32_t state = 0;
  double next() noexcept {
    state = a52::xorshift32(state);
    return (state / 4294967295.0 * 2.0 - 1.0) * 1.7320508075688772;
  }
};

}  // namespace ac3::eac3

// Estimation of the joint object coding upmix matrix at the encoder: per
// parameter band, each object's cross-energy with the bed times the inverse
// of the bed's covariance -- the least-squares estimate of the object from
// the five bed channels, taking the objects as mutually uncorrelated, with a
// small diagonal load so that sparse bands stay invertible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrune/dsp.hpp"

namespace ac3::oba {

inline constexpr std::size_t kUpmixBedChannels = 5;

// Pan gains of one object in the bed channel order L, C, R, Ls, Rs.
using PanGains = std::array<double, kUpmixBedChannels>;

// Energy per parameter band of one 1536-sample frame in the MDCT domain:
// six windowed 512-sample blocks starting 256 samples before the frame
// (zeros there: the frame is measured on its own), bins 4k to 4k + 3 going
// to band band_map[k]. `energies` is overwritten. False, changing nothing,
// unless `samples` holds at least 1536 samples, `band_map` exactly 64
// entries and `energies` an element for every band the map names.
[[nodiscard]] bool band_energy(std::span<const float> samples, std::span<const std::uint8_t> band_map,
                               std::span<double> energies, bool fast_mdct) noexcept;

// The same in the 64-band QMF domain, QMF band k going to band band_map[k];
// `qmf` carries the object's analysis history from frame to frame and
// advances by 1536 samples. False, changing nothing (`qmf` included), on
// the same conditions.
[[nodiscard]] bool qmf_band_energy(std::span<const float> samples, std::span<const std::uint8_t> band_map,
                                   std::span<double> energies, dsp::QmfAnalysis& qmf) noexcept;

// The upmix matrix of N objects over `bands` parameter bands. `energies`
// holds each object's band energies with its gain applied (N x bands,
// object-major), `pan_gains` its unit-power pan gains without its gain.
// Writes every entry of `matrix`, N x 5 x bands with object o, bed channel
// l, band b at (o x 5 + l) x bands + b: objects without energy in a band,
// and every object in a band whose covariance cannot be inverted, get 0;
// the others their estimate clamped to [-9.5, 9.4]. False, changing
// nothing, when `bands` is 0 or the spans do not have these sizes.
[[nodiscard]] bool estimate_upmix(std::span<const double> energies, std::span<const PanGains> pan_gains,
                                  std::size_t bands, std::span<double> matrix) noexcept;

}  // namespace ac3::oba

// The powers a frame's band energies add up, kept apart from the adding so
// that one analysis serves several band configurations: the analysis filter
// banks run once a frame (the QMF bank carries history), while a unit coded
// with fewer parameter bands needs the same frame's energies in those bands.
// Adding them up in the analysis order gives the very sums band_energy and
// qmf_band_energy give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrune/dsp.hpp"

namespace ac3::oba::detail {

// Six MDCT blocks of 256 bins, or 24 QMF time slots of 64 bands: a row of
// each analysis step's powers.
inline constexpr std::size_t kFramePowers = 1536;
inline constexpr std::size_t kMdctPowerRow = 256;
inline constexpr std::size_t kQmfPowerRow = 64;
using FramePowers = std::span<double, kFramePowers>;

// The squared MDCT bins of one 1536-sample frame, block by block, as
// band_energy measures it. False, writing nothing, for fewer samples.
[[nodiscard]] bool mdct_powers(std::span<const float> samples, FramePowers powers, bool fast_mdct) noexcept;

// The QMF band powers of one frame, time slot by time slot; `qmf` advances
// by 1536 samples. False, changing nothing, for fewer samples.
[[nodiscard]] bool qmf_powers(std::span<const float> samples, FramePowers powers, dsp::QmfAnalysis& qmf) noexcept;

// Overwrites `energies` with the powers added up per band of `band_map` (64
// slots) in the order they were measured: each row's values go to the band
// of their slot, a row of 256 MDCT bins four to a slot, a row of 64 QMF
// bands one. `energies` must name every band the map does.
void add_band_powers(std::span<const double, kFramePowers> powers, std::size_t row,
                     std::span<const std::uint8_t> band_map, std::span<double> energies) noexcept;

}  // namespace ac3::oba::detail

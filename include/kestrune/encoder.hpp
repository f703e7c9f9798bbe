// Encoder-side choices shared by the AC-3 and E-AC-3 encoders: the channel
// bandwidth code (chbwcod) chosen per frame from what is audible and from the
// bit rate per channel.
#pragma once

#include <cstdint>
#include <span>

#include "kestrune/ac3/types.hpp"

namespace ac3::encoder {

// Lowers peaks[i] to the exponent of coefficients[i] where that is smaller,
// for every bin both spans hold. The caller fills the 253 peaks with 24 (the
// exponent of zero) before a frame, then folds in every block of every
// full-bandwidth channel.
void accumulate_peak_exponents(std::span<const double> coefficients, std::span<std::uint8_t> peaks) noexcept;

// The end of the highest band whose integrated level exceeds the A/52
// hearing threshold, as an end bin 73..253.
int audible_endmant(std::span<const std::uint8_t> peaks, SampleRate rate) noexcept;

// The smallest chbwcod (0..60) whose end bin 3 * chbwcod + 73 reaches endmant.
int chbwcod_for_endmant(int endmant) noexcept;

// The highest chbwcod the bit rate per channel affords, 24..60; a channel
// count of 0 or less counts as 1.
int rate_ceiling_chbwcod(unsigned bitrate_kbps, int channels) noexcept;

// The frame's chbwcod, 0..60: the audible bandwidth under the rate ceiling,
// narrowing by at most 2 codes per frame from `previous` (-1 for none).
int choose_chbwcod(unsigned bitrate_kbps, int channels, std::span<const std::uint8_t> peaks, SampleRate rate,
                   int previous) noexcept;

}  // namespace ac3::encoder

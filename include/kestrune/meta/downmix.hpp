// Downmix coefficients (Lo/Ro, Lt/Rt, mono), the mono-downmix peak meter and
// the dialogue-normalisation and LFE-mix gains.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/ac3/types.hpp"

namespace ac3::meta {

// cmixlev.
enum class CentreMixLevel : std::uint8_t { kMinus3dB = 0, kMinus4_5dB = 1, kMinus6dB = 2 };

// surmixlev.
enum class SurroundMixLevel : std::uint8_t { kMinus3dB = 0, kMinus6dB = 1, kSilent = 2 };

// Matrix columns are the five full-bandwidth inputs in acmod order; columns
// past the mode's channel count are zero and the LFE is never an input. Gains
// are linear. Dual mono and any acmod outside 0..7 give all zeros.

// Row 0 gives Lo, row 1 Ro.
std::array<std::array<double, 5>, 2> stereo_downmix(Acmod acmod, double centre, double surround) noexcept;
// Rows 0 and 1 are the direct parts of Lt and Rt; row 2 weighs the surround
// sum, which is subtracted from Lt and added to Rt.
std::array<std::array<double, 5>, 3> ltrt_downmix(Acmod acmod, double centre, double surround) noexcept;
std::array<double, 5> mono_downmix(Acmod acmod, double centre, double surround) noexcept;

// Peak level in dBFS of the mono downmix of `history` (256 samples per
// channel, the block before) followed by `channels`. Only the mode's
// full-bandwidth channels count; an acmod outside 0..7 counts none.
double mono_downmix_peak_dbfs(std::span<const std::array<double, 256>> history,
                              std::span<const std::span<const float>> channels, Acmod acmod, double centre,
                              double surround) noexcept;
double mono_downmix_peak_dbfs(std::span<const std::span<const float>> channels, Acmod acmod, double centre,
                              double surround) noexcept;

// Linear gain that brings dialogue at -dialnorm dBFS to -31 dBFS; 1.0 for a
// value outside 1..31.
double dialnorm_gain(int dialnorm) noexcept;
// Linear gain of a level in dB.
double lfe_mix_gain(double level_db) noexcept;

}  // namespace ac3::meta

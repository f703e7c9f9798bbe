// Linear downmix gains of the mix-level codes both formats carry: the AC-3
// cmixlev and surmixlev and the Annex E 3-bit level codes.
#pragma once

#include "kestrune/meta/downmix.hpp"

namespace ac3::foundations_detail {

// cmixlev: -3, -4.5 (also the reserved code) or -6 dB.
double centre_mix_gain(meta::CentreMixLevel level) noexcept;
// surmixlev: -3 dB, -6 dB (also the reserved code) or silent.
double surround_mix_gain(meta::SurroundMixLevel level) noexcept;
// An Annex E ltrt/loro level code: 2^((2 - code) / 4), 0 for code 7; -3 dB
// for a value outside 0..7.
double mix_level_gain(unsigned code) noexcept;

}  // namespace ac3::foundations_detail

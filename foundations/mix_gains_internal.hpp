// Linear downmix gains of the mix-level codes both formats carry: the AC-3
// cmixlev and surmixlev and the Annex E 3-bit level codes.
#pragma once

#include <optional>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/downmix.hpp"

namespace ac3::foundations_detail {

// The linear centre and surround gains of the Lo/Ro (and mono) and Lt/Rt
// downmixes, as a decoder takes them from a stream; the defaults are those
// of a stream that gives none.
struct DownmixGains {
  double loro_centre = 0.5946035575013605;  // -4.5 dB
  double loro_surround = 0.5;               // -6 dB
  double ltrt_centre = a52::kMinus3dB;
  double ltrt_surround = a52::kMinus3dB;
};

// AC-3: cmixlev and surmixlev, where the frame carries them, set the Lo/Ro
// levels; Lt/Rt stays at -3 dB, its surround silent when surmixlev is.
DownmixGains downmix_gains(std::optional<meta::CentreMixLevel> centre,
                           std::optional<meta::SurroundMixLevel> surround) noexcept;
// E-AC-3: the Annex E mixing metadata's four levels, the defaults without it.
DownmixGains downmix_gains(const std::optional<meta::MixMetadata>& metadata) noexcept;

// cmixlev: -3, -4.5 (also the reserved code) or -6 dB.
double centre_mix_gain(meta::CentreMixLevel level) noexcept;
// surmixlev: -3 dB, -6 dB (also the reserved code) or silent.
double surround_mix_gain(meta::SurroundMixLevel level) noexcept;
// An Annex E ltrt/loro level code: 2^((2 - code) / 4), 0 for code 7; -3 dB
// for a value outside 0..7.
double mix_level_gain(unsigned code) noexcept;

}  // namespace ac3::foundations_detail

// Linear downmix gains of the coded mix levels, shared by the encoders' peak
// guards and the decoders' output stage.
#include <array>

#include "foundations/mix_gains_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::foundations_detail {
namespace {

// Indexed by a 3-bit mix-level code: code 0 is sqrt(2), each step divides by 2^(1/4), and code 7
// is silence.
constexpr std::array<double, 8> kLevelGains = {
    1.4142135623730951, 1.189207115002721, 1.0, 0.8408964152537145,
    0.7071067811865476, 0.5946035575013605, 0.5, 0.0,
};

}  // namespace

double centre_mix_gain(meta::CentreMixLevel level) noexcept {
  switch (level) {
    case meta::CentreMixLevel::kMinus3dB: return a52::kMinus3dB;
    case meta::CentreMixLevel::kMinus6dB: return 0.5;
    // Every other level, including out-of-range values, gives 2^-0.75.
    default: return 0.5946035575013605;
  }
}

double surround_mix_gain(meta::SurroundMixLevel level) noexcept {
  switch (level) {
    case meta::SurroundMixLevel::kMinus3dB: return a52::kMinus3dB;
    case meta::SurroundMixLevel::kSilent: return 0.0;
    // Every level other than -3 dB and silent gives 0.5.
    default: return 0.5;
  }
}

// Codes past 7 fall back to the -3 dB gain instead of indexing past the table.
double mix_level_gain(unsigned code) noexcept { return code < kLevelGains.size() ? kLevelGains[code] : a52::kMinus3dB; }

// Only the LoRo gains come from the levels; the LtRt gains keep DownmixGains' defaults, except
// that a silent surround also silences ltrt_surround. An absent level leaves its default.
DownmixGains downmix_gains(std::optional<meta::CentreMixLevel> centre,
                           std::optional<meta::SurroundMixLevel> surround) noexcept {
  DownmixGains g;
  if (centre) g.loro_centre = centre_mix_gain(*centre);
  if (surround) {
    g.loro_surround = surround_mix_gain(*surround);
    if (*surround == meta::SurroundMixLevel::kSilent) g.ltrt_surround = 0.0;
  }
  return g;
}

DownmixGains downmix_gains(const std::optional<meta::MixMetadata>& metadata) noexcept {
  DownmixGains g;
  // Without metadata every gain keeps its default; with metadata all four are taken from their
  // codes.
  if (!metadata) return g;
  g.loro_centre = mix_level_gain(metadata->lorocmixlev);
  g.loro_surround = mix_level_gain(metadata->lorosurmixlev);
  g.ltrt_centre = mix_level_gain(metadata->ltrtcmixlev);
  g.ltrt_surround = mix_level_gain(metadata->ltrtsurmixlev);
  return g;
}

}  // namespace ac3::foundations_detail

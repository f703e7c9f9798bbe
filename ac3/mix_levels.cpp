// Downmix gains from the level codes a frame or programme carries.
#include <array>

#include "kestrune/ac3/output.hpp"

namespace ac3 {

namespace {

constexpr double kMinus3dB = 0.7071067811865476;

// Annex E 3-bit downmix level codes: 2^((2 - code) / 4), and 0 for code 7.
constexpr std::array<double, 8> kLevelGains = {
    1.4142135623730951, 1.189207115002721, 1.0, 0.8408964152537145,
    0.7071067811865476, 0.5946035575013605, 0.5, 0.0,
};

double level_gain(unsigned code) noexcept { return code < kLevelGains.size() ? kLevelGains[code] : kMinus3dB; }

}  // namespace

MixLevels mix_levels(std::optional<meta::CentreMixLevel> centre,
                     std::optional<meta::SurroundMixLevel> surround) noexcept {
  MixLevels levels;
  if (centre) {
    switch (*centre) {
      case meta::CentreMixLevel::kMinus3dB: levels.loro_centre = kMinus3dB; break;
      case meta::CentreMixLevel::kMinus6dB: levels.loro_centre = 0.5; break;
      default: levels.loro_centre = 0.5946035575013605; break;
    }
  }
  if (surround) {
    switch (*surround) {
      case meta::SurroundMixLevel::kMinus3dB: levels.loro_surround = kMinus3dB; break;
      case meta::SurroundMixLevel::kSilent:
        levels.loro_surround = 0.0;
        levels.ltrt_surround = 0.0;
        break;
      default: break;
    }
  }
  return levels;
}

MixLevels mix_levels(const std::optional<meta::MixMetadata>& metadata) noexcept {
  MixLevels levels;
  if (!metadata) return levels;
  levels.loro_centre = level_gain(metadata->lorocmixlev);
  levels.loro_surround = level_gain(metadata->lorosurmixlev);
  levels.ltrt_centre = level_gain(metadata->ltrtcmixlev);
  levels.ltrt_surround = level_gain(metadata->ltrtsurmixlev);
  levels.dmixmod = metadata->dmixmod;
  if (metadata->lfemixlevcod) {
    levels.lfe_level_db = 10.0 - static_cast<double>(*metadata->lfemixlevcod);
  } else {
    levels.lfe_level_db.reset();
  }
  return levels;
}

}  // namespace ac3

// Downmix gains from the level codes a frame or programme carries.
#include "foundations/mix_gains_internal.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3 {

MixLevels mix_levels(std::optional<meta::CentreMixLevel> centre,
                     std::optional<meta::SurroundMixLevel> surround) noexcept {
  MixLevels levels;
  if (centre) levels.loro_centre = foundations_detail::centre_mix_gain(*centre);
  if (surround) {
    levels.loro_surround = foundations_detail::surround_mix_gain(*surround);
    if (*surround == meta::SurroundMixLevel::kSilent) levels.ltrt_surround = 0.0;
  }
  return levels;
}

MixLevels mix_levels(const std::optional<meta::MixMetadata>& metadata) noexcept {
  MixLevels levels;
  if (!metadata) return levels;
  levels.loro_centre = foundations_detail::mix_level_gain(metadata->lorocmixlev);
  levels.loro_surround = foundations_detail::mix_level_gain(metadata->lorosurmixlev);
  levels.ltrt_centre = foundations_detail::mix_level_gain(metadata->ltrtcmixlev);
  levels.ltrt_surround = foundations_detail::mix_level_gain(metadata->ltrtsurmixlev);
  levels.dmixmod = metadata->dmixmod;
  if (metadata->lfemixlevcod) {
    levels.lfe_level_db = 10.0 - static_cast<double>(*metadata->lfemixlevcod);
  } else {
    levels.lfe_level_db.reset();
  }
  return levels;
}

}  // namespace ac3

// Downmix gains from the level codes a frame or programme carries.
#include "foundations/mix_gains_internal.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3 {

namespace {

// Copies only the four downmix gains; every other MixLevels member keeps its default value, which
// callers such as the metadata overload fill in afterwards.
MixLevels with_gains(const foundations_detail::DownmixGains& g) noexcept {
  MixLevels levels;
  levels.loro_centre = g.loro_centre;
  levels.loro_surround = g.loro_surround;
  levels.ltrt_centre = g.ltrt_centre;
  levels.ltrt_surround = g.ltrt_surround;
  return levels;
}

}  // namespace

MixLevels mix_levels(std::optional<meta::CentreMixLevel> centre,
                     std::optional<meta::SurroundMixLevel> surround) noexcept {
  return with_gains(foundations_detail::downmix_gains(centre, surround));
}

MixLevels mix_levels(const std::optional<meta::MixMetadata>& metadata) noexcept {
  // Without metadata no gains are computed, and the default MixLevels is returned.
  if (!metadata) return MixLevels{};
  MixLevels levels = with_gains(foundations_detail::downmix_gains(metadata));
  levels.dmixmod = metadata->dmixmod;
  if (metadata->lfemixlevcod) {
    // The level in dB is 10 minus the code, so code 0 gives 10 dB and code 10 gives 0 dB.
    levels.lfe_level_db = 10.0 - static_cast<double>(*metadata->lfemixlevcod);
  } else {
    levels.lfe_level_db.reset();
  }
  return levels;
}

}  // namespace ac3

// The dynamic-range words of one E-AC-3 frame, measured from its PCM.
#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "foundations/mix_gains_internal.hpp"

namespace ac3::eac3::detail {

FrameMetadata measure_frame_metadata(const FrameConfig& config, std::span<const std::array<double, 256>> history,
                                     Channels channels, std::optional<meta::RangeController>& drc,
                                     std::optional<meta::HeavyCompressor>& heavy,
                                     std::optional<meta::RangeController>& drc2,
                                     std::optional<meta::HeavyCompressor>& heavy2) {
  // The heavy-compression peak guard listens to the mono downmix at the
  // stream's own Lo/Ro levels when it carries them.
  double centre = 0.5946035575013605;
  double surround = 0.5;
  if (config.mix_metadata) {
    centre = ac3::foundations_detail::mix_level_gain(config.mix_metadata->lorocmixlev);
    surround = ac3::foundations_detail::mix_level_gain(config.mix_metadata->lorosurmixlev);
  }
  const bool dual = config.acmod == Acmod::kDualMono;
  const ac3::encoding::RangeControllers controllers{drc ? &*drc : nullptr, heavy ? &*heavy : nullptr,
                                     dual && drc2 ? &*drc2 : nullptr, dual && heavy2 ? &*heavy2 : nullptr};
  const ac3::encoding::RangeWords words =
      ac3::encoding::measure_range_words(config.acmod, blocks_of(config.numblkscod), config.dialnorm, config.dialnorm2.value_or(31),
                          centre, surround, history, channels, controllers);
  FrameMetadata m;
  m.dynrng = words.dynrng;
  m.dynrng2 = words.dynrng2;
  m.compr = words.compr;
  m.compr2 = words.compr2;
  return m;
}

}  // namespace ac3::eac3::detail

// The dynamic-range words of one E-AC-3 frame, measured from its PCM.
#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"

namespace ac3::eac3::detail {

FrameMetadata measure_frame_metadata(const FrameConfig& config, std::span<const std::array<double, 256>> history,
                                     Channels channels, std::optional<meta::RangeController>& drc,
                                     std::optional<meta::HeavyCompressor>& heavy,
                                     std::optional<meta::RangeController>& drc2,
                                     std::optional<meta::HeavyCompressor>& heavy2,
                                     std::optional<double> programme_peak_dbfs) {
  const bool dual = config.acmod == Acmod::kDualMono;
  // The second controllers take part only in dual mono; for any other acmod they are passed as
  // null even when they are set.
  const ac3::encoding::RangeControllers controllers{drc ? &*drc : nullptr, heavy ? &*heavy : nullptr,
                                     dual && drc2 ? &*drc2 : nullptr, dual && heavy2 ? &*heavy2 : nullptr};
  const ac3::encoding::RangeWords words =
      ac3::encoding::measure_range_words(config.acmod, config.lfe, blocks_of(config.numblkscod), config.dialnorm,
                                         config.dialnorm2.value_or(31),
                                         ac3::foundations_detail::downmix_gains(config.mix_metadata), history, channels,
                                         controllers, programme_peak_dbfs);
  // Only the four range words are copied into the metadata; the other fields keep FrameMetadata's
  // defaults.
  FrameMetadata m;
  m.dynrng = words.dynrng;
  m.dynrng2 = words.dynrng2;
  m.compr = words.compr;
  m.compr2 = words.compr2;
  return m;
}

}  // namespace ac3::eac3::detail

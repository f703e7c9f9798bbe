// The dynamic-range and heavy-compression words the encoders measure from
// a frame's PCM.
#include <algorithm>
#include <cstddef>

#include "foundations/encoding/analysis.hpp"
#include "foundations/encoding/programme_peak.hpp"

namespace ac3::encoding {

// Leaves each word at its RangeWords default when its controller is null. The dynrng values come
// from the drc controller once per block. The compr value comes from one peak taken over the whole
// frame. dynrng2 and compr2 are set only in dual mono, from channel 1 and dialnorm2.
RangeWords measure_range_words(Acmod acmod, bool lfe, int blocks, int dialnorm, int dialnorm2,
                               const DownmixGains& gains, std::span<const std::array<double, 256>> history,
                               std::span<const std::span<const float>> channels, const RangeControllers& c,
                               std::optional<double> more_peak_dbfs) {
  RangeWords w;
  const bool dual = acmod == Acmod::kDualMono;
  const int nfchans = fullbw_channel_count(acmod);
  // Samples per channel that the frame covers: 6 blocks give 1536.
  const auto frame = static_cast<std::size_t>(256 * blocks);
  // Samples 256b .. 256b + 255 of channel ch, so every channel row must hold at least 256 × blocks
  // samples.
  auto block_of = [&](int ch, int b) {
    return channels[static_cast<std::size_t>(ch)].subspan(static_cast<std::size_t>(256 * b), 256);
  };
  std::array<std::span<const float>, 5> spans;

  if (c.drc != nullptr) {
    // Dual mono measures the first programme alone.
    const int measured = dual ? 1 : nfchans;
    for (int b = 0; b < blocks; ++b) {
      for (int ch = 0; ch < measured; ++ch) spans[static_cast<std::size_t>(ch)] = block_of(ch, b);
      const double level = meta::level_dbfs(std::span(spans.data(), static_cast<std::size_t>(measured)));
      // next is called once per block in block order, so the controller's state advances block by
      // block.
      w.dynrng[static_cast<std::size_t>(b)] = c.drc->next(level, dialnorm);
    }
  }
  if (dual && c.drc2 != nullptr) {
    for (int b = 0; b < blocks; ++b) {
      spans[0] = block_of(1, b);
      w.dynrng2[static_cast<std::size_t>(b)] = c.drc2->next(meta::level_dbfs(std::span(spans.data(), 1)), dialnorm2);
    }
  }
  if (c.heavy != nullptr) {
    // The LFE takes the first programme's compr, so it counts with it.
    const std::size_t lfe_row = static_cast<std::size_t>(nfchans);
    // The LFE counts only when it is flagged and channels really holds a row past the
    // full-bandwidth ones.
    const bool with_lfe = lfe && lfe_row < channels.size();
    double peak = 0.0;
    if (dual) {
      peak = meta::channel_peak_dbfs(history[0], channels[0].first(frame));
      if (with_lfe) {
        // With no history row for the LFE, an empty span is passed, so its peak comes from the
        // frame's samples alone.
        const std::span<const double> before = lfe_row < history.size() ? std::span<const double>(history[lfe_row])
                                                                        : std::span<const double>();
        peak = std::max(peak, meta::channel_peak_dbfs(before, channels[lfe_row].first(frame)));
      }
    } else {
      std::array<std::span<const float>, 6> frame_spans;
      // For example, 3/2 with LFE gives 5 + 1 = 6 rows, which is the size of frame_spans.
      const std::size_t counted = lfe_row + (with_lfe ? 1 : 0);
      for (std::size_t ch = 0; ch < counted; ++ch) frame_spans[ch] = channels[ch].first(frame);
      peak = programme_peak_dbfs(acmod, with_lfe, gains, history, std::span(frame_spans.data(), counted));
      // The extra peak can only raise the measured one, and it is not used in dual mono.
      if (more_peak_dbfs) peak = std::max(peak, *more_peak_dbfs);
    }
    w.compr = c.heavy->next(peak, dialnorm);
  }
  if (dual && c.heavy2 != nullptr) {
    // The second programme is channel 1 against history row 1.
    w.compr2 = c.heavy2->next(meta::channel_peak_dbfs(history[1], channels[1].first(frame)), dialnorm2);
  }
  return w;
}

}  // namespace ac3::encoding

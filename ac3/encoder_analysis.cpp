// Analysis of one AC-3 frame: dynamic-range words, block switching, the
// forward transforms, the bandwidth and the frame's size in words.
#include <algorithm>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "foundations/encoding/analysis.hpp"
#include "kestrune/encoder.hpp"

namespace ac3::detail {

void measure_dynamic_range(Ac3EncoderState& s, Channels channels) {
  FrameDecisions& f = s.frame;
  const EncoderConfig& c = s.config;
  const encoding::RangeControllers controllers{s.drc ? &*s.drc : nullptr, s.heavy ? &*s.heavy : nullptr,
                                     s.drc2 ? &*s.drc2 : nullptr, s.heavy2 ? &*s.heavy2 : nullptr};
  // The compr guard hears the downmixes at the levels this stream gives a
  // decoder; the history holds every channel's block before the frame, the
  // LFE's after the full-bandwidth ones.
  const encoding::RangeWords words = encoding::measure_range_words(
      c.acmod, c.lfe, kBlocks, c.dialnorm, c.dialnorm2.value_or(31), foundations_detail::downmix_gains(c.cmixlev, c.surmixlev),
      s.history, channels, controllers);
  f.dynrng = words.dynrng;
  f.dynrng2 = words.dynrng2;
  f.compr = words.compr.value_or(0);
  f.compr2 = words.compr2.value_or(0);
}

void switch_blocks(Ac3EncoderState& s, Channels channels) {
  FrameDecisions& f = s.frame;
  // A new frame's input, switched anew.
  forget_loudness(s);
  const auto count = static_cast<std::size_t>(f.nfchans);
  for (auto& flags : f.blksw) flags.fill(false);
  encoding::switch_blocks(s.detectors, channels.first(count), kBlocks, std::span(f.blksw).first(count));
  for (int ch = 0; ch < kMaxFbw; ++ch) {
    const auto& flags = f.blksw[static_cast<std::size_t>(ch)];
    s.transient[static_cast<std::size_t>(ch)] = std::find(flags.begin(), flags.end(), true) != flags.end();
  }
}

void transform_channels(Ac3EncoderState& s, Channels channels) {
  FrameDecisions& f = s.frame;
  for (int slot = 0; slot < f.channels; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    s.history_before[i] = s.history[i];
    const std::span<const bool> blksw = slot < f.nfchans ? std::span<const bool>(f.blksw[i]) : std::span<const bool>();
    encoding::transform_channel(channels[i].first(kFrameSamples), kBlocks, blksw, s.config.fast_mdct, s.history[i],
                      s.analysis_scratch,
                      std::span<double>(s.coefficients).subspan(static_cast<std::size_t>(slot * kBlocks * kBins),
                                                                static_cast<std::size_t>(kBlocks * kBins)));
  }
}

void choose_bandwidth(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  const EncoderConfig& c = s.config;
  if (c.chbwcod >= 0) {
    f.chbwcod = c.chbwcod;
  } else {
    s.peaks.fill(24);
    for (int ch = 0; ch < f.nfchans; ++ch) {
      for (int b = 0; b < kBlocks; ++b) encoder::accumulate_peak_exponents(s.coefficients_of(ch, b), s.peaks);
    }
    f.chbwcod = encoder::choose_chbwcod(static_cast<unsigned>(c.bitrate_kbps), f.nfchans, s.peaks, c.sample_rate,
                                        s.previous_chbwcod);
    s.previous_chbwcod = f.chbwcod;
  }
  f.endmant = 3 * f.chbwcod + 73;
}

void fix_frame_size(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  const EncoderConfig& c = s.config;
  // The words emitted so far follow the exact long-run rate; at 44.1 kHz the
  // frames alternate between the Table 5.18 size and one word more.
  s.rate_sum += static_cast<std::uint64_t>(c.bitrate_kbps) * 1536000u;
  const std::uint64_t total = s.rate_sum / (16u * sample_rate_hz(c.sample_rate));
  f.words = static_cast<int>(total - s.words_emitted);
  s.words_emitted = total;

  const auto row = static_cast<int>(
      std::find(a52_nominal_bitrates.begin(), a52_nominal_bitrates.end(), c.bitrate_kbps) - a52_nominal_bitrates.begin());
  const unsigned fscod = static_cast<unsigned>(c.sample_rate);
  const int table_words = a52_frame_size_table[static_cast<std::size_t>(row)][fscod];
  f.frmsizecod = 2 * row + (f.words != table_words ? 1 : 0);

  f.codes = first_code_set(c);
}

BitAllocCodes first_code_set(const EncoderConfig& c) noexcept {
  const int fgaincod = c.fgaincod >= 0 ? c.fgaincod : rate_adaptive_fgaincod(c.bitrate_kbps, fullbw_channel_count(c.acmod));
  return BitAllocCodes{2, 1, 1, 3, 4, fgaincod};
}

}  // namespace ac3::detail

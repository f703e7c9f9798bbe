// Analysis of one AC-3 frame: dynamic-range words, block switching, the
// forward transforms, the bandwidth and the frame's size in words.
#include <algorithm>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "foundations/transient_internal.hpp"
#include "kestrune/ac3/transform.hpp"
#include "kestrune/encoder.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::detail {
namespace {

double centre_gain(meta::CentreMixLevel level) noexcept {
  switch (level) {
    case meta::CentreMixLevel::kMinus3dB: return 0.7071067811865476;
    case meta::CentreMixLevel::kMinus6dB: return 0.5;
    default: return 0.5946035575013605;
  }
}

double surround_gain(meta::SurroundMixLevel level) noexcept {
  switch (level) {
    case meta::SurroundMixLevel::kMinus3dB: return 0.7071067811865476;
    case meta::SurroundMixLevel::kSilent: return 0.0;
    default: return 0.5;
  }
}

std::span<const float> frame_of(Channels channels, int ch) noexcept {
  return channels[static_cast<std::size_t>(ch)].first(kFrameSamples);
}

std::span<const float> block_of(Channels channels, int ch, int block) noexcept {
  return channels[static_cast<std::size_t>(ch)].subspan(static_cast<std::size_t>(block * 256), 256);
}

}  // namespace

void measure_dynamic_range(Ac3EncoderState& s, Channels channels) {
  FrameDecisions& f = s.frame;
  const EncoderConfig& c = s.config;
  f.dynrng.fill(0);
  f.dynrng2.fill(0);
  f.compr = 0;
  f.compr2 = 0;
  const bool dual = c.acmod == Acmod::kDualMono;
  std::array<std::span<const float>, kMaxFbw> spans;

  if (s.drc) {
    // Dual mono measures the first programme alone; the LFE never counts.
    const int measured = dual ? 1 : f.nfchans;
    for (int b = 0; b < kBlocks; ++b) {
      for (int ch = 0; ch < measured; ++ch) spans[static_cast<std::size_t>(ch)] = block_of(channels, ch, b);
      const double level = meta::level_dbfs(std::span(spans.data(), static_cast<std::size_t>(measured)));
      f.dynrng[static_cast<std::size_t>(b)] = s.drc->next(level, c.dialnorm);
    }
  }
  if (dual && s.drc2) {
    for (int b = 0; b < kBlocks; ++b) {
      spans[0] = block_of(channels, 1, b);
      const double level = meta::level_dbfs(std::span(spans.data(), 1));
      f.dynrng2[static_cast<std::size_t>(b)] = s.drc2->next(level, c.dialnorm2.value_or(31));
    }
  }
  if (s.heavy) {
    double peak = 0.0;
    if (dual) {
      peak = meta::channel_peak_dbfs(s.history[0], frame_of(channels, 0));
    } else {
      for (int ch = 0; ch < f.nfchans; ++ch) spans[static_cast<std::size_t>(ch)] = frame_of(channels, ch);
      peak = meta::mono_downmix_peak_dbfs(
          std::span<const std::array<double, 256>>(s.history.data(), static_cast<std::size_t>(f.nfchans)),
          std::span(spans.data(), static_cast<std::size_t>(f.nfchans)), c.acmod, centre_gain(c.cmixlev),
          surround_gain(c.surmixlev));
    }
    f.compr = s.heavy->next(peak, c.dialnorm);
  }
  if (dual && s.heavy2) {
    const double peak = meta::channel_peak_dbfs(s.history[1], frame_of(channels, 1));
    f.compr2 = s.heavy2->next(peak, c.dialnorm2.value_or(31));
  }
}

void switch_blocks(Ac3EncoderState& s, Channels channels) {
  FrameDecisions& f = s.frame;
  for (int ch = 0; ch < kMaxFbw; ++ch) {
    f.blksw[static_cast<std::size_t>(ch)].fill(false);
    s.transient[static_cast<std::size_t>(ch)] = false;
  }
  // Every channel's detector on one block at a time, side by side.
  const auto count = static_cast<std::size_t>(f.nfchans);
  for (int b = 0; b < kBlocks; ++b) {
    std::array<const float*, kMaxFbw> blocks{};
    std::array<bool, kMaxFbw> found{};
    for (std::size_t ch = 0; ch < count; ++ch) blocks[ch] = block_of(channels, static_cast<int>(ch), b).data();
    detect_transients(std::span(s.detectors).first(count), std::span(blocks).first(count), std::span(found).first(count));
    for (std::size_t ch = 0; ch < count; ++ch) {
      f.blksw[ch][static_cast<std::size_t>(b)] = found[ch];
      s.transient[ch] = s.transient[ch] || found[ch];
    }
  }
}

void transform_channels(Ac3EncoderState& s, Channels channels) {
  FrameDecisions& f = s.frame;
  const bool fast = s.config.fast_mdct;
  for (int slot = 0; slot < f.channels; ++slot) {
    const float* pcm = channels[static_cast<std::size_t>(slot)].data();
    const auto& history = s.history[static_cast<std::size_t>(slot)];
    const bool fbw = slot < f.nfchans;
    auto switched = [&](int b) { return fbw && f.blksw[static_cast<std::size_t>(slot)][static_cast<std::size_t>(b)]; };
    // The 512 samples from 256 b - 256 to 256 b + 255, windowed.
    auto window = [&](int b, std::array<double, 512>& out) {
      for (int n = 0; n < 256; ++n) {
        s.block_input[static_cast<std::size_t>(n)] =
            b == 0 ? history[static_cast<std::size_t>(n)] : static_cast<double>(pcm[256 * b - 256 + n]);
        s.block_input[static_cast<std::size_t>(256 + n)] = static_cast<double>(pcm[256 * b + n]);
      }
      apply_analysis_window(s.block_input, out);
    };

    int b = 0;
    while (b < kBlocks) {
      if (fast && b <= 2 && !switched(b) && !switched(b + 1) && !switched(b + 2) && !switched(b + 3)) {
        for (int k = 0; k < 4; ++k) window(b + k, s.windowed[static_cast<std::size_t>(k)]);
        mdct512_forward_batch4(s.windowed[0], s.windowed[1], s.windowed[2], s.windowed[3], s.coefficients_of(slot, b),
                               s.coefficients_of(slot, b + 1), s.coefficients_of(slot, b + 2),
                               s.coefficients_of(slot, b + 3));
        b += 4;
        continue;
      }
      auto& w = s.windowed[0];
      window(b, w);
      auto out = s.coefficients_of(slot, b);
      if (switched(b)) {
        mdct256_forward_first(std::span<const double, 256>(w.data(), 256), s.short_first, fast);
        mdct256_forward_second(std::span<const double, 256>(w.data() + 256, 256), s.short_second, fast);
        for (int k = 0; k < 128; ++k) {
          out[static_cast<std::size_t>(2 * k)] = s.short_first[static_cast<std::size_t>(k)];
          out[static_cast<std::size_t>(2 * k + 1)] = s.short_second[static_cast<std::size_t>(k)];
        }
      } else {
        mdct512_forward(w, out, fast);
      }
      ++b;
    }
    auto& next = s.history[static_cast<std::size_t>(slot)];
    for (int n = 0; n < 256; ++n) next[static_cast<std::size_t>(n)] = static_cast<double>(pcm[1280 + n]);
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

  const int fgaincod = c.fgaincod >= 0 ? c.fgaincod : rate_adaptive_fgaincod(c.bitrate_kbps, f.nfchans);
  f.codes = BitAllocCodes{2, 1, 1, 3, 4, fgaincod};
}

}  // namespace ac3::detail

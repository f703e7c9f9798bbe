// The first stages of an E-AC-3 frame: block switching and the transforms
// of every channel, then the coding tools (tools.hpp), the transient
// pre-noise information, the bandwidth and rematrixing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/bandwidth_internal.hpp"
#include "foundations/transient_prenoise_reach_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/encoder.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// a / b rounded toward minus infinity, for b > 0.
constexpr int floor_div(int a, int b) noexcept { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The decoder rewrites the stretch that ends at the signalled location with
// audio from before it (A/52 Annex E). The location is where the transient
// lies in the decoded frame: the output lags the input by one block, so a
// transient the detector finds in segment q of block b lies at
// 256 (b + 1) + 64 q of the decoded frame; one found in the last block lies
// in the next frame's first block, and that frame carries it. A channel
// signals its first transient whose processing the decoder can apply
// (prenoise_fits, with what it holds of the frame before) and whose reach
// holds no part of another transient of the channel as decoded (its block
// and the block after, where its coding noise lies), which the copy would
// otherwise repeat or erase: neither one the detector found nor a click in
// the input itself (holds_click), which the detector misses where equal
// clicks follow one another.
void transient_prenoise(EncoderState& s) {
  FrameSyntax& f = s.frame;
  if (!s.config.transient_prenoise) return;
  PrenoiseMemory& memory = s.prenoise;
  const int frame = s.blocks * a52::kBlockSamples;
  const int count = frame / 64;  // segments of the frame
  f.chintransproc.assign(u(s.nfchans), false);
  f.transprocloc.assign(u(s.nfchans), 0);
  f.transproclen.assign(u(s.nfchans), 0);
  constexpr int kMask = kPrenoiseInputRing - 1;
  // The ring holds the frame and, before it, the earliest a reach's click
  // test reads: the frame before (held), the block before that, the input's
  // block of delay and the test's context.
  static_assert((kPrenoiseInputRing & kMask) == 0);
  static_assert(kPrenoiseInputRing >= 2 * a52::kFrameSamples + 2 * a52::kBlockSamples + foundations_detail::kClickReadsBefore);
  for (int ch = 0; ch < s.nfchans; ++ch) {
    const auto c = u(ch);
    // The frame's input joins the channel's ring after what came before it;
    // a frame coded again writes the same place.
    float* const ring = s.prenoise_input.data() + c * u(kPrenoiseInputRing);
    const std::span<const float> pcm = s.input[c].first(u(frame));
    const int head = std::min(frame, kPrenoiseInputRing - memory.input_at);
    std::copy_n(pcm.begin(), head, ring + memory.input_at);
    std::copy(pcm.begin() + head, pcm.end(), ring);
    // Whether the input, as decoded, holds a click in samples [from, to) of
    // the decoded frame: the stretch the test reads, gathered in one piece.
    const auto click_in = [&](int from, int to) {
      const int first = from - foundations_detail::kClickReadsBefore;
      const int length = to + foundations_detail::kClickReadsAfter - first;
      const int start = (memory.input_at + first - a52::kBlockSamples) & kMask;
      const int piece = std::min(length, kPrenoiseInputRing - start);
      std::copy_n(ring + start, piece, s.prenoise_scratch.begin());
      std::copy_n(ring, length - piece, s.prenoise_scratch.begin() + piece);
      return foundations_detail::holds_click(std::span<const float>(s.prenoise_scratch).first(u(length)), -first, from, to,
                                             s.detectors[c].hp1);
    };
    // The frame's transients on the decoded time line, bit i for segment i.
    std::uint32_t here = memory.carried[c];
    for (int b = 0; b + 1 < s.blocks; ++b) {
      if (s.blksw[c][u(b)]) here |= static_cast<std::uint32_t>(s.segments[c][u(b)]) << (4 * (b + 1));
    }
    const std::uint64_t past = memory.past[c];
    // Whether segment j (negative: before the frame) holds a transient.
    auto found = [&](int j) { return j >= 0 ? ((here >> j) & 1u) != 0 : j >= -64 && ((past >> (-j - 1)) & 1u) != 0; };
    for (int i = 0; i < count && !f.chintransproc[c]; ++i) {
      if (!found(i)) continue;
      const int location = 64 * i;
      if (!foundations_detail::prenoise_fits(location, 0, memory.held, frame)) continue;
      // Nothing the copy reads or the stretch it rewrites may hold a part
      // of an earlier transient as decoded: the transient and its coding
      // noise, which runs through the end of the block after its own.
      const int first = foundations_detail::prenoise_range(location, 0).first;
      bool clear = true;
      for (int j = 4 * (floor_div(first, 4 * 64) - 1); j < i && clear; ++j) {
        clear = !found(j) || 4 * 64 * (floor_div(j, 4) + 2) <= first;
      }
      if (!clear) continue;
      // Nor may the input there, as decoded, hold a click, found or not.
      const int from = a52::kBlockSamples * foundations_detail::prenoise_first_reached_block(location, 0);
      if (click_in(from, location)) continue;
      f.chintransproc[c] = true;
      f.transprocloc[c] = location;
    }
    // The time line moves on by a frame.
    std::uint64_t moved = count < 64 ? past << count : 0;
    for (int i = 0; i < count; ++i) {
      if (found(i) && count - 1 - i < 64) moved |= std::uint64_t{1} << (count - 1 - i);
    }
    memory.past[c] = moved;
    memory.carried[c] = s.blksw[c][u(s.blocks - 1)] ? s.segments[c][u(s.blocks - 1)] : std::uint8_t{0};
    f.transproce = f.transproce || f.chintransproc[c];
  }
  // The first frame signals the processing even without a transient, so
  // that the decoder holds a frame back from the start, as latency() says,
  // and has it to reach into when the first transient comes.
  f.transproce = f.transproce || opens_prenoise(s);
  memory.held = frame;
  memory.input_at = (memory.input_at + frame) & kMask;
}

void choose_bandwidth(EncoderState& s) {
  FrameSyntax& f = s.frame;
  if (s.config.chbwcod >= 0) {
    f.chbwcod = s.config.chbwcod;
  } else {
    // The magnitudes compared first and only the largest converted.
    std::array<double, a52::kMaxBins> loudest{};
    for (int ch = 0; ch < s.nfchans; ++ch) {
      for (int b = 0; b < 6; ++b) encoder::accumulate_magnitudes(s.coefficients_of(ch, b), loudest);
    }
    s.peaks.fill(24);
    encoder::accumulate_peak_exponents(loudest, s.peaks);
    f.chbwcod = encoder::choose_chbwcod(s.nominal_kbps, s.nfchans, s.peaks, s.config.sample_rate, s.previous_chbwcod);
  }
  s.previous_chbwcod = f.chbwcod;
}

// Sum and difference in place of left and right over bins first..last.
void sum_and_difference(std::span<double, 256> left, std::span<double, 256> right, int first, int last) noexcept {
  for (int k = first; k <= last; ++k) {
    const double l = left[u(k)];
    const double r = right[u(k)];
    left[u(k)] = (l + r) / 2.0;
    right[u(k)] = (l - r) / 2.0;
  }
}

// Sum and difference in place of left and right, band by band, where they
// take less energy to code.
void rematrix(EncoderState& s, int end_bin, int bands) {
  FrameSyntax& f = s.frame;
  if (s.config.acmod != Acmod::k2_0) return;
  for (int b = 0; b < s.blocks; ++b) {
    const auto left = s.coefficients_of(0, b);
    const auto right = s.coefficients_of(1, b);
    for (std::size_t band = 0; band < u(bands); ++band) {
      const int first = a52::kRematrixBands[band][0];
      const int last = std::min(a52::kRematrixBands[band][1], end_bin - 1);
      if (last < first) continue;
      double ll = 0.0, rr = 0.0, sum = 0.0, diff = 0.0;
      for (int k = first; k <= last; ++k) {
        const double l = left[u(k)];
        const double r = right[u(k)];
        ll += l * l;
        rr += r * r;
        sum += (l + r) * (l + r);
        diff += (l - r) * (l - r);
      }
      if (!(std::min(ll, rr) > std::min(sum, diff))) continue;
      f.rematflg[u(b)][band] = 1;
      sum_and_difference(left, right, first, last);
    }
  }
}

}  // namespace

void extend_rematrix(EncoderState& s, int from, int to) {
  if (s.config.acmod != Acmod::k2_0) return;
  for (int b = 0; b < s.blocks; ++b) {
    for (std::size_t band = 0; band < a52::kRematrixBands.size(); ++band) {
      if (s.frame.rematflg[u(b)][band] == 0) continue;
      const int first = std::max(a52::kRematrixBands[band][0], from);
      const int last = std::min(a52::kRematrixBands[band][1], to - 1);
      if (last >= first) sum_and_difference(s.coefficients_of(0, b), s.coefficients_of(1, b), first, last);
    }
  }
}

void set_slot_ranges(EncoderState& s) {
  FrameSyntax& f = s.frame;
  const int end_bin = fullbw_end_bin(f);
  fit_slot_records(s);
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    ch.start_bin = slot == s.cpl_slot ? f.cplstrtmant : 0;
    ch.end_bin = slot == s.lfe_slot ? a52::kLfeEndBin : slot == s.cpl_slot ? f.cplendmant : end_bin;
    if (slot < s.nfchans) {
      for (int b = 0; b < 6; ++b) ch.blksw[u(b)] = s.blksw[u(slot)][u(b)] ? 1 : 0;
    }
  }
}

void analyse_frame(EncoderState& s, Channels channels) {
  const auto n = u(s.nfchans);
  ac3::encoding::switch_blocks(s.detectors, channels.first(n), s.blocks, std::span(s.blksw).first(n),
                               std::span(s.segments).first(n));
  s.frame_transient = false;
  for (std::size_t ch = 0; ch < s.transient.size(); ++ch) {
    const auto& flags = s.blksw[ch];
    s.transient[ch] = ch < n && std::find(flags.begin(), flags.end(), true) != flags.end();
    s.frame_transient = s.frame_transient || s.transient[ch];
  }
  const auto samples = u(a52::kBlockSamples * s.blocks);
  for (int slot = 0; slot < s.channels; ++slot) {
    const std::span<const bool> blksw = slot < s.nfchans ? std::span<const bool>(s.blksw[u(slot)]) : std::span<const bool>();
    ac3::encoding::transform_channel(channels[u(slot)].first(samples), s.blocks, blksw, s.config.fast_mdct, s.history[u(slot)],
                      s.analysis, std::span<double>(s.coefficients).subspan(u(slot * 6 * kBins), samples));
  }
}

void decide_tools(EncoderState& s) {
  decide_extension_and_coupling(s);
  transient_prenoise(s);
  choose_bandwidth(s);
  const int end_bin = fullbw_end_bin(s.frame);
  form_coupling_channel(s);
  rematrix(s, end_bin, remat_band_count(s.frame));
  set_slot_ranges(s);
  decide_aht(s);
  fix_loudness_ranges(s);
}

}  // namespace ac3::eac3::detail

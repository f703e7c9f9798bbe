// The perceptual score of an E-AC-3 frame as coded, by which the step-down
// ladder judges its rungs (foundations/encoding/coding_score.hpp has the
// measure): each channel's blocks rebuilt as a decoder rebuilds them from
// the frame's mantissas, dither, rematrixing, coupling and extension,
// against the frame's input.
//
// The input is the frame's transform coefficients, which the coding tools
// leave as they are but for the 2/0 rematrixing, undone here band by band.
// Two tools are scored by level alone: enhanced coupling (each coupled
// channel at the coupling channel's decoded energy, scaled by the share of
// that energy its input has, over the whole region) and the extension
// (rebuilt at the input's level: its coordinates carry it band by band).
// A hybrid-transform slot's bins with a pointer are taken as the input
// (its quantiser is not the one the noise measure knows), its bins without
// one as nothing.
#include <algorithm>
#include <cstddef>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/coding_score.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

int scored_bins(const EncoderState& s, int ch) noexcept {
  return ch == s.lfe_slot ? s.frame.chansyntax[u(ch)].end_bin : encoding::kCodedBins;
}

// Channel `ch`'s input coefficients of block `b`: the slot's, with a 2/0
// block's rematrixed bands turned back into left and right.
void input_of(EncoderState& s, int ch, int b, std::array<double, 256>& x) {
  const auto own = s.coefficients_of(ch, b);
  std::copy(own.begin(), own.end(), x.begin());
  const FrameSyntax& f = s.frame;
  if (s.config.acmod != Acmod::k2_0 || ch > 1) return;
  const auto left = s.coefficients_of(0, b);
  const auto right = s.coefficients_of(1, b);
  const int top = fullbw_end_bin(f) - 1;
  for (int band = 0; band < remat_band_count(f); ++band) {
    if (f.rematflg[u(b)][u(band)] == 0) continue;
    const int last = std::min(a52::kRematrixBands[u(band)][1], top);
    for (int k = a52::kRematrixBands[u(band)][0]; k <= last; ++k) {
      x[u(k)] = ch == 0 ? left[u(k)] + right[u(k)] : left[u(k)] - right[u(k)];
    }
  }
}

// Bins first..last-1 of `slot` in block `b` as decoded.
void decode_slot(EncoderState& s, int slot, int b, bool dither, int first, int last, encoding::RebuiltBlock& out) {
  const ChannelSyntax& c = s.frame.chansyntax[u(slot)];
  const RunSyntax& run = c.run_of(b);
  if (!c.chahtinu) {
    encoding::rebuild_bins(s.fixed_of(slot, b), run.decoded, run.baps, dither, first, last, out);
    return;
  }
  const auto x = s.coefficients_of(slot, b);
  for (int k = first; k < last; ++k) out.set_wave(k, run.baps[u(k)] > 0 ? x[u(k)] : 0.0);
}

class Rebuilder {
 public:
  explicit Rebuilder(EncoderState& s) : s_(s), f_(s.frame) {}

  void rebuild(int ch, int b, std::span<const double> input, encoding::RebuiltBlock& out) {
    out.clear(scored_bins(s_, ch));
    const bool full = ch < s_.nfchans;
    const bool dither = full && f_.dithflag[u(ch)][u(b)] != 0;
    const ChannelSyntax& own = f_.chansyntax[u(ch)];
    decode_slot(s_, ch, b, dither, own.start_bin, own.end_bin, out);
    if (full && s_.config.acmod == Acmod::k2_0 && ch < 2) rematrix(ch, b, out);
    if (full && f_.cplinu && s_.cpl_slot >= 0) couple(ch, b, dither, input, out);
    if (full && f_.spxinu) {
      for (int k = f_.spxbegbin; k < std::min(f_.spxendbin, encoding::kCodedBins); ++k) {
        out.set_level(k, input[u(k)] * input[u(k)]);
      }
    }
  }

 private:
  // The bands a 2/0 block rematrixes, from both slots.
  void rematrix(int ch, int b, encoding::RebuiltBlock& out) {
    const int other = 1 - ch;
    const ChannelSyntax& c = f_.chansyntax[u(other)];
    decode_slot(s_, other, b, f_.dithflag[u(other)][u(b)] != 0, c.start_bin, c.end_bin, scratch_);
    const int top = fullbw_end_bin(f_) - 1;
    for (int band = 0; band < remat_band_count(f_); ++band) {
      if (f_.rematflg[u(b)][u(band)] == 0) continue;
      encoding::rebuild_rematrixed(out, scratch_, ch == 0, a52::kRematrixBands[u(band)][0],
                                   std::min(a52::kRematrixBands[u(band)][1], top));
    }
  }

  // A coupled channel: the coupling channel scaled by the channel's
  // coordinates, by level.
  void couple(int ch, int b, bool dither, std::span<const double> input, encoding::RebuiltBlock& out) {
    const int first = f_.cplstrtmant;
    const int end = std::min(f_.cplendmant, encoding::kCodedBins);
    decode_slot(s_, s_.cpl_slot, b, dither, first, end, scratch_);
    if (!f_.ecplinu) {
      const int bands = f_.cplbands.count;
      const std::size_t at = u(b * s_.nfchans + ch);
      for (int j = 0; j < bands; ++j) {
        const double g = 8.0 * coupling::decode_coordinate(f_.cplco[at * u(std::max(1, bands)) + u(j)], f_.mstrcplco[at], 4);
        const int lo = f_.cplbands.start[u(j)];
        const int hi = std::min(lo + f_.cplbands.width[u(j)], end);
        for (int k = lo; k < hi; ++k) out.set_level(k, scratch_.energy(k) * g * g);
      }
      return;
    }
    const auto cpl = s_.coefficients_of(s_.cpl_slot, b);
    double decoded = 0.0;
    double coded = 0.0;
    for (int k = first; k < end; ++k) {
      decoded += scratch_.energy(k);
      coded += cpl[u(k)] * cpl[u(k)];
    }
    const double share = coded > 0.0 ? decoded / coded : 0.0;
    for (int k = first; k < end; ++k) out.set_level(k, input[u(k)] * input[u(k)] * share);
  }

  EncoderState& s_;
  const FrameSyntax& f_;
  encoding::RebuiltBlock scratch_;
};

}  // namespace

double coding_score(EncoderState& s) {
  std::array<double, 256> x{};
  encoding::FrameMasking& masking = *s.score_masking;
  masking.find(
      s.channels, s.blocks,
      [&](int ch, int b) {
        input_of(s, ch, b, x);
        return std::span<const double>(x);
      },
      [&](int ch) { return scored_bins(s, ch); });
  Rebuilder rebuilder(s);
  encoding::RebuiltBlock rebuilt;
  double score = 0.0;
  for (int ch = 0; ch < s.channels; ++ch) {
    for (int b = 0; b < s.blocks; ++b) {
      input_of(s, ch, b, x);
      rebuilder.rebuild(ch, b, x, rebuilt);
      score += encoding::block_score(x, rebuilt, scored_bins(s, ch), masking.threshold(ch, b));
    }
  }
  return score;
}

}  // namespace ac3::eac3::detail

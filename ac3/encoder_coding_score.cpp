// The perceptual score of an AC-3 frame as coded, by which the step-down
// ladder judges its rungs (foundations/encoding/coding_score.hpp has the
// measure): each channel's blocks rebuilt as a decoder rebuilds them from
// the frame's mantissas, dither, rematrixing and coupling, against the
// frame's pristine input.
#include <algorithm>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "foundations/encoding/coding_score.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

std::span<const double> pristine_of(const Ac3EncoderState& s, int ch, int block) noexcept {
  return std::span<const double>(s.pristine).subspan(u((ch * kBlocks + block) * kBins), kBins);
}

// The bins that count for channel `ch`: every bin a full-bandwidth channel
// could code (those above its bandwidth are lost), the LFE's own.
int scored_bins(const FrameDecisions& f, int ch) noexcept { return f.is_lfe(ch) ? f.end[u(ch)] : encoding::kCodedBins; }

// Bins first..last-1 of `slot` in `block` as decoded.
void decode_slot(const FrameDecisions& f, int slot, int block, bool dither, int first, int last,
                 encoding::RebuiltBlock& out) noexcept {
  encoding::rebuild_bins(f.fixed_block(slot, block), f.runs[u(slot)].at_block(block).exponents, f.baps_at(slot, block),
                         dither, first, last, out);
}

// Channel `ch`'s block `block` as a decoder rebuilds it; `partner` is
// scratch for the other channel of a rematrixed 2/0 pair.
void rebuild(const FrameDecisions& f, int ch, int block, encoding::RebuiltBlock& out, encoding::RebuiltBlock& partner) {
  out.clear(scored_bins(f, ch));
  const bool full = ch < f.nfchans;
  const bool dither = full && f.dithflag[u(ch)][u(block)];
  decode_slot(f, ch, block, dither, f.start[u(ch)], f.end[u(ch)], out);
  if (f.remat.active && ch < 2) {
    const int other = 1 - ch;
    const int top = (f.cpl.in_use ? f.cpl.strtmant : f.endmant) - 1;
    decode_slot(f, other, block, f.dithflag[u(other)][u(block)], f.start[u(other)], f.end[u(other)], partner);
    for (int band = 0; band < f.remat.bands; ++band) {
      if (!f.remat.flags[u(block)][u(band)]) continue;
      encoding::rebuild_rematrixed(out, partner, ch == 0, a52::kRematrixBands[u(band)][0],
                                   std::min(a52::kRematrixBands[u(band)][1], top));
    }
  }
  if (full && f.cpl.in_use && f.cpl.chincpl[u(ch)]) {
    // A coupled channel: the coupling channel scaled by the channel's
    // coordinates, by level.
    const CouplingDecision& cp = f.cpl;
    decode_slot(f, f.cpl_slot, block, dither, cp.strtmant, cp.endmant, partner);
    for (int band = 0; band < cp.layout.count; ++band) {
      const double g = 8.0 * coupling::decode_coordinate(cp.coords[u(block)][u(ch)][u(band)],
                                                         cp.mstrcplco[u(block)][u(ch)], 4);
      const int first = cp.layout.start[u(band)];
      const int last = first + cp.layout.width[u(band)];
      for (int k = first; k < last; ++k) out.set_level(k, partner.energy(k) * g * g);
    }
  }
}

}  // namespace

quality::PerceptualModel perceptual_model(SampleRate rate, int channels) {
  return quality::PerceptualModel(rate, channels + 1, encoding::kPerceptualConfig);
}

double coding_score(Ac3EncoderState& s) {
  const FrameDecisions& f = s.frame;
  encoding::FrameMasking& masking = *s.score_masking;
  masking.find(
      f.channels, kBlocks, [&](int ch, int b) { return pristine_of(s, ch, b); },
      [&](int ch) { return scored_bins(f, ch); });
  encoding::RebuiltBlock rebuilt;
  encoding::RebuiltBlock scratch;
  double score = 0.0;
  for (int ch = 0; ch < f.channels; ++ch) {
    for (int b = 0; b < kBlocks; ++b) {
      rebuild(f, ch, b, rebuilt, scratch);
      score += encoding::block_score(pristine_of(s, ch, b), rebuilt, scored_bins(f, ch), masking.threshold(ch, b));
    }
  }
  return score;
}

}  // namespace ac3::detail

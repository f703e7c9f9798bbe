// The holes of a coded AC-3 frame: transforms of loud input that would
// decode without audio, by the rule both encoders share
// (foundations/encoding/holes.hpp). The step-down ladder counts them to
// choose a frame's coding, the dither fills what remains.
#include <algorithm>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "kestrune/ac3/a52.hpp"
#include "foundations/encoding/holes.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

encoding::CodedBins coded_bins(const Ac3EncoderState& s, int slot, int block) noexcept {
  const FrameDecisions& f = s.frame;
  const std::span<const double> coefficients(s.coefficients.data() + (slot * kBlocks + block) * kBins, kBins);
  return encoding::CodedBins{coefficients, f.fixed_block(slot, block), f.runs[u(slot)].at_block(block).exponents,
                             f.baps_at(slot, block), f.start[u(slot)], f.end[u(slot)]};
}

bool carries(const encoding::CodedBins& own, const encoding::CodedBins* coupling, encoding::Bins which) noexcept {
  return encoding::carries_audio(own, which) || (coupling != nullptr && encoding::carries_audio(*coupling, which));
}

}  // namespace

encoding::BlockLoudness input_loudness(const Ac3EncoderState& s, Channels channels, int ch, int block) noexcept {
  if (ch == s.frame.lfe_slot) {
    const std::span<const double> coefficients(s.coefficients.data() + (ch * kBlocks + block) * kBins, kBins);
    return encoding::band_loudness(s.history_before[u(ch)], channels[u(ch)], block, coefficients, s.frame.end[u(ch)]);
  }
  return encoding::block_loudness(s.history_before[u(ch)], channels[u(ch)], block);
}

int block_holes(const Ac3EncoderState& s, Channels channels, int ch, int block) {
  const FrameDecisions& f = s.frame;
  const bool coupled = ch < f.nfchans && f.cpl.in_use && f.cpl.chincpl[u(ch)];
  const bool switched = ch < f.nfchans && f.blksw[u(ch)][u(block)];
  const encoding::CodedBins own = coded_bins(s, ch, block);
  const encoding::CodedBins coupling = coupled ? coded_bins(s, f.cpl_slot, block) : encoding::CodedBins{};
  const encoding::CodedBins* cpl = coupled ? &coupling : nullptr;
  // In the bands a 2/0 block rematrixes, each channel decodes from both
  // slots: a slot without a mantissa there (a channel the same as the other)
  // still decodes the other's audio.
  const auto partner_carries = [&](encoding::Bins which) {
    if (!f.remat.active || ch > 1) return false;
    encoding::CodedBins other = coded_bins(s, 1 - ch, block);
    const int top = (f.cpl.in_use ? f.cpl.strtmant : f.endmant) - 1;
    for (int band = 0; band < f.remat.bands; ++band) {
      if (!f.remat.flags[u(block)][u(band)]) continue;
      other.start = a52::kRematrixBands[u(band)][0];
      other.end = std::min(a52::kRematrixBands[u(band)][1], top) + 1;
      if (encoding::carries_audio(other, which)) return true;
    }
    return false;
  };
  const auto carries_any = [&](encoding::Bins which) { return carries(own, cpl, which) || partner_carries(which); };
  // Most transforms carry audio: the loudness is read only for those that
  // do not.
  if (!switched) {
    if (carries_any(encoding::Bins::kAll)) return 0;
    const encoding::BlockLoudness loud = input_loudness(s, channels, ch, block);
    return encoding::leaves_hole(own, cpl, false, loud) ? 1 : 0;
  }
  // A switched block's short transforms one at a time: the first reads the
  // half before the block, the second the block's own.
  const bool first = carries_any(encoding::Bins::kEven);
  const bool second = carries_any(encoding::Bins::kOdd);
  if (first && second) return 0;
  const encoding::BlockLoudness loud = input_loudness(s, channels, ch, block);
  const int holes_first = !first && encoding::leaves_hole(own, cpl, true, {loud.before, false}) ? 1 : 0;
  const int holes_second = !second && encoding::leaves_hole(own, cpl, true, {false, loud.own}) ? 1 : 0;
  return holes_first + holes_second;
}

int count_holes(const Ac3EncoderState& s, Channels channels) {
  const FrameDecisions& f = s.frame;
  int holes = 0;
  for (int ch = 0; ch < f.channels; ++ch) {
    for (int b = 0; b < kBlocks; ++b) holes += block_holes(s, channels, ch, b);
  }
  return holes;
}

}  // namespace ac3::detail

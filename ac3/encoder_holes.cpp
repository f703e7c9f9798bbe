// The holes of a coded AC-3 frame: transforms of loud input that would
// decode without audio, by the rule both encoders share
// (foundations/encoding/holes.hpp). The step-down ladder counts them to
// choose a frame's coding, the dither fills what remains.
//
// Loudness is found only for blocks whose own mantissas carry no audio (a
// coupled channel's share of the coupling channel is weighed against it),
// and once a frame:
// the rate control and the ladder count the holes of many codings of one
// frame, all against the same input.
#include <algorithm>
#include <array>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "kestrune/ac3/a52.hpp"
#include "foundations/encoding/dither_flags.hpp"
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

}  // namespace

void forget_loudness(Ac3EncoderState& s) noexcept {
  for (auto& known : s.loudness_known) known.fill(false);
}

void fix_loudness_ranges(Ac3EncoderState& s) noexcept {
  const FrameDecisions& f = s.frame;
  for (int ch = 0; ch < f.channels; ++ch) {
    const bool coupled = ch < f.nfchans && f.cpl.in_use && f.cpl.chincpl[u(ch)];
    s.loudness_end[u(ch)] = coupled ? f.cpl.endmant : f.end[u(ch)];
  }
  forget_loudness(s);
}

encoding::BlockLoudness input_loudness(const Ac3EncoderState& s, Channels channels, int ch, int block) noexcept {
  if (!s.loudness_known[u(ch)][u(block)]) {
    const FrameDecisions& f = s.frame;
    const bool switched = ch < f.nfchans && f.blksw[u(ch)][u(block)];
    s.loudness[u(ch)][u(block)] = encoding::input_loudness(s.history_before[u(ch)], channels[u(ch)], block, switched,
                                                           s.config.fast_mdct, s.loudness_end[u(ch)]);
    s.loudness_known[u(ch)][u(block)] = true;
  }
  return s.loudness[u(ch)][u(block)];
}

void coupling_gains(const Ac3EncoderState& s, int ch, int block, std::span<double> gains) noexcept {
  const CouplingDecision& cp = s.frame.cpl;
  encoding::coupling_gains(cp.layout, cp.coords[u(block)][u(ch)], cp.mstrcplco[u(block)][u(ch)], gains);
}

namespace {

bool coupled_channel(const FrameDecisions& f, int ch) noexcept {
  return ch < f.nfchans && f.cpl.in_use && f.cpl.chincpl[u(ch)];
}

}  // namespace

ZeroEnergy heard_zero_energy(const Ac3EncoderState& s, int ch, int block) noexcept {
  const FrameDecisions& f = s.frame;
  ZeroEnergy e;
  encoding::UnallocatedBins bins;
  encoding::find_unallocated_bins(f.baps_at(ch, block), f.start[u(ch)], f.end[u(ch)], bins);
  encoding::add_signal_energy(s.coefficients_of(ch, block), f.baps_at(ch, block), f.start[u(ch)], f.end[u(ch)], bins,
                              e.signal);
  encoding::add_dither_energy(f.runs[u(ch)].at_block(block).exponents, bins, e.dither);
  if (!coupled_channel(f, ch)) return e;
  const int cpl = f.cpl_slot;
  encoding::find_unallocated_bins(f.baps_at(cpl, block), f.start[u(cpl)], f.end[u(cpl)], bins);
  std::array<double, kBins> gains;
  coupling_gains(s, ch, block, gains);
  encoding::add_coupled_zero_energy(f.runs[u(cpl)].at_block(block).exponents, s.coefficients_of(cpl, block), bins,
                                    gains, e.dither, e.signal);
  return e;
}

double zeroed_mantissa_energy(const Ac3EncoderState& s, int ch, int block) noexcept {
  const FrameDecisions& f = s.frame;
  double energy = encoding::zeroed_mantissa_energy(coded_bins(s, ch, block));
  if (!coupled_channel(f, ch)) return energy;
  std::array<double, kBins> gains;
  coupling_gains(s, ch, block, gains);
  return energy + encoding::zeroed_mantissa_energy(coded_bins(s, f.cpl_slot, block), gains);
}

int transform_holes(const Ac3EncoderState& s, Channels channels, int ch, int block) {
  const FrameDecisions& f = s.frame;
  const bool coupled = coupled_channel(f, ch);
  const bool switched = ch < f.nfchans && f.blksw[u(ch)][u(block)];
  const encoding::CodedBins own = coded_bins(s, ch, block);
  const encoding::CodedBins coupling = coupled ? coded_bins(s, f.cpl_slot, block) : encoding::CodedBins{};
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
  // A coupled channel decodes the coupling channel's mantissas scaled by its
  // gains: they carry its audio only where that is not silence against its
  // input.
  std::array<double, kBins> gains;
  const auto coupling_carries = [&](encoding::Bins which) {
    if (!coupled || !encoding::carries_audio(coupling, which)) return false;
    coupling_gains(s, ch, block, gains);
    return encoding::carries_coupled_audio(coupling, gains, which,
                                           input_loudness(s, channels, ch, block).energy_in(which));
  };
  const auto carries = [&](encoding::Bins which) {
    return encoding::carries_audio(own, which) || coupling_carries(which) || partner_carries(which);
  };
  const auto holds = [&](encoding::Bins which) {
    return encoding::holds_energy(own, which) || (coupled && encoding::holds_energy(coupling, which));
  };
  return encoding::block_hole_count(switched, carries, holds, [&] { return input_loudness(s, channels, ch, block); });
}

int block_holes(const Ac3EncoderState& s, Channels channels, int ch, int block) {
  const FrameDecisions& f = s.frame;
  const int holes = transform_holes(s, channels, ch, block);
  // A long full-bandwidth block whose dither, as the channel hears it, the
  // energy rule would give it at about its input's level is heard as that
  // input (the dither flags dither such a block where their own rule does
  // not), in a frame that codes mantissas (one at offset 0 codes none: it
  // is all dither, and no coding for it).
  const bool switched = ch < f.nfchans && f.blksw[u(ch)][u(block)];
  if (holes == 0 || switched || ch >= f.nfchans || !s.config.dither || (f.csnroffst == 0 && f.fsnroffst == 0)) {
    return holes;
  }
  const ZeroEnergy e = heard_zero_energy(s, ch, block);
  return encoding::dither_flag(e.signal, e.dither) && encoding::dither_stands_in(e.signal, e.dither) ? 0 : holes;
}

int count_holes(const Ac3EncoderState& s, Channels channels) {
  const FrameDecisions& f = s.frame;
  int holes = 0;
  for (int ch = 0; ch < f.channels; ++ch) {
    for (int b = 0; b < kBlocks; ++b) holes += block_holes(s, channels, ch, b);
  }
  return holes;
}

int settled_holes(const Ac3EncoderState& s, Channels channels) {
  return s.settled_holes ? *s.settled_holes : count_holes(s, channels);
}

}  // namespace ac3::detail

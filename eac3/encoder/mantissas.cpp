// The dither flags and the mantissa words of every block of an E-AC-3
// frame, in syncframe order.
#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/dither_flags.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// The zero-pointer bins of `slot` in `block` and what the decoders' dither
// and the signal put into them.
void add_unallocated(EncoderState& s, int slot, int block, ac3::encoding::UnallocatedBins& bins, double& dither,
                     double& signal) {
  const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const RunSyntax& run = ch.run_of(block);
  ac3::encoding::find_unallocated_bins(run.baps, ch.start_bin, ch.end_bin, bins);
  ac3::encoding::add_dither_energy(run.decoded, bins, dither);
  ac3::encoding::add_signal_energy(s.coefficients_of(slot, block), run.baps, ch.start_bin, ch.end_bin, bins, signal);
}

// A long block of a channel is dithered when the dither would not put more
// energy into its zero-pointer bins (the coupling channel's included) than
// the signal held there. Spectral extension fills those bins itself.
void choose_dither_flags(EncoderState& s) {
  FrameSyntax& f = s.frame;
  for (auto& flags : f.dithflag) flags.fill(0);
  if (!s.config.dither || f.spxinu) return;
  const bool coupling = s.cpl_slot >= 0 && !f.chansyntax[u(s.cpl_slot)].chahtinu;
  ac3::encoding::UnallocatedBins bins;
  for (int ch = 0; ch < s.nfchans; ++ch) {
    for (int b = 0; b < s.blocks; ++b) {
      if (s.blksw[u(ch)][u(b)]) continue;
      double dither = 0.0;
      double signal = 0.0;
      if (!f.chansyntax[u(ch)].chahtinu) add_unallocated(s, ch, b, bins, dither, signal);
      if (coupling) add_unallocated(s, s.cpl_slot, b, bins, dither, signal);
      f.dithflag[u(ch)][u(b)] = ac3::encoding::dither_flag(signal, dither) ? 1 : 0;
    }
  }
}

}  // namespace

void pack_mantissas(EncoderState& s) {
  FrameSyntax& f = s.frame;
  choose_dither_flags(s);
  for (int b = 0; b < s.blocks; ++b) {
    s.mantissa_writer.reset();
    // Channel 0, then the coupling channel, then the other channels and the LFE.
    for (int ch = 0; ch < s.nfchans; ++ch) {
      pack_slot_mantissas(s, ch, b);
      if (ch == 0 && s.cpl_slot >= 0) pack_slot_mantissas(s, s.cpl_slot, b);
    }
    if (s.lfe_slot >= 0) pack_slot_mantissas(s, s.lfe_slot, b);
    s.mantissa_writer.finish_block();
    const auto& words = s.mantissa_writer.words();
    f.mantissas[u(b)].assign(words.begin(), words.end());
  }
}

}  // namespace ac3::eac3::detail

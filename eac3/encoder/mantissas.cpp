// The mantissa words of every block of an E-AC-3 frame, in syncframe order.
#include "eac3/encoder/encoder_state.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

void add_slot(EncoderState& s, int slot, int block) {
  const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const RunSyntax& run = ch.run_of(block);
  const auto fixed = s.fixed_of(slot, block);
  for (int k = ch.start_bin; k < ch.end_bin; ++k) {
    const int bap = run.baps[u(k)];
    if (bap == 0) continue;
    // The coefficient scaled by 2^exponent; the run's exponent never exceeds
    // the block's own, so the mantissa stays in [-1, 1).
    const std::int32_t mantissa = fixed[u(k)] * (std::int32_t{1} << run.decoded[u(k)]);
    s.mantissa_writer.add(mantissa, bap);
  }
}

}  // namespace

void pack_mantissas(EncoderState& s) {
  FrameSyntax& f = s.frame;
  // Dither flags stay 0 (coefficients without mantissas decode as zero) until
  // the dither decision both encoders share is in place.
  for (int b = 0; b < s.blocks; ++b) {
    s.mantissa_writer.reset();
    // Channel 0, then the coupling channel, then the other channels and the LFE.
    for (int ch = 0; ch < s.nfchans; ++ch) {
      add_slot(s, ch, b);
      if (ch == 0 && s.cpl_slot >= 0) add_slot(s, s.cpl_slot, b);
    }
    if (s.lfe_slot >= 0) add_slot(s, s.lfe_slot, b);
    s.mantissa_writer.finish_block();
    const auto& words = s.mantissa_writer.words();
    f.mantissas[u(b)].assign(words.begin(), words.end());
  }
}

}  // namespace ac3::eac3::detail

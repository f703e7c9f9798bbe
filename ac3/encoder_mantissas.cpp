// After the rate control: the dither flags of every channel and block, and
// the quantised, packed mantissas of every block in A/52 order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "ac3/encoder_stages.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// The energy a decoder's dither (variance 0.16663) puts into a bin of
// exponent e: 0.16663 x 2^-2e, for e = 0..24.
const std::array<double, 25> kDitherEnergy = [] {
  std::array<double, 25> t{};
  for (int e = 0; e < 25; ++e) t[u(e)] = std::ldexp(0.16663, -2 * e);
  return t;
}();

// Adds the bap-0 bins of one slot's block: the signal energy, and the energy
// the decoder's dither would put there.
void add_unallocated(const Ac3EncoderState& s, int slot, int block, double& signal, double& dither) {
  const FrameDecisions& f = s.frame;
  const ExponentRun& run = f.runs[u(slot)].at_block(block);
  const double* x = s.coefficients.data() + (slot * kBlocks + block) * kBins;
  for (int k = f.start[u(slot)]; k < f.end[u(slot)]; ++k) {
    // Bins with a mantissa add exact zeros: no branch on the allocation.
    const double unallocated = run.baps[u(k)] == 0 ? 1.0 : 0.0;
    signal += unallocated * (x[k] * x[k]);
    dither += unallocated * kDitherEnergy[std::min<std::size_t>(run.exponents[u(k)], 24)];
  }
}

}  // namespace

void choose_dither_flags(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  for (auto& flags : f.dithflag) flags.fill(false);
  if (!s.config.dither) return;
  for (int ch = 0; ch < f.nfchans; ++ch) {
    for (int b = 0; b < kBlocks; ++b) {
      if (f.blksw[u(ch)][u(b)]) continue;
      double signal = 0.0;
      double dither = 0.0;
      add_unallocated(s, ch, b, signal, dither);
      if (f.cpl.in_use) add_unallocated(s, f.cpl_slot, b, signal, dither);
      // Dither only where it would not add more than the signal held.
      f.dithflag[u(ch)][u(b)] = dither > 0.0 && signal >= dither;
    }
  }
}

void queue_mantissas(Ac3EncoderState& s) {
  const FrameDecisions& f = s.frame;
  int first_coupled = -1;
  if (f.cpl.in_use) {
    for (int ch = 0; ch < f.nfchans && first_coupled < 0; ++ch) {
      if (f.cpl.chincpl[u(ch)]) first_coupled = ch;
    }
  }
  for (int b = 0; b < kBlocks; ++b) {
    MantissaBlockWriter& writer = s.mantissas[u(b)];
    writer.reset();
    for (int ch = 0; ch < f.nfchans; ++ch) {
      queue_channel_mantissas(f, b, ch, writer);
      if (ch == first_coupled) queue_channel_mantissas(f, b, f.cpl_slot, writer);
    }
    if (f.lfe) queue_channel_mantissas(f, b, f.lfe_slot, writer);
    writer.finish_block();
  }
}

}  // namespace ac3::detail

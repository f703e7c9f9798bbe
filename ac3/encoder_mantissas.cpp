// After the rate control: the dither flags of every channel and block, and
// the quantised, packed mantissas of every block in A/52 order.
#include <array>
#include <cstddef>
#include <span>

#include "ac3/encoder_stages.hpp"
#include "foundations/encoding/dither_flags.hpp"
#include "foundations/encoding/holes.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// Adds the signal energy of one slot's block in its zero-pointer bins.
void add_signal(const Ac3EncoderState& s, int slot, int block, const encoding::UnallocatedBins& zero, double& signal) noexcept {
  const FrameDecisions& f = s.frame;
  const std::span<const double> x(s.coefficients.data() + (slot * kBlocks + block) * kBins, kBins);
  encoding::add_signal_energy(x, f.baps_at(slot, block), f.start[u(slot)], f.end[u(slot)], zero, signal);
}

}  // namespace

void choose_dither_flags(Ac3EncoderState& s, Channels channels) {
  FrameDecisions& f = s.frame;
  for (auto& flags : f.dithflag) flags.fill(false);
  if (!s.config.dither) return;
  // The bap-0 bins of every allocation, found once: the blocks that share
  // an allocation share them. A run has one allocation, or two when the
  // later blocks code at their own SNR offset and the run spans both parts.
  std::array<std::array<std::array<encoding::UnallocatedBins, 2>, kBlocks>, kMaxSlots> zero;
  const auto find = [&](int slot) {
    for (int r = 0; r < f.runs[u(slot)].count; ++r) {
      const ExponentRun& run = f.runs[u(slot)].runs[u(r)];
      encoding::find_unallocated_bins(run.baps, f.start[u(slot)], f.end[u(slot)], zero[u(slot)][u(r)][0]);
      if (f.late_offsets && run.first_block < kLateBlock && run.first_block + run.block_count > kLateBlock) {
        encoding::find_unallocated_bins(run.late_baps, f.start[u(slot)], f.end[u(slot)], zero[u(slot)][u(r)][1]);
      }
    }
  };
  // An allocation as run index times two plus its part.
  const auto allocation = [&](int slot, int b) {
    const ExponentRun& run = f.runs[u(slot)].at_block(b);
    const int late = f.late_offsets && b >= kLateBlock && run.first_block < kLateBlock ? 1 : 0;
    return 2 * f.runs[u(slot)].run_of_block[u(b)] + late;
  };
  for (int ch = 0; ch < f.nfchans; ++ch) find(ch);
  if (f.cpl.in_use) find(f.cpl_slot);
  for (int ch = 0; ch < f.nfchans; ++ch) {
    // The dither energy depends on the block only through the allocations
    // that cover it, so blocks of the same allocations share one sum.
    int last = -1;
    int last_cpl = -1;
    double dither = 0.0;
    for (int b = 0; b < kBlocks; ++b) {
      const int a = allocation(ch, b);
      const int cpl_a = f.cpl.in_use ? allocation(f.cpl_slot, b) : -1;
      const encoding::UnallocatedBins& own = zero[u(ch)][u(a / 2)][u(a % 2)];
      const encoding::UnallocatedBins* cpl = f.cpl.in_use ? &zero[u(f.cpl_slot)][u(cpl_a / 2)][u(cpl_a % 2)] : nullptr;
      // The input's energy and the decoders' dither energy in the bins the
      // dither would fill.
      const auto sums = [&] {
        double signal = 0.0;
        add_signal(s, ch, b, own, signal);
        if (cpl != nullptr) add_signal(s, f.cpl_slot, b, *cpl, signal);
        if (a != last || cpl_a != last_cpl) {
          dither = 0.0;
          encoding::add_dither_energy(f.runs[u(ch)].runs[u(a / 2)].exponents, own, dither);
          if (cpl != nullptr) encoding::add_dither_energy(f.runs[u(f.cpl_slot)].runs[u(cpl_a / 2)].exponents, *cpl, dither);
          last = a;
          last_cpl = cpl_a;
        }
        return signal;
      };
      // A long block is dithered where the dither would not add more than
      // the signal held.
      const bool switched = f.blksw[u(ch)][u(b)];
      const double signal = switched ? 0.0 : sums();
      if (!switched && encoding::dither_flag(signal, dither)) {
        f.dithflag[u(ch)][u(b)] = true;
        continue;
      }
      // A block with a transform whose mantissas would decode no audio
      // although its input is loud (a switched block's two short transforms
      // judged each on its own) is dithered all the same, but only up to
      // ten decibels above its input as the channel hears it: dither under
      // exponents that a much louder block set would be worse than the
      // hole, which is then left as it is. The decoders dither the whole
      // block, both short transforms of a switched one, so the bound holds
      // for all of its zero-pointer bins.
      if (transform_holes(s, channels, ch, b) == 0) continue;
      double held = switched ? sums() : signal;
      double heard = dither;
      if (cpl != nullptr && f.cpl.chincpl[u(ch)]) {
        // A coupled channel hears the coupling channel's dither and signal
        // through its coordinates, which the sums above do not weigh. What
        // it decodes there is the dither alone: the input in bins whose
        // mantissas quantise to zero is missing as well, and the dither
        // stands in for it too (a bass below the coupling range, its
        // coordinates near zero, lies in such bins when it decays).
        const ZeroEnergy e = heard_zero_energy(s, ch, b);
        held = e.signal + zeroed_mantissa_energy(s, ch, b);
        heard = e.dither;
      }
      f.dithflag[u(ch)][u(b)] = encoding::may_dither_hole(held, heard);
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

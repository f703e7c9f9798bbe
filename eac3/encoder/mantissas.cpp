// The dither flags and the mantissa words of every block of an E-AC-3
// frame, in syncframe order.
#include <array>
#include <optional>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/dither_flags.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// The zero-pointer bins of each run of one slot, and the dither energy a
// decoder puts into them, found once per run: every block the run covers
// shares its baps and exponents.
class RunBins {
 public:
  RunBins(const EncoderState& s, int slot) : ch_(s.frame.chansyntax[u(slot)]) {}

  const ac3::encoding::UnallocatedBins& bins(int r) {
    if (!found_[u(r)]) {
      ac3::encoding::find_unallocated_bins(ch_.runs[u(r)].baps, ch_.start_bin, ch_.end_bin, bins_[u(r)]);
      found_[u(r)] = true;
    }
    return bins_[u(r)];
  }
  // The run's dither energy summed from zero, as a channel's own sum starts.
  double dither(int r) {
    if (!summed_[u(r)]) {
      double sum = 0.0;
      ac3::encoding::add_dither_energy(ch_.runs[u(r)].decoded, bins(r), sum);
      dither_[u(r)] = sum;
      summed_[u(r)] = true;
    }
    return dither_[u(r)];
  }

 private:
  const ChannelSyntax& ch_;
  std::array<bool, kMaxBlocks> found_{};
  std::array<bool, kMaxBlocks> summed_{};
  std::array<double, kMaxBlocks> dither_{};
  std::array<ac3::encoding::UnallocatedBins, kMaxBlocks> bins_;
};

// What the decoders' dither and the signal put into the zero-pointer bins
// of `slot` in `block`, added to the sums.
void add_unallocated(EncoderState& s, int slot, int block, RunBins& runs, double& dither, double& signal) {
  const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const int r = ch.block_run[u(block)];
  const RunSyntax& run = ch.runs[u(r)];
  const ac3::encoding::UnallocatedBins& bins = runs.bins(r);
  ac3::encoding::add_dither_energy(run.decoded, bins, dither);
  ac3::encoding::add_signal_energy(s.coefficients_of(slot, block), run.baps, ch.start_bin, ch.end_bin, bins, signal);
}

// Whether a hole of channel `ch` in block `b` may be dithered: the dither
// would fill its zero-pointer bins (the coupling channel's too, when the
// channel is coupled) with at most kHoleDitherCeiling times the energy the
// input held there. A hole whose dither would be louder, as under
// exponents reused from a much louder block, is left alone: noise 10 dB
// above the input is worse than the gap. A switched block is weighed whole:
// the noise of its first short transform sounds in the 5 ms before the
// second, where the attack that switched it masks it, and weighing that
// half alone would leave every attack after a quiet stretch silent.
bool may_dither(EncoderState& s, int ch, int b, RunBins& runs, bool coupled) {
  double dither = 0.0;
  double signal = 0.0;
  add_unallocated(s, ch, b, runs, dither, signal);
  // The coupling channel's bins as the channel hears them.
  if (coupled) add_coupled_zero_energy(s, ch, b, signal, dither);
  return ac3::encoding::may_dither_hole(signal, dither);
}

}  // namespace

// A long block of a channel is dithered when the dither would not put more
// energy into its zero-pointer bins (the coupling channel's included) than
// the signal held there; spectral extension fills those bins itself. Then,
// in a frame whose coding leaves holes (s.step.holes, as the frame decision
// counted them) or that couples, every block whose mantissas would decode
// as a hole (coding_holes.cpp: a loud transform without audio, a switched
// block judged per short transform), with spectral extension or not, is
// dithered where may_dither allows. A coupled channel hears the coupling
// channel's dither through its gains, which the sums above do not weigh:
// the hole rule counts a block that dither at its input's level fills, as
// the channel hears it, as no hole, and it is dithered here. A channel
// coded with the hybrid transform has no dither, and none of its blocks is
// a hole: settle_rate takes such a channel off the transform.
void choose_dither_flags(EncoderState& s) {
  FrameSyntax& f = s.frame;
  for (auto& flags : f.dithflag) flags.fill(0);
  if (!s.config.dither) return;
  const bool coupling = s.cpl_slot >= 0 && !f.chansyntax[u(s.cpl_slot)].chahtinu;
  std::optional<RunBins> coupled;
  if (coupling) coupled.emplace(s, s.cpl_slot);
  const bool any_hole = s.step.holes != 0;  // the frame decision counted them
  for (int ch = 0; ch < s.nfchans; ++ch) {
    const ChannelSyntax& own = f.chansyntax[u(ch)];
    RunBins runs(s, ch);
    // The channel's own bins come first: its sums start from its run's
    // dither and from the signal of its long blocks, those of one run
    // summed side by side (they share the run's bins).
    std::array<double, kMaxBlocks> dither{};
    std::array<double, kMaxBlocks> signal{};
    if (!own.chahtinu && !f.spxinu) {
      for (int r = 0; r < own.run_count; ++r) {
        std::array<const double*, kMaxBlocks> blocks{};
        std::array<int, kMaxBlocks> which{};
        std::size_t count = 0;
        for (int b = 0; b < s.blocks; ++b) {
          if (s.blksw[u(ch)][u(b)] || own.block_run[u(b)] != r) continue;
          blocks[count] = s.coefficients_of(ch, b).data();
          which[count++] = b;
        }
        if (count == 0) continue;
        std::array<double, kMaxBlocks> sums{};
        ac3::encoding::add_signal_energies(std::span(blocks).first(count), own.runs[u(r)].baps, own.start_bin,
                                           own.end_bin, runs.bins(r), std::span(sums).first(count));
        for (std::size_t i = 0; i < count; ++i) {
          signal[u(which[i])] = sums[i];
          dither[u(which[i])] = runs.dither(r);
        }
      }
    }
    for (int b = 0; b < s.blocks; ++b) {
      if (!s.blksw[u(ch)][u(b)] && !f.spxinu) {
        if (coupling) add_unallocated(s, s.cpl_slot, b, *coupled, dither[u(b)], signal[u(b)]);
        f.dithflag[u(ch)][u(b)] = ac3::encoding::dither_flag(signal[u(b)], dither[u(b)]) ? 1 : 0;
      }
      if (f.dithflag[u(ch)][u(b)] == 0 && (any_hole || coupling) && !own.chahtinu &&
          mantissa_holes_in_block(s, ch, b) > 0 && may_dither(s, ch, b, runs, coupling)) {
        f.dithflag[u(ch)][u(b)] = 1;
      }
    }
  }
}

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

// After the rate control: the dither flags of every channel and block, and
// the quantised, packed mantissas of every block in A/52 order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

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

// The bins of one run with bap 0, in bin order.
struct UnallocatedBins {
  int count = 0;
  std::array<std::uint8_t, kBins> bin;  // the first `count` entries are set
};

void find_unallocated(const FrameDecisions& f, int slot, const std::vector<std::uint8_t>& baps,
                      UnallocatedBins& out) noexcept {
  int count = 0;
  for (int k = f.start[u(slot)]; k < f.end[u(slot)]; ++k) {
    out.bin[u(count)] = static_cast<std::uint8_t>(k);
    count += baps[u(k)] == 0 ? 1 : 0;
  }
  out.count = count;
}

// Adds the energy the decoder's dither would put into the bap-0 bins of a
// slot's run.
void add_dither(const ExponentRun& run, const UnallocatedBins& zero, double& dither) noexcept {
  for (int i = 0; i < zero.count; ++i) {
    dither += kDitherEnergy[std::min<std::size_t>(run.exponents[zero.bin[u(i)]], 24)];
  }
}

// Adds the signal energy of one slot's block in the bap-0 bins, in bin
// order. With finite coefficients the bins with a mantissa would add exact
// zeros, so only the bap-0 bins are visited; otherwise every bin adds its
// energy times 0 or 1, which keeps what a coefficient that is not finite
// does to the sum (0 x inf is not a number).
void add_signal(const Ac3EncoderState& s, int slot, int block, const UnallocatedBins& zero, double& signal) noexcept {
  const FrameDecisions& f = s.frame;
  const double* x = s.coefficients.data() + (slot * kBlocks + block) * kBins;
  bool finite = true;
  for (int k = f.start[u(slot)]; k < f.end[u(slot)]; ++k) finite = finite && std::isfinite(x[k]);
  if (finite) {
    for (int i = 0; i < zero.count; ++i) {
      const double v = x[zero.bin[u(i)]];
      signal += v * v;
    }
    return;
  }
  const std::vector<std::uint8_t>& baps = f.baps_at(slot, block);
  for (int k = f.start[u(slot)]; k < f.end[u(slot)]; ++k) {
    const double unallocated = baps[u(k)] == 0 ? 1.0 : 0.0;
    signal += unallocated * (x[k] * x[k]);
  }
}

}  // namespace

void choose_dither_flags(Ac3EncoderState& s) {
  FrameDecisions& f = s.frame;
  for (auto& flags : f.dithflag) flags.fill(false);
  if (!s.config.dither) return;
  // The bap-0 bins of every allocation, found once: the blocks that share
  // an allocation share them. A run has one allocation, or two when the
  // later blocks code at their own SNR offset and the run spans both parts.
  std::array<std::array<std::array<UnallocatedBins, 2>, kBlocks>, kMaxSlots> zero;
  const auto find = [&](int slot) {
    for (int r = 0; r < f.runs[u(slot)].count; ++r) {
      const ExponentRun& run = f.runs[u(slot)].runs[u(r)];
      find_unallocated(f, slot, run.baps, zero[u(slot)][u(r)][0]);
      if (f.late_offsets && run.first_block < kLateBlock && run.first_block + run.block_count > kLateBlock) {
        find_unallocated(f, slot, run.late_baps, zero[u(slot)][u(r)][1]);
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
      if (f.blksw[u(ch)][u(b)]) continue;
      const int a = allocation(ch, b);
      const int cpl_a = f.cpl.in_use ? allocation(f.cpl_slot, b) : -1;
      const UnallocatedBins& own = zero[u(ch)][u(a / 2)][u(a % 2)];
      const UnallocatedBins* cpl = f.cpl.in_use ? &zero[u(f.cpl_slot)][u(cpl_a / 2)][u(cpl_a % 2)] : nullptr;
      if (a != last || cpl_a != last_cpl) {
        dither = 0.0;
        add_dither(f.runs[u(ch)].runs[u(a / 2)], own, dither);
        if (cpl != nullptr) add_dither(f.runs[u(f.cpl_slot)].runs[u(cpl_a / 2)], *cpl, dither);
        last = a;
        last_cpl = cpl_a;
      }
      double signal = 0.0;
      add_signal(s, ch, b, own, signal);
      if (cpl != nullptr) add_signal(s, f.cpl_slot, b, *cpl, signal);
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

// Exponents of an E-AC-3 frame: the fixed-point coefficients and their
// exponents, each slot first coded as one run over the frame with its delta
// bit allocation, then (from the second frame on) split into the runs and
// strategies the strategy search finds cheaper at the previous frame's SNR
// offset; expstre, convsync, the coupling leak codes and the AHT values.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/exponent_strategy.hpp"
#include "eac3/encoder/rate_control.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/exponent_kernels_internal.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

// The code set the strategy costs are measured with, whatever the frame uses.
constexpr BitAllocCodes kDefaultCodes{2, 1, 1, 3, 7, 4};

// Estimated mantissa bits of one coefficient at each bap (by bap & 15): the
// weight of a bin in the strategy search.
constexpr std::array<std::uint8_t, 16> kBitWeight = {0, 2, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// The smallest exponent of each of the slot's bins over blocks first..end-1,
// into s.minimum (relative to the start bin).
void exponent_minimum(EncoderState& s, int slot, int first, int end) {
  const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const auto count = u(ch.end_bin - ch.start_bin);
  std::fill(s.minimum.begin(), s.minimum.end(), std::uint8_t{24});
  const auto& kernels = foundations_detail::exponent_kernels();
  for (int b = first; b < end; ++b) {
    kernels.lower(s.minimum.data(), s.minimum.data(), s.exponents_of(slot, b).data() + ch.start_bin,
                  static_cast<int>(count));
  }
}

// The run's delta bit allocation from the peaks of blocks first..end-1; a
// run over the whole frame takes the slot's band levels when they hold.
void choose_delta(EncoderState& s, int slot, RunSyntax& run, const foundations_detail::ExponentBands& bands, int first,
                  int end) {
  const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  run.delta = DeltaBitAllocation{};
  if (slot == s.lfe_slot || ch.chahtinu || s.step.no_delta) return;
  const bool whole = first == 0 && end == s.blocks;
  foundations_detail::DeltaTargets& wanted = whole ? s.frame_targets[u(slot)] : s.run_targets;
  if (!whole || !s.frame_targets_ready[u(slot)]) {
    std::fill(s.targets.begin(), s.targets.begin() + ch.end_bin, 0.0);
    const auto& kernels = foundations_detail::exponent_kernels();
    for (int b = first; b < end; ++b) {
      kernels.raise_magnitudes(s.targets.data() + ch.start_bin, s.coefficients_of(slot, b).data() + ch.start_bin,
                               ch.end_bin - ch.start_bin);
    }
    foundations_detail::delta_targets(std::span(s.targets).first(u(ch.end_bin)), run.decoded, ch.start_bin, wanted);
    if (whole) s.frame_targets_ready[u(slot)] = !wanted.from_exponents;
  }
  run.delta = foundations_detail::choose_delta_segments(wanted, bands);
}

// Codes run r of a slot, covering blocks first..end-1 under its strategy,
// from the exponent minimum of those blocks, with its delta allocation.
void code_run(EncoderState& s, int slot, int r, int first, int end) {
  ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  RunSyntax& run = ch.runs[u(r)];
  s.mask_ready[u(slot)][u(r)] = false;
  run.first_block = first;
  exponent_minimum(s, slot, first, end);
  code_channel_exponents(ch.start_bin, ch.end_bin, run, std::span(s.minimum).first(u(ch.end_bin - ch.start_bin)),
                         slot == s.cpl_slot);
  foundations_detail::ExponentBands& bands = s.run_bands[u(slot)][u(r)];
  foundations_detail::exponent_bands(run.decoded, ch.start_bin, bands);
  choose_delta(s, slot, run, bands, first, end);
  for (int b = first; b < end; ++b) ch.block_run[u(b)] = r;
}

// The slot's bits at combined SNR offset v under the default code set: its
// exponent sets, and each block's mantissas and delta information. With
// `baps`, every run's allocation at v is written (the weights of the
// strategy search come from it) and run 0's curve is prepared into the
// rate control's mask of the run; without, the tallies are counted from
// the curves alone and run 0's curve goes to s.spare_mask, so that a trial
// coding leaves the one-run coding's mask where it is.
std::int64_t slot_cost(EncoderState& s, int slot, int v, bool baps) {
  FrameSyntax& f = s.frame;
  ChannelSyntax& ch = f.chansyntax[u(slot)];
  std::array<MantissaTally, kMaxBlocks> tallies{};
  std::int64_t total = 0;
  for (int r = 0; r < ch.run_count; ++r) {
    RunSyntax& run = ch.runs[u(r)];
    BitAllocRegion region;
    region.start = ch.start_bin;
    region.coupling = slot == s.cpl_slot;
    region.fast_leak = f.cplfleak;
    region.slow_leak = f.cplsleak;
    region.delta = run.delta;
    // Prepared into the rate control's mask of the run, which it takes over
    // when the frame keeps this run, the default codes and these leaks.
    BitAllocMask& mask = !baps && r == 0 ? s.spare_mask : s.masks[u(slot)][u(r)][0];
    foundations_detail::prepare_bit_allocation(run.decoded, s.config.sample_rate, kDefaultCodes, region,
                                               s.run_bands[u(slot)][u(r)], mask);
    if (baps || r > 0) s.mask_ready[u(slot)][u(r)] = true;
    s.mask_leaks[u(slot)] = {f.cplfleak, f.cplsleak};
    if (baps) {
      std::fill(run.baps.begin(), run.baps.end(), std::uint8_t{0});
      if (v > 0) bit_allocation_from_mask(mask, v >> 4, v & 15, run.baps);
      tallies[u(r)] = tally_mantissas(std::span<const std::uint8_t>(run.baps).subspan(u(ch.start_bin)));
    } else if (v > 0) {
      tallies[u(r)] = tally_at_offset(mask, v);
    }
    total += run.exponent_bits();
  }
  for (int b = 0; b < s.blocks; ++b) {
    const int r = ch.block_run[u(b)];
    total += mantissa_bits(tallies[u(r)]);
    const int nseg = ch.runs[u(r)].delta.nseg;
    if (nseg > 0) total += 12 * nseg + 3;
  }
  return total;
}

// The exponents of every block of a slot (and, for an AHT slot, its six
// transform coefficients per bin), with their per-bin minimum in s.minimum.
void extract_slot(EncoderState& s, int slot) {
  ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const int start = ch.start_bin;
  const int end = ch.end_bin;
  const auto count = u(end - start);
  std::fill(s.minimum.begin(), s.minimum.end(), std::uint8_t{24});
  if (ch.chahtinu) {
    // The transform is taken once a frame: by the tool decisions' check or
    // by the first exponent coding of the slot.
    if (!s.aht_ready[u(slot)]) {
      s.aht_minimum[u(slot)].fill(24);
      aht_transform_slot(s, slot, s.aht_minimum[u(slot)]);
      s.aht_ready[u(slot)] = true;
    }
    s.minimum = s.aht_minimum[u(slot)];
    return;
  }
  // The extraction depends on the coefficients alone: it holds for the
  // frame's later codings of the slot (after a slot leaves AHT).
  if (s.plain_ready[u(slot)]) return;
  s.plain_ready[u(slot)] = true;
  for (int b = 0; b < s.blocks; ++b) {
    const auto fixed = s.fixed_of(slot, b).subspan(u(start), count);
    const auto exps = s.exponents_of(slot, b).subspan(u(start), count);
    to_fixed25_block(std::span<const double>(s.coefficients_of(slot, b)).subspan(u(start), count), fixed);
    extract_exponents(fixed, exps);
  }
}

// The slot's frame strategy code: its run starts in blocks 1..5, the
// strategies those its runs' lengths imply (the Annex E table orders its
// 32 combinations so).
std::int32_t frame_strategy_code(const EncoderState& s, const ChannelSyntax& ch) noexcept {
  std::int32_t code = 0;
  for (int b = 1; b < 6 && b < s.blocks; ++b) {
    if (ch.run_starts(b)) code |= 1 << (5 - b);
  }
  return code;
}

// Splits the searched slots into runs where that is cheaper at the previous
// frame's SNR offset v.
void choose_strategies(EncoderState& s, int v) {
  FrameSyntax& f = s.frame;
  std::array<std::int64_t, kMaxSlots> current{};
  std::array<ExpStrategyPlan, kMaxSlots> tied{};
  std::array<ExpStrategyPlan, kMaxSlots> free{};
  std::array<std::uint8_t, kBins> weights;
  std::int64_t tied_total = 0;
  std::int64_t free_total = 0;
  int counted = 0;
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    if (ch.chahtinu) continue;
    current[u(slot)] = slot_cost(s, slot, v, true);
    const int nbins = ch.end_bin - ch.start_bin;
    for (int k = 0; k < nbins; ++k) weights[u(k)] = kBitWeight[ch.runs[0].baps[u(ch.start_bin + k)] & 15];
    const ExponentRows rows{std::span<const std::uint8_t>(s.exponents).subspan(u(slot * 6 * kBins + ch.start_bin)),
                            kBins, nbins, s.blocks};
    const bool cpl = slot == s.cpl_slot;
    const bool lfe = slot == s.lfe_slot;
    const auto w = std::span<const std::uint8_t>(weights).first(u(nbins));
    choose_exponent_strategies(rows, w, cpl, lfe, tied[u(slot)], free[u(slot)]);
    tied_total += tied[u(slot)].cost;
    free_total += free[u(slot)].cost;
    if (!lfe) ++counted;
  }
  // Per-block strategy fields cost about 7 bits per channel over one frame
  // strategy code; with fewer than six blocks they are sent anyway.
  const bool use_free = s.blocks < 6 || free_total + 7 * counted < tied_total;
  const auto& chosen = use_free ? free : tied;

  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    if (ch.chahtinu) continue;
    const ExpStrategyPlan& plan = chosen[u(slot)];
    if (plan.run_count == 1 && plan.strategy[0] == ExpStrategy::kD15) continue;
    if (ch.runs.size() < u(plan.run_count)) ch.runs.resize(u(plan.run_count));
    // The one-run coding is set aside, not coded again, should the runs
    // turn out no cheaper; its mask stays in place meanwhile.
    std::swap(s.spare_run, ch.runs[0]);
    std::swap(s.spare_bands, s.run_bands[u(slot)][0]);
    const bool ready = s.mask_ready[u(slot)][0];
    ch.run_count = plan.run_count;
    for (int r = 0; r < plan.run_count; ++r) {
      ch.runs[u(r)].strategy = plan.strategy[u(r)];
      code_run(s, slot, r, plan.first_block[u(r)], plan.first_block[u(r + 1)]);
    }
    if (slot_cost(s, slot, v, false) >= current[u(slot)]) {
      std::swap(s.spare_run, ch.runs[0]);
      std::swap(s.spare_bands, s.run_bands[u(slot)][0]);
      s.mask_ready[u(slot)][0] = ready;
      ch.run_count = 1;
      ch.block_run = {};
      ch.frmchexpstr = 0;
      continue;
    }
    // Kept: the runs take their curves and their allocation at v, as a
    // counted coding leaves them.
    s.masks[u(slot)][0][0] = s.spare_mask;
    s.mask_ready[u(slot)][0] = true;
    for (int r = 0; r < plan.run_count; ++r) {
      RunSyntax& run = ch.runs[u(r)];
      std::fill(run.baps.begin(), run.baps.end(), std::uint8_t{0});
      if (v > 0) bit_allocation_from_mask(s.masks[u(slot)][u(r)][0], v >> 4, v & 15, run.baps);
    }
    ch.frmchexpstr = frame_strategy_code(s, ch);
  }
}

// Whether some slot other than the LFE has a run whose strategy is not the
// one its length implies (a six-block frame code cannot express it).
bool needs_block_strategies(const EncoderState& s) noexcept {
  for (int slot = 0; slot < s.slots; ++slot) {
    if (slot == s.lfe_slot) continue;
    const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
    for (int r = 0; r < ch.run_count; ++r) {
      const int end = r + 1 < ch.run_count ? ch.runs[u(r + 1)].first_block : 6;
      if (ch.runs[u(r)].strategy != syntax::run_length_strategy(end - ch.runs[u(r)].first_block)) return true;
    }
  }
  return false;
}

// The strategy of a slot's one run over the frame: D15, or under a
// step-down the coarser strategy it asks for where the slot allows it (the
// LFE only knows D15; the coupling slot needs its bins to divide into
// three-group codes).
ExpStrategy one_run_strategy(const EncoderState& s, int slot) noexcept {
  if (s.step.exponents < 2 || slot == s.lfe_slot) return ExpStrategy::kD15;
  const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const int nbins = ch.end_bin - ch.start_bin;
  const bool coupling = slot == s.cpl_slot;
  if (s.step.exponents >= 3 && (!coupling || nbins % 12 == 0)) return ExpStrategy::kD45;
  if (!coupling || nbins % 6 == 0) return ExpStrategy::kD25;
  return ExpStrategy::kD15;
}

// The slot's frame strategy code (run starts in blocks 1..5, each run's
// strategy that of its length), and whether the frame must send strategies
// per block instead.
void settle_run_signalling(EncoderState& s, int slot) {
  ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  ch.frmchexpstr = frame_strategy_code(s, ch);
  s.frame.expstre = s.blocks < 6 || needs_block_strategies(s);
}

}  // namespace

void code_channel_exponents(int start_bin, int end_bin, RunSyntax& run, std::span<const std::uint8_t> target,
                            bool coupling) {
  run.decoded.assign(u(end_bin), 24);
  if (coupling) {
    run.exponents.first = 0;
    run.exponents.codes.clear();
    encode_coupling_exponents(target, run.strategy, run.coupling_exponents);
    decode_coupling_exponents(run.coupling_exponents.first, run.coupling_exponents.codes, run.strategy,
                              std::span(run.decoded).subspan(u(start_bin)));
  } else {
    run.coupling_exponents.first = 0;
    run.coupling_exponents.codes.clear();
    encode_exponents(target, run.strategy, run.exponents);
    decode_exponents(run.exponents.first, run.exponents.codes, run.strategy, run.decoded);
  }
  run.baps.assign(u(end_bin), 0);
}

void code_exponents(EncoderState& s) {
  FrameSyntax& f = s.frame;
  for (auto& ready : s.mask_ready) ready.fill(false);
  s.frame_targets_ready.fill(false);
  for (int slot = 0; slot < s.slots; ++slot) {
    ChannelSyntax& ch = f.chansyntax[u(slot)];
    extract_slot(s, slot);
    if (ch.runs.empty()) ch.runs.resize(1);
    ch.runs[0].strategy = ch.chahtinu ? ExpStrategy::kD15 : one_run_strategy(s, slot);
    ch.runs[0].first_block = 0;
    ch.run_count = 1;
    ch.block_run = {};
    ch.frmchexpstr = 0;
    if (ch.chahtinu) {
      // The minimum over the six transform rows, as extract_slot left it.
      code_channel_exponents(ch.start_bin, ch.end_bin, ch.runs[0],
                             std::span(s.minimum).first(u(ch.end_bin - ch.start_bin)), slot == s.cpl_slot);
      ch.runs[0].delta = DeltaBitAllocation{};
    } else {
      code_run(s, slot, 0, 0, s.blocks);
    }
  }
  set_coupling_leaks(f, s.cpl_slot);

  // The first frame keeps one run per slot: there is no offset yet to
  // weigh the mantissas at. So does a frame stepping down.
  if (s.previous_offset >= 0 && s.step.exponents == 0) choose_strategies(s, s.previous_offset);

  f.expstre = s.blocks < 6 || needs_block_strategies(s);
  if (s.blocks < 6 && s.config.strmtyp == StreamType::kIndependent) {
    // The first syncframe of every 1536 samples marks converter synchronisation.
    f.convsync = s.sync_position == 0;
    s.sync_position = (s.sync_position + 1) % (6 / s.blocks);
  }
  set_coupling_leaks(f, s.cpl_slot);

  // Gains stay 1 until the rate control's AHT cost sets them.
  set_aht_values(s);
}

void split_exponent_run(EncoderState& s, int slot, int b, ExpStrategy strategy) {
  ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
  const int r = ch.block_run[u(b)];
  const int end = r + 1 < ch.run_count ? ch.runs[u(r + 1)].first_block : s.blocks;
  if (ch.runs[u(r)].first_block < b) {
    // The run's record after the last moves in behind run r.
    if (ch.runs.size() < u(ch.run_count + 1)) ch.runs.resize(u(ch.run_count + 1));
    std::rotate(ch.runs.begin() + r + 1, ch.runs.begin() + ch.run_count, ch.runs.begin() + ch.run_count + 1);
    auto& bands = s.run_bands[u(slot)];
    std::rotate(bands.begin() + r + 1, bands.begin() + ch.run_count, bands.begin() + ch.run_count + 1);
    ++ch.run_count;
    for (int later = r + 2; later < ch.run_count; ++later) {
      const RunSyntax& run = ch.runs[u(later)];
      const int stop = later + 1 < ch.run_count ? ch.runs[u(later + 1)].first_block : s.blocks;
      for (int k = run.first_block; k < stop; ++k) ch.block_run[u(k)] = later;
    }
    code_run(s, slot, r, ch.runs[u(r)].first_block, b);
    ch.runs[u(r + 1)].strategy = strategy;
    code_run(s, slot, r + 1, b, end);
  } else {
    ch.runs[u(r)].strategy = strategy;
    code_run(s, slot, r, b, end);
  }
  settle_run_signalling(s, slot);
}

}  // namespace ac3::eac3::detail

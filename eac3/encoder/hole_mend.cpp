// The mend of an E-AC-3 frame's holes in their own channel and block: the
// LFE's own allocation first, then each (channel, block) that leaves a hole,
// cheapest change first (rate_control_frame.hpp declares each step).
#include <algorithm>
#include <array>

#include "eac3/encoder/rate_control_frame.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::eac3::detail {

bool RateControl::raise(int slot, int fine, int gain, int step) {
  const bool gains_sent = f_.fgaincodes_sent();
  int& floor = floor_[u(slot)];
  if (fine + step <= 15) {
    floor = fine + step;
  } else if (gain + (step - (15 - fine)) <= 7) {
    floor = 15;
    const int code = gain + (step - (15 - fine));
    if (code != f_.fgaincod_of(slot)) {
      f_.chfgaincod[u(slot)] = code;
      forget_slot_masks(slot);
    }
  } else {
    return false;
  }
  const bool own = f_.own_offsets();
  f_.chfsnroffst[u(slot)] = floor;
  forget_slot_baps(slot);
  side_information_after(own, gains_sent);
  return true;
}

void RateControl::side_information_after(bool own, bool gains) noexcept {
  if (f_.own_offsets() != own || f_.fgaincodes_sent() != gains) measure_overhead();
  // Offset 0 allocates only where some channel has its own offset.
  if (f_.own_offsets() != own) forget_baps();
}

template <class Silent, class Probe>
bool RateControl::raise_own_allocation(int slot, Silent silent, Probe probe, FrameFit& fit, HoleCount& holes) {
  const Fit before = fit_of(fit);
  const int own_fine = f_.chfsnroffst[u(slot)];
  const int own_gain = f_.chfgaincod[u(slot)];
  const int floor0 = floor_[u(slot)];
  const int fine = offset_of(slot, fit.offset) & 15;
  const int gain = f_.fgaincod_of(slot);
  const int most = (15 - fine) + (7 - gain);
  // Step `step` from the slot's own codes (raise() only goes up).
  const auto set_step = [&](int step) {
    if (f_.chfgaincod[u(slot)] != own_gain) {
      f_.chfgaincod[u(slot)] = own_gain;
      forget_slot_masks(slot);
    }
    return raise(slot, fine, gain, step);
  };
  // The least step above `unfilled` that fills the blocks at the offset as
  // it stands, every other slot's pointers computed for it (a higher step
  // only gives the slot more bits): by bisection; `most` + 1 where the
  // highest leaves them silent.
  const auto least_filling = [&](int unfilled) {
    if (!set_step(most) || probe()) return most + 1;
    int filled = most;
    while (filled - unfilled > 1) {
      const int mid = (filled + unfilled) / 2;
      set_step(mid);
      (probe() ? unfilled : filled) = mid;
    }
    return filled;
  };
  // A refit around a raise only lowers the frame's offset: a step that
  // leaves the blocks silent at the offset as it stands leaves them so
  // after it. The steps fitted start from the least that fills them here;
  // where the highest leaves them silent, none is fitted.
  const int first = most >= 1 ? least_filling(0) : most + 1;
  if (first <= most) set_step(first);
  for (int step = first; step <= most;) {
    if (step != first) set_step(step);
    if (!refit(fit)) break;  // a larger raise fits less
    if (silent(fit.offset)) {
      // A higher step is fitted at this offset or a lower one: the next
      // step worth fitting is the least that fills the blocks here.
      const int next = least_filling(step);
      put_back_fit(before, fit);
      step = next;
      continue;
    }
    const HoleCount after = holes_if_fewer(fit.offset, holes);
    if (after.fewer_than(holes)) {
      holes = after;
      return true;
    }
    break;
  }
  const bool own = f_.own_offsets();
  const bool gains = f_.fgaincodes_sent();
  f_.chfsnroffst[u(slot)] = own_fine;
  f_.chfgaincod[u(slot)] = own_gain;
  floor_[u(slot)] = floor0;
  forget_slot_masks(slot);
  side_information_after(own, gains);
  put_back_fit(before, fit);
  return false;
}

void RateControl::give_lfe_mantissas(FrameFit& fit) {
  const int lfe = s_.lfe_slot;
  const auto silent = [&](int v) {
    fill_slot_baps(lfe, v);
    return count_holes(s_, HoleScope::kLfe) > 0;
  };
  if (!silent(fit.offset)) return;
  HoleCount holes = holes_at(fit.offset);
  const auto probe = [&] { return silent(fit.offset); };
  if (!raise_own_allocation(lfe, silent, probe, fit, holes)) mantissa_bits(fit.offset);
}

int RateControl::mending_slot(int ch, int b) {
  int slot = ch;
  if (f_.cplinu && s_.cpl_slot >= 0 && ch < s_.nfchans) {
    const auto x = s_.coefficients_of(ch, b);
    double below = 0.0;
    double within = 0.0;
    for (int k = 0; k < f_.cplendmant; ++k) (k < f_.cplstrtmant ? below : within) += x[u(k)] * x[u(k)];
    if (within > below) slot = s_.cpl_slot;
    if (f_.chansyntax[u(s_.cpl_slot)].chahtinu) return -1;
  }
  return f_.chansyntax[u(slot)].chahtinu ? -1 : slot;
}

bool RateControl::groups_fit(int slot, ExpStrategy strategy) const noexcept {
  if (slot == s_.lfe_slot) return strategy == ExpStrategy::kD15;
  if (slot != s_.cpl_slot) return true;
  const ChannelSyntax& ch = f_.chansyntax[u(slot)];
  return (ch.end_bin - ch.start_bin) % (3 * syntax::exponent_group_size(strategy)) == 0;
}

void RateControl::keep_slot(int slot, EncoderState::MendSpare& into) const {
  const ChannelSyntax& ch = f_.chansyntax[u(slot)];
  for (int r = 0; r < ch.run_count; ++r) into.runs[u(r)] = ch.runs[u(r)];
  into.bands = s_.run_bands[u(slot)];
  into.delta = saved_[u(slot)];
  into.block_run = ch.block_run;
  into.run_count = ch.run_count;
  into.frmchexpstr = ch.frmchexpstr;
}

void RateControl::put_back_slot(int slot, const EncoderState::MendSpare& from) {
  ChannelSyntax& ch = f_.chansyntax[u(slot)];
  for (int r = 0; r < from.run_count; ++r) ch.runs[u(r)] = from.runs[u(r)];
  s_.run_bands[u(slot)] = from.bands;
  saved_[u(slot)] = from.delta;
  ch.block_run = from.block_run;
  ch.run_count = from.run_count;
  ch.frmchexpstr = from.frmchexpstr;
  forget_slot_masks(slot);
}

void RateControl::split(int slot, int b, ExpStrategy strategy) {
  split_exponent_run(s_, slot, b, strategy);
  ChannelSyntax& ch = f_.chansyntax[u(slot)];
  for (int r = 0; r < ch.run_count; ++r) {
    saved_[u(slot)][u(r)] = ch.runs[u(r)].delta;
    if (dropped_) ch.runs[u(r)].delta = DeltaBitAllocation{};
  }
  forget_slot_masks(slot);
  measure_overhead();
}

bool RateControl::try_exponents(int slot, int ch, int hole, int b, ExpStrategy strategy, FrameFit& fit,
                                HoleCount& holes) {
  const Fit before = fit_of(fit);
  split(slot, b, strategy);
  // New exponents that leave channel `ch`'s block `hole` without audio at
  // the offset as it stands are not fitted, as AC-3's mend judges them.
  fill_channel_baps(ch, fit.offset);
  if (holes_in_block(s_, ch, hole) == 0 && refit(fit)) {
    const HoleCount after = holes_if_fewer(fit.offset, holes);
    if (after.fewer_than(holes)) {
      holes = after;
      return true;
    }
  }
  put_back_slot(slot, s_.mend_spare);
  f_.expstre = kept_expstre_;
  measure_overhead();
  put_back_fit(before, fit);
  return false;
}

bool RateControl::later_blocks_louder(int slot, int b) const noexcept {
  const ChannelSyntax& ch = f_.chansyntax[u(slot)];
  const int r = ch.block_run[u(b)];
  const int end = r + 1 < ch.run_count ? ch.runs[u(r + 1)].first_block : s_.blocks;
  if (end <= b + 1) return false;
  const int first = ch.runs[u(r)].first_block;
  for (int k = ch.start_bin; k < ch.end_bin; ++k) {
    std::uint8_t early = 24;
    std::uint8_t later = 24;
    for (int blk = first; blk < end; ++blk) {
      std::uint8_t& side = blk <= b ? early : later;
      side = std::min(side, s_.exponents_of(slot, blk)[u(k)]);
    }
    if (later < early) return true;
  }
  return false;
}

bool RateControl::mend(int ch, int b, FrameFit& fit, HoleCount& holes) {
  const int slot = mending_slot(ch, b);
  if (slot < 0) return false;
  keep_slot(slot, s_.mend_spare);
  kept_expstre_ = f_.expstre;
  const RunSyntax& run = f_.chansyntax[u(slot)].run_of(b);
  const ExpStrategy strategy = run.strategy;
  const int first = run.first_block;
  const auto attempt = [&](int from, ExpStrategy e) {
    return groups_fit(slot, e) && try_exponents(slot, ch, b, from, e, fit, holes);
  };
  if (first < b && attempt(b, strategy)) return true;
  // A quiet block whose run takes a louder later block's exponents: its
  // run ends with it.
  if (later_blocks_louder(slot, b) && attempt(b + 1, strategy)) return true;
  if (first < b && strategy != ExpStrategy::kD15 && attempt(b, ExpStrategy::kD15)) return true;
  if (strategy == ExpStrategy::kD45 && attempt(first, ExpStrategy::kD25)) return true;
  if (strategy != ExpStrategy::kD15 && attempt(first, ExpStrategy::kD15)) return true;
  const auto silent = [&](int v) {
    fill_channel_baps(ch, v);
    return holes_in_block(s_, ch, b) > 0;
  };
  const auto probe = [&] { return silent(fit.offset); };
  if (first < b) {
    // The block's own exponents with the slot's own allocation on top.
    split(slot, b, strategy);
    if (raise_own_allocation(slot, silent, probe, fit, holes)) return true;
    put_back_slot(slot, s_.mend_spare);
    f_.expstre = kept_expstre_;
    measure_overhead();
  }
  return raise_own_allocation(slot, silent, probe, fit, holes);
}

void RateControl::mend_holes(FrameFit& fit) {
  const HoleCount start = holes_now();
  s_.settled_holes = start.all;
  if (start.all == 0) return;
  s_.settled_holes = mend_pass(fit, start).all;
}

HoleCount RateControl::mend_pass(FrameFit& fit, HoleCount holes) {
  const int probe = last_probe_;
  bool taken = false;
  for (int i = 0; i < s_.channels && holes.all > 0; ++i) {
    const int ch = s_.lfe_slot < 0 ? i : (i + s_.lfe_slot) % s_.channels;
    for (int b = 0; b < s_.blocks && holes.all > 0; ++b) {
      fill_channel_baps(ch, fit.offset);
      if (holes_in_block(s_, ch, b) == 0) continue;
      const bool mended = mend(ch, b, fit, holes);
      taken = mended || taken;
      // The mend's work is bounded by the channels: a full-bandwidth
      // channel whose hole the frame could not carry is not mended again
      // in this coding (its steps, its run's finer exponents and its own
      // allocation, reached its later blocks too). The LFE's blocks are
      // each tried: it has no dither, and its seven bins cost the least.
      if (!mended && ch != s_.lfe_slot) break;
    }
  }
  // Every pointer of the coding kept: that of the last mend taken, or,
  // none taken, the frame as it was.
  settle_allocation(fit.words, fit.offset, taken ? fit.offset : probe);
  return holes;
}

}  // namespace ac3::eac3::detail

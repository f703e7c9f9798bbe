// The mend of an E-AC-3 frame's holes in their own channel and block, by
// the order both encoders follow (foundations/encoding/hole_mend.hpp): the
// LFE's own allocation first, then each (channel, block) that leaves a hole,
// cheapest change first.
#include <algorithm>
#include <array>

#include "eac3/encoder/rate_control_frame.hpp"
#include "foundations/encoding/hole_mend.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::eac3::detail {

// Adds `step` to the fine offset `fine`; past 15 the fine offset stops at 15 and the rest goes
// into the fast-gain code. Example: fine 12, gain 2, step 5 gives 17 > 15, so floor 15 and code 2
// + (5 - 3) = 4. A step that would push the code past 7 returns false with nothing changed. Masks
// are forgotten only when the gain code changes, because the fast gain enters the masking curve;
// the fine offset only moves the pointers, so forgetting this slot's baps is enough.
bool RateControl::raise(int slot, int fine, int gain, int step) {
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
  f_.chfsnroffst[u(slot)] = floor;
  forget_slot_baps(slot);
  return true;
}

// forget_baps takes no slot: a flip in whether any channel has its own offset changes how every
// slot allocates at offset 0.
void RateControl::side_information_after(int slot, const SlotSideBits& before, bool own) noexcept {
  count_change(slot, before);
  // Offset 0 allocates only where some channel has its own offset.
  if (f_.own_offsets() != own) forget_baps();
}

// The frame as the mend sees it: the fit it stands at, and what a failed
// mend puts back (the slot's runs, its own allocation, the frame's fit).
// A hole test of block ac3::encoding::kAnyBlock asks for any block of the
// channel.
class RateControl::Mend {
 public:
  // Holds references only, so every change the mend makes lands directly in the rate control's
  // state and the frame's fit.
  Mend(RateControl& rc, FrameFit& fit) : rc_(rc), s_(rc.s_), f_(rc.f_), fit_(fit) {}

  // Snapshots everything put_back restores. It must run before the mend changes the slot.
  // s_.mend_spare is a single object, so a second keep overwrites the first slot's saved runs.
  void keep(int slot) {
    rc_.keep_slot(slot, s_.mend_spare);
    expstre_ = f_.expstre;
    before_ = rc_.fit_of(fit_);
    own_fine_ = f_.chfsnroffst[u(slot)];
    own_gain_ = f_.chfgaincod[u(slot)];
    floor_ = rc_.floor_[u(slot)];
    raise_ = 0;
  }
  bool put_back(int slot) {
    // Side bits and the own-offset flag are read before restoring, so side_information_after
    // counts the change back from the mended state and catches a flip the mend caused.
    const SlotSideBits changed = rc_.side_bits(slot);
    const bool own = f_.own_offsets();
    rc_.put_back_slot(slot, s_.mend_spare);
    f_.expstre = expstre_;
    f_.chfsnroffst[u(slot)] = own_fine_;
    f_.chfgaincod[u(slot)] = own_gain_;
    rc_.floor_[u(slot)] = floor_;
    rc_.forget_slot_masks(slot);
    rc_.side_information_after(slot, changed, own);
    rc_.put_back_fit(before_, fit_);
    raise_ = 0;
    return true;
  }
  bool reuses_earlier(int slot, int block) const noexcept {
    // True when the block's run starts earlier, meaning the block reuses exponents sent in a
    // previous block.
    return f_.chansyntax[u(slot)].run_of(block).first_block < block;
  }
  ExpStrategy strategy_at(int slot, int block) const noexcept { return f_.chansyntax[u(slot)].run_of(block).strategy; }
  bool takes(int slot, ExpStrategy strategy) const noexcept { return rc_.groups_fit(slot, strategy); }
  bool split_at(int slot, int block, ExpStrategy strategy) {
    if (!rc_.groups_fit(slot, strategy)) return false;
    rc_.split(slot, block, strategy);
    const EncoderState::MendSpare& was = s_.mend_spare;
    // True only when the block's new decoded exponents differ from those its run had when keep
    // saved the slot, so a split that changes nothing a decoder sees counts as failed.
    return f_.chansyntax[u(slot)].run_of(block).decoded != was.runs[u(was.block_run[u(block)])].decoded;
  }
  bool later_louder(int slot, int block) const noexcept { return rc_.later_blocks_louder(slot, block); }
  void end_run_after(int slot, int block) { rc_.split(slot, block + 1, strategy_at(slot, block)); }
  bool finer(int slot, int block) {
    const RunSyntax& run = f_.chansyntax[u(slot)].run_of(block);
    // Steps toward D15 (D45 to D25, anything else straight to D15), taking the first strategy
    // groups_fit allows. A coupling slot refused D25 falls through to D15, and the loop ends
    // there.
    for (ExpStrategy e = run.strategy; e != ExpStrategy::kD15;) {
      e = e == ExpStrategy::kD45 ? ExpStrategy::kD25 : ExpStrategy::kD15;
      if (!rc_.groups_fit(slot, e)) continue;
      rc_.split(slot, run.first_block, e);
      return true;
    }
    return false;
  }
  // The raise counts steps above the slot's allocation at the fit the
  // raise began from: its fine offset, then its fast-gain code, one at a
  // time (RateControl::raise).
  int raise(int) const noexcept { return raise_; }
  int most_raise(int slot) {
    // The low four bits of the combined offset are the fine offset. Example: fine 10 and gain 4
    // leave (15 - 10) + (7 - 4) = 8 steps.
    fine_ = rc_.offset_of(slot, fit_.offset) & 15;
    gain_ = f_.fgaincod_of(slot);
    raise_gain_ = f_.chfgaincod[u(slot)];
    return (15 - fine_) + (7 - gain_);
  }
  void set_raise(int slot, int r) {
    const SlotSideBits before = rc_.side_bits(slot);
    const bool own = f_.own_offsets();
    // Puts back the gain code most_raise saw, so each r counts from the same starting point
    // instead of piling onto the previous raise.
    if (f_.chfgaincod[u(slot)] != raise_gain_) {
      f_.chfgaincod[u(slot)] = raise_gain_;
      rc_.forget_slot_masks(slot);
    }
    rc_.raise(slot, fine_, gain_, r);
    rc_.side_information_after(slot, before, own);
    raise_ = r;
  }
  bool left(int, int ch, int block) { return hole_in(ch, block); }
  bool refit() { return rc_.refit(fit_); }
  bool hole_in(int ch, int block) {
    // holes_in_block reads the pointers, so they are filled at the fit's offset first. kAnyBlock
    // stops at the first block that has a hole.
    rc_.fill_channel_baps(ch, fit_.offset);
    if (block != ac3::encoding::kAnyBlock) return holes_in_block(s_, ch, block) > 0;
    for (int b = 0; b < s_.blocks; ++b) {
      if (holes_in_block(s_, ch, b) > 0) return true;
    }
    return false;
  }
  HoleCount fewer(const HoleCount& holes) { return rc_.holes_if_fewer(fit_.offset, holes); }

 private:
  RateControl& rc_;
  EncoderState& s_;
  FrameSyntax& f_;
  FrameFit& fit_;
  bool expstre_ = false;
  Fit before_;
  int own_fine_ = -1;
  int own_gain_ = -1;
  int floor_ = -1;
  int fine_ = 0;
  int gain_ = 0;
  int raise_gain_ = -1;
  int raise_ = 0;
};

void RateControl::give_lfe_mantissas(FrameFit& fit) {
  const int lfe = s_.lfe_slot;
  Mend mend(*this, fit);
  // The LFE is mended only when it has a hole, and only by raising its own allocation.
  if (!mend.hole_in(lfe, ac3::encoding::kAnyBlock)) return;
  HoleCount holes = holes_at(fit.offset);
  if (!ac3::encoding::mend_hole_in_slot(mend, lfe, lfe, ac3::encoding::kAnyBlock, s_.blocks, holes,
                                        ac3::encoding::MendSteps::kOwnAllocation)) {
    mantissa_bits(fit.offset);
  }
}

std::array<int, 2> RateControl::mending_slots(int ch, int b) {
  // Returns the slots to mend, in order, with -1 for none. An AHT-coded channel, or a coupling
  // slot that uses AHT, gets none. A slot from nfchans up, or a frame without coupling, mends only
  // itself.
  if (f_.chansyntax[u(ch)].chahtinu) return {-1, -1};
  if (!f_.cplinu || s_.cpl_slot < 0 || ch >= s_.nfchans) return {ch, -1};
  if (f_.chansyntax[u(s_.cpl_slot)].chahtinu) return {-1, -1};
  const auto x = s_.coefficients_of(ch, b);
  double below = 0.0;
  double within = 0.0;
  // Compares coefficient energy below cplstrtmant with energy from there to cplendmant. Example:
  // below 2.0 and within 5.0 give {cpl_slot, ch}; a tie puts the channel first.
  for (int k = 0; k < f_.cplendmant; ++k) (k < f_.cplstrtmant ? below : within) += x[u(k)] * x[u(k)];
  return within > below ? std::array<int, 2>{s_.cpl_slot, ch} : std::array<int, 2>{ch, s_.cpl_slot};
}

bool RateControl::groups_fit(int slot, ExpStrategy strategy) const noexcept {
  if (slot == s_.lfe_slot) return strategy == ExpStrategy::kD15;
  if (slot != s_.cpl_slot) return true;
  const ChannelSyntax& ch = f_.chansyntax[u(slot)];
  // Exponents are coded three per group, so the coupling span must hold whole triples. With group
  // size g, the span must divide by 3g; for example g = 2 needs a multiple of 6.
  return (ch.end_bin - ch.start_bin) % (3 * syntax::exponent_group_size(strategy)) == 0;
}

void RateControl::keep_slot(int slot, EncoderState::MendSpare& into) const {
  const ChannelSyntax& ch = f_.chansyntax[u(slot)];
  // Only the first run_count runs are copied; put_back_slot restores the same count.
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
  const SlotSideBits before = side_bits(slot);
  split_exponent_run(s_, slot, b, strategy);
  ChannelSyntax& ch = f_.chansyntax[u(slot)];
  // Every run's delta is saved first; with dropped_ set it is then cleared, keeping delta bit
  // allocation off while put_back_slot can still restore it.
  for (int r = 0; r < ch.run_count; ++r) {
    saved_[u(slot)][u(r)] = ch.runs[u(r)].delta;
    if (dropped_) ch.runs[u(r)].delta = DeltaBitAllocation{};
  }
  forget_slot_masks(slot);
  count_change(slot, before);
}

bool RateControl::later_blocks_louder(int slot, int b) const noexcept {
  const ChannelSyntax& ch = f_.chansyntax[u(slot)];
  const int r = ch.block_run[u(b)];
  // The run ends at the next run's first block, or at the frame's end. When b is the run's last
  // block there is nothing later to compare, so the result is false.
  const int end = r + 1 < ch.run_count ? ch.runs[u(r + 1)].first_block : s_.blocks;
  if (end <= b + 1) return false;
  const int first = ch.runs[u(r)].first_block;
  for (int k = ch.start_bin; k < ch.end_bin; ++k) {
    // 24 is the largest exponent, so it starts each minimum. A smaller exponent means a louder
    // bin: with an early minimum of 8 and a later one of 5, the result is true.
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

void RateControl::mend_holes(FrameFit& fit) {
  const HoleCount start = holes_now();
  s_.settled_holes = start.all;
  if (start.all == 0) return;
  // The probe is read before mending, because refits during the mend may replace last_probe_;
  // settle_allocation falls back to it when no mend lowered the hole count.
  const int probe = last_probe_;
  Mend mend(*this, fit);
  const HoleCount left = ac3::encoding::mend_frame_holes(
      mend, start, s_.channels, s_.blocks, s_.lfe_slot,
      [&](int ch, int b) {
        // Pointers are filled before counting, because holes_in_block reads them.
        fill_channel_baps(ch, fit.offset);
        return holes_in_block(s_, ch, b);
      },
      [](int) { return true; }, [&](int ch, int b) { return mending_slots(ch, b); });
  s_.settled_holes = left.all;
  // Every pointer of the coding kept: that of the last mend that stood,
  // or, none standing, the frame as it was.
  settle_allocation(fit.words, fit.offset, left.fewer_than(start) ? fit.offset : probe);
}

}  // namespace ac3::eac3::detail

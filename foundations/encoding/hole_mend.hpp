// The mend of a frame's holes in their own channel and block, which both
// encoders follow: one step order, one acceptance rule, one raise search,
// one way to undo, one bound on the work. The formats differ only in how a
// step is carried out, which each encoder's rate control provides (the
// `Coding` below).
//
// A hole (holes.hpp) is mended in a slot the channel decodes from: its own,
// or for a coupled channel the coupling channel's (the slot that holds more
// of the block's energy first). Cheapest first, each step on top of the
// last while the hole is left:
//
//   1. the block gets exponents of its own where it reuses an earlier
//      block's (its run is split there, both parts keeping the run's
//      strategy); where the frame cannot carry that, the new run at D45;
//   2. where a louder later block of its run sets its exponents (a quiet
//      block before an attack), its run ends with it;
//   3. the block's run codes finer, a strategy at a time;
//   4. the slot's own allocation rises (fine SNR offset, then fast-gain
//      code): the least raise that fills the hole at the offsets as they
//      stand, found by bisection, and again from the refitted offsets while
//      the refit empties it.
//
// A step is judged cheaply first: one that leaves the hole at the offsets
// as they stand is not refitted (a refit only lowers them), and the next
// step goes on top of it. One that fills it has the frame fitted again
// around it; where the refit empties the block again, the next step goes on
// top; otherwise the mend stands when the frame ends with fewer holes by
// HoleTally's order, and fails when it does not (or the frame does not
// fit). A failed mend puts the slot and the frame's fit back exactly as
// they were.
//
// A step can fill its block and yet leave the frame with no fewer holes
// because the refit, at a lower offset, empties another block of the same
// channel that decoded audio as the mend began: a quieter block under
// louder exponents whose last mantissa the lower offset takes. The hole has
// moved, not gone, and it is mended on: a split takes the new run at D45
// instead, and the slot's own allocation (step 4) rises on top of the step
// until neither the block nor those blocks is left without audio.
#pragma once

#include <array>
#include <cstddef>

#include "foundations/encoding/holes.hpp"
#include "kestrune/ac3/exponents.hpp"

namespace ac3::encoding {

// What a rate control offers the mend, for slot `slot` mending channel
// `ch`'s hole in block `block`:
//
//   void keep(slot)                     the slot's coding and the frame's fit, to put back
//   bool put_back(slot)                 both put back exactly; false when the frame's fit
//                                       could not be taken again (the coding stands as it was)
//   bool reuses_earlier(slot, block)    the block takes an earlier block's exponents, and
//                                       the slot's runs may be split
//   ExpStrategy strategy_at(slot, block) the strategy of the block's run
//   bool takes(slot, strategy)          the slot may code a run at `strategy`
//   bool split_at(slot, block, e)       exponents of its own from the block on, the new
//                                       run at `e`; false where the block's exponents come
//                                       out the same
//   bool later_louder(slot, block)      a later block of the block's run sets a smaller
//                                       exponent, and the slot's runs may be split
//   void end_run_after(slot, block)     the block's run ends with it
//   bool finer(slot, block)             the block's run one strategy finer; false (nothing
//                                       changed) when none is left
//   int raise(slot), int most_raise(slot), void set_raise(slot, r)
//                                       the slot's own allocation above the frame's
//   bool left(slot, ch, block)          the hole is there at the offsets as they stand
//   bool refit()                        the frame fitted again around the change; false
//                                       when it does not fit
//   bool hole_in(ch, b)                 channel `ch` has a hole in block `b` as the frame
//                                       now stands (after left(), at the offsets as they stand)
//   HoleTally fewer(holes)              the frame's holes as it now stands, where fewer than
//                                       `holes`; else `holes`
//
// `blocks` is the frame's number of blocks; `block` kAnyBlock asks for any
// block of the channel (the LFE's own allocation), where the hole does not
// move. `steps` kOwnAllocation takes step 4 alone.
enum class MendSteps { kAll, kOwnAllocation };
inline constexpr int kAnyBlock = -1;

template <class Coding>
bool mend_hole_in_slot(Coding& c, int slot, int ch, int block, int blocks, HoleTally& holes,
                       MendSteps steps = MendSteps::kAll) {
  enum class Outcome { kGoOn, kMoved, kStands, kFails };
  // The channel's other blocks that decode audio as the mend begins (bit b).
  unsigned carried = 0;
  if (block != kAnyBlock) {
    for (int b = 0; b < blocks; ++b) {
      if (b != block && !c.hole_in(ch, b)) carried |= 1u << b;
    }
  }
  const auto emptied = [&] {
    for (int b = 0; b < blocks; ++b) {
      if ((carried >> b & 1u) != 0 && c.hole_in(ch, b)) return true;
    }
    return false;
  };
  // Once the hole has moved, it is left while the block or one of those
  // blocks decodes without audio.
  bool moved = false;
  const auto left = [&] { return c.left(slot, ch, block) || (moved && emptied()); };
  c.keep(slot);
  const auto judge = [&] {
    if (left()) return Outcome::kGoOn;
    if (!c.refit()) return Outcome::kFails;
    if (c.hole_in(ch, block)) return Outcome::kGoOn;
    const HoleTally after = c.fewer(holes);
    if (!after.fewer_than(holes)) return emptied() ? Outcome::kMoved : Outcome::kFails;
    holes = after;
    return Outcome::kStands;
  };
  Outcome o = Outcome::kGoOn;
  // A step the frame cannot carry is undone, and the next kind of step
  // starts from the slot as it was. A step that moved the hole stays, and
  // the slot's own allocation goes on top.
  const auto next_from_start = [&] {
    if (o == Outcome::kMoved) {
      moved = true;
      o = Outcome::kGoOn;
    }
    if (o != Outcome::kFails) return;
    c.put_back(slot);
    o = Outcome::kGoOn;
  };
  const bool all = steps == MendSteps::kAll;
  if (all && c.reuses_earlier(slot, block)) {
    const ExpStrategy strategy = c.strategy_at(slot, block);
    if (!c.split_at(slot, block, strategy)) {
      c.put_back(slot);
    } else {
      o = judge();
      // The frame cannot carry the new set at the run's strategy, or only
      // by emptying another of the channel's blocks: the cheapest, D45,
      // codes the level of the quieter blocks, and the finer strategies
      // follow as the next steps where it does not fill the hole.
      if ((o == Outcome::kFails || o == Outcome::kMoved) && strategy != ExpStrategy::kD45 &&
          c.takes(slot, ExpStrategy::kD45) && c.put_back(slot)) {
        c.split_at(slot, block, ExpStrategy::kD45);
        o = judge();
      }
    }
  }
  next_from_start();
  if (all && o == Outcome::kGoOn && !moved && c.later_louder(slot, block)) {
    c.end_run_after(slot, block);
    o = judge();
  }
  next_from_start();
  while (all && o == Outcome::kGoOn && !moved && c.finer(slot, block)) o = judge();
  next_from_start();
  const int most = o == Outcome::kGoOn ? c.most_raise(slot) : 0;
  while (o == Outcome::kGoOn && c.raise(slot) < most) {
    int filled = most;
    int unfilled = c.raise(slot);
    c.set_raise(slot, most);
    if (left()) break;
    while (filled - unfilled > 1) {
      const int mid = (filled + unfilled) / 2;
      c.set_raise(slot, mid);
      (left() ? unfilled : filled) = mid;
    }
    c.set_raise(slot, filled);
    o = judge();
    if (o == Outcome::kMoved) {
      moved = true;
      o = Outcome::kGoOn;
    }
  }
  if (o == Outcome::kStands) return true;
  c.put_back(slot);
  return false;
}

// A frame's holes, each mended where it is (mend_hole_in_slot), the LFE's
// first: it has no dither, and its seven bins cost the least. `holes` is
// the frame's count; `holes_at(ch, block)` a block's holes as the frame
// stands; `mends(ch)` whether the channel's holes are mended in this
// coding; `slots(ch, block)` the slots to mend a hole in, best first (-1
// for none). `lfe` is the LFE's channel (-1 without). Returns the holes
// left.
//
// The blocks are visited in order, each as the frame then stands: a mend
// that stands refits the frame at a lower offset, which can open a hole in
// another block, later in the order or earlier (a quiet block before the
// one mended, under the same run). After a sweep in which a mend stood,
// the blocks are swept again for the holes it opened. The work is bounded:
// each block is mended at most once a frame, and a full-bandwidth channel
// whose hole the frame cannot carry is not mended again in this coding
// (its steps, its run's finer exponents and its own allocation, reached its
// later blocks too). The LFE's blocks are each tried.
template <class Coding, class HolesAt, class Mends, class Slots>
HoleTally mend_frame_holes(Coding& c, HoleTally holes, int channels, int blocks, int lfe, HolesAt&& holes_at,
                           Mends&& mends, Slots&& slots) {
  constexpr int kMostChannels = 8;
  std::array<unsigned, kMostChannels> tried{};  // per channel, a bit per block
  for (bool stood = holes.all > 0; stood && holes.all > 0;) {
    stood = false;
    for (int i = 0; i < channels && i < kMostChannels && holes.all > 0; ++i) {
      const int ch = lfe < 0 ? i : (i + lfe) % channels;  // the LFE is the last channel
      if (!mends(ch)) continue;
      for (int b = 0; b < blocks && holes.all > 0; ++b) {
        unsigned& bits = tried[static_cast<std::size_t>(ch)];
        const unsigned bit = 1u << b;
        if ((bits & bit) != 0 || holes_at(ch, b) == 0) continue;
        bits |= bit;
        bool mended = false;
        for (const int slot : slots(ch, b)) {
          if (slot >= 0 && mend_hole_in_slot(c, slot, ch, b, blocks, holes)) {
            mended = true;
            break;
          }
        }
        stood = stood || mended;
        if (!mended && ch != lfe) {
          bits = ~0u;
          break;
        }
      }
    }
  }
  return holes;
}

}  // namespace ac3::encoding

// The rate control of one E-AC-3 frame, as a class that the rate control
// (rate_control.cpp) and the mend of the frame's holes (hole_mend.cpp)
// share: the frame's side information and mantissa budget, its allocation
// at an offset, and the fit of the frame around a change.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/rate_control.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/code_sets.hpp"
#include "foundations/encoding/snr_offset_search.hpp"

namespace ac3::eac3::detail {

// Indexes arrays by the int counts the syntax uses.
inline auto u(int i) noexcept { return static_cast<std::size_t>(i); }

inline constexpr std::int64_t kClosing = kClosingBits;

using HoleCount = ac3::encoding::HoleTally;

inline std::uint32_t rate_words(std::uint32_t kbps, const EncoderState& s) noexcept {
  const std::uint64_t w = frame_words_for_rate(kbps, s.config.sample_rate, s.blocks);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(w, 1, kMaxFrameWords));
}

// A frame's fit: its size in words, its SNR offset and mantissa budget,
// and whether the size is fixed (by the bit rate, or a variable frame's
// mantissas cut to its cap) or taken as the offset needs.
struct FrameFit {
  std::uint32_t words = 0;
  int offset = 0;
  std::int64_t budget = 0;
  bool fixed = true;
};

class RateControl {
 public:
  RateControl(EncoderState& s, std::span<const std::uint8_t> aux) : s_(s), f_(s.frame), c_(s.config), aux_(aux) {}

  std::expected<std::uint32_t, FrameError> run(RateDepth depth);

 private:
  // ---- overhead and delta allocation -------------------------------------

  // The side information changed: it is measured again when next asked for
  // (a mend's search steps change it many times between two fits).
  void measure_overhead() noexcept { overhead_known_ = false; }

  // The frame's bits but the mantissas': measured by writing it, and moved
  // by what a change of one slot's runs or own allocation changes where it
  // leaves the frame-wide signalling as it was (count_change).
  std::int64_t overhead() {
    if (!overhead_known_) {
      overhead_ = written_overhead();
      overhead_known_ = true;
      counted_ = false;
    } else if (s_.overhead_check.on) {
      check_overhead();
    }
    return overhead_;
  }

  std::int64_t written_overhead() {
    s_.scratch.clear();
    write_syncframe(s_.scratch, c_, 1, f_, aux_, nullptr);
    return static_cast<std::int64_t>(s_.scratch.bit_count());
  }

  // The overhead known, compared with the frame written (a test's check).
  void check_overhead() {
    EncoderState::OverheadCheck& k = s_.overhead_check;
    ++k.checked;
    if (counted_) ++k.counted;
    if (written_overhead() != overhead_) ++k.wrong;
  }

  SlotSideBits side_bits(int slot) const noexcept { return slot_side_bits(c_, f_, slot); }

  // A change of one slot's coding, the slot's side bits `before` it: the
  // overhead moves by the change of the slot's own bits, or is measured
  // again when the frame-wide signalling changed with it.
  void count_change(int slot, const SlotSideBits& before) noexcept {
    const SlotSideBits after = side_bits(slot);
    if (after.signalling != before.signalling) {
      measure_overhead();
    } else if (overhead_known_) {
      overhead_ += after.bits - before.bits;
      counted_ = true;
    }
  }

  bool any_segments() const noexcept {
    for (int slot = 0; slot < s_.slots; ++slot) {
      const ChannelSyntax& ch = f_.chansyntax[u(slot)];
      for (int r = 0; r < ch.run_count; ++r) {
        if (ch.runs[u(r)].delta.nseg > 0) return true;
      }
    }
    return false;
  }

  void drop_delta() {
    with_delta_overhead_ = overhead();
    for (int slot = 0; slot < s_.slots; ++slot) {
      ChannelSyntax& ch = f_.chansyntax[u(slot)];
      for (int r = 0; r < ch.run_count; ++r) ch.runs[u(r)].delta = DeltaBitAllocation{};
    }
    dropped_ = true;
    delta_present_ = false;
    forget_baps();
    measure_overhead();
  }

  void restore_delta() {
    for (int slot = 0; slot < s_.slots; ++slot) {
      ChannelSyntax& ch = f_.chansyntax[u(slot)];
      for (int r = 0; r < ch.run_count; ++r) ch.runs[u(r)].delta = saved_[u(slot)][u(r)];
    }
    dropped_ = false;
    delta_present_ = true;
    forget_baps();
    overhead_ = with_delta_overhead_;  // nothing else changed since it was measured
    overhead_known_ = true;
  }

  // ---- allocation at an offset -------------------------------------------

  // The run's offset-independent allocation under the code set and leak
  // codes in effect and the run's present delta allocation.
  const BitAllocMask& mask_of(int slot, int r);

  // Which of the run's two curves is in use: [1], without its delta
  // allocation, while the frame goes without the delta allocations it had.
  int mask_in_use(int slot, int r) const noexcept { return dropped_ && saved_[u(slot)][u(r)].nseg > 0 ? 1 : 0; }

  // The run's mantissa tally in lanes at combined offset `at`, from its
  // curve (counted once per curve and offset, PreparedCurves::tally).
  std::uint64_t tally_at(int slot, int r, int at) {
    const BitAllocMask& m = mask_of(slot, r);
    return s_.prepared_curves.tally(curve_ids_[u(slot)][u(r)][u(mask_in_use(slot, r))], m, at);
  }

  // The code set or the leak codes changed: every prepared curve is stale.
  void forget_masks() noexcept {
    for (auto& p : prepared_) p.fill(0);
    forget_baps();
  }

  // M(v): the bits of every mantissa at combined SNR offset v, counted from
  // the prepared curves without writing any bap (but those of AHT slots,
  // whose gains are chosen for them; `aht` false leaves those slots out).
  std::int64_t mantissa_bits(int v, bool aht = true);

  static std::int64_t mantissa_bits_of(const MantissaTally& t) noexcept { return ac3::mantissa_bits(t); }

  // The AHT slots keep the gains of the offset last counted, which the
  // search may have passed on its way to `offset`; they go back to the gains
  // of `offset` (those the search fitted) only when the frame would not fit
  // with them.
  void fit_aht_gains(std::uint32_t words, int offset);

  // Every run's baps at offset v, exactly as a decoder computes them from
  // the frame's exponents, code set, leak codes, delta and offsets. Each
  // slot's are kept apart, so that a change of one slot's coding computes
  // only that slot's again.
  void fill_baps(int v) {
    for (int slot = 0; slot < s_.slots; ++slot) fill_slot_baps(slot, v);
  }

  void fill_slot_baps(int slot, int v) {
    if (filled_[u(slot)] != v) fill_slot_baps_now(slot, v);
  }

  // The pointers a test of channel `ch`'s holes reads, at offset v: its own
  // slot's, the coupling slot's when it is coupled, and in 2/0 the other
  // channel's (the bands a block rematrixes decode from both).
  void fill_channel_baps(int ch, int v) {
    fill_slot_baps(ch, v);
    if (f_.cplinu && s_.cpl_slot >= 0 && ch < s_.nfchans) fill_slot_baps(s_.cpl_slot, v);
    if (c_.acmod == Acmod::k2_0 && ch < 2) fill_slot_baps(1 - ch, v);
  }

  // A slot's coding changed (its exponents, masks or own allocation): its
  // pointers are computed again when next asked for.
  void forget_slot_baps(int slot) noexcept { filled_[u(slot)] = -1; }
  void forget_baps() noexcept { filled_.fill(-1); }

  void fill_slot_baps_now(int slot, int v) {
    filled_[u(slot)] = v;
    ChannelSyntax& ch = f_.chansyntax[u(slot)];
    const int at = offset_of(slot, v);
    for (int r = 0; r < ch.run_count; ++r) {
      RunSyntax& run = ch.runs[u(r)];
      run.baps.assign(run.decoded.size(), 0);
      if (!allocates(v)) continue;
      const BitAllocMask& m = mask_of(slot, r);
      s_.prepared_curves.allocate(curve_ids_[u(slot)][u(r)][u(mask_in_use(slot, r))], m, at, run.baps);
    }
  }

  // Whether offset v allocates anything: a decoder takes every pointer as 0
  // when the coarse offset and every fine offset are 0, and only then.
  bool allocates(int v) const noexcept { return v > 0 || f_.own_offsets(); }

  // An offset whose mantissas fit `budget` and the next one's do not
  // (encoding::search_snr_offset), from the previous frame's (or the
  // previous search's) offset, which it then replaces.
  int search(std::int64_t budget) {
    const auto choice =
        ac3::encoding::search_snr_offset(s_.previous_offset, budget, [&](int v) { return mantissa_bits(v); });
    s_.previous_offset = choice.offset;
    return choice.offset;
  }

  // ---- variable frame size ----------------------------------------------

  // The cap of this frame. Without one the syntax's 2048 words cap it, so
  // that a frame whose mantissas at the asked offset would not fit in
  // 2048 words has them cut instead of failing: only side information that
  // does not fit fails.
  std::uint32_t cap() { return vbr_frame_words(s_, overhead()).value_or(kMaxFrameWords); }

  std::optional<FrameWords> variable_words(int offset) {
    auto r = frame_words_for_bits(overhead(), mantissa_bits(offset), cap());
    if (!r && delta_present_) {
      drop_delta();
      r = frame_words_for_bits(overhead(), mantissa_bits(offset), cap());
    }
    return r;
  }

  std::uint32_t with_floor(std::uint32_t words) const noexcept {
    const VbrConfig& v = *c_.vbr;
    return v.min_kbps ? std::max(words, rate_words(*v.min_kbps, s_)) : words;
  }

  std::expected<std::uint32_t, FrameError> size_variable_frame(int& offset, std::int64_t& budget, bool& fixed);

  // ---- each channel's own allocation ------------------------------------

  // A slot's combined offset when the frame's is v: its own fine offset
  // (while the searches run, the least it may take) under the frame's
  // coarse one.
  int offset_of(int slot, int v) const noexcept {
    if (f_.chfsnroffst[u(slot)] < 0) return v;
    return (v & ~15) | std::max(floor_[u(slot)], v & 15);
  }

  // Holes at offset v, every pointer (and the AHT slots' gains) computed
  // for it.
  HoleCount holes_at(int v) {
    mantissa_bits(v);
    fill_baps(v);
    return holes_now();
  }

  HoleCount holes_now() {
    const int all = count_holes(s_);
    return {all, all > 0 && s_.lfe_slot >= 0 ? count_holes(s_, HoleScope::kLfe) : 0};
  }

  // Holes at offset v, every pointer computed for it, counted only as far
  // as it takes to tell whether they are fewer than `than`: `than` itself
  // where they are not.
  HoleCount holes_if_fewer(int v, const HoleCount& than) {
    mantissa_bits(v);
    HoleCount h;
    if (s_.lfe_slot >= 0) {
      fill_slot_baps(s_.lfe_slot, v);
      h.lfe = count_holes(s_, HoleScope::kLfe);
      if (h.lfe > than.lfe) return than;
    }
    fill_baps(v);
    if (h.lfe < than.lfe) {
      h.all = h.lfe + count_holes(s_, HoleScope::kFullBandwidth);
      return h;
    }
    const int others = than.all - h.lfe;
    if (others <= 0) return than;
    h.all = h.lfe + count_holes(s_, HoleScope::kFullBandwidth, others);
    return h.all < than.all ? h : than;
  }

  // A slot's allocation stepped up: its fine offset one step above the
  // frame's at a time (snroffststr 2 gives every channel its own), then,
  // at fine offset 15, its fast-gain code one higher at a time (the fast
  // gain is taken off the spectrum where it masks itself: each code lowers
  // the masking curve there by 6 dB). False when nothing is left to raise.
  // The caller counts the side information (side_information_after).
  bool raise(int slot, int fine, int gain, int step);

  // The slot's coding changed from `before`, `own` whether some channel
  // had an offset of its own then: the overhead counted (count_change), and
  // every pointer forgotten where whether one has changed.
  void side_information_after(int slot, const SlotSideBits& before, bool own) noexcept;

  void forget_slot_masks(int slot) noexcept {
    prepared_[u(slot)].fill(0);
    forget_slot_baps(slot);
  }

  // The frame's fit and whether its mantissas were cut to its size, kept
  // to be put back.
  struct Fit {
    FrameFit fit;
    bool constrained = false;
  };
  Fit fit_of(const FrameFit& fit) const noexcept { return {fit, s_.constrained}; }
  void put_back_fit(const Fit& kept, FrameFit& fit) noexcept {
    fit = kept.fit;
    s_.constrained = kept.constrained;
  }

  // The frame fitted again around a change of one slot's coding: its
  // offset searched within the fixed size, or, with a variable size, the
  // size its offset needs within the cap. False when it does not fit.
  bool refit(FrameFit& fit);

  // Where the offset found leaves a loud LFE block without a mantissa, the
  // LFE's own allocation gives every loud LFE block one, if the frame can
  // carry it: the mend's raise (foundations/encoding/hole_mend.hpp) for all
  // of its blocks at once. The LFE has no dither: without a mantissa a loud
  // block decodes silent.
  void give_lfe_mantissas(FrameFit& fit);

  // Every pointer computed for `offset`, and the AHT slots' gains as the
  // count at `probe` left them (or those of `offset` where the frame would
  // not fit with them): the frame as the searches settled it.
  void settle_allocation(std::uint32_t words, int offset, int probe) {
    if (f_.ahte && last_probe_ != probe) mantissa_bits(probe);
    fill_baps(offset);
    if (f_.ahte && probe != offset) fit_aht_gains(words, offset);
  }

  // ---- mending a hole in its own channel and block ----------------------

  // The frame as the mend sees it (encoding::mend_hole_in_slot's Coding),
  // hole_mend.cpp.
  class Mend;

  // The slots that mend a hole of channel `ch` in block b, best first (-1
  // for none): the channel's own and, for a coupled channel, the coupling
  // channel, the one that holds more of the block's input first; none
  // under the hybrid transform, whose holes take the slot off it
  // (drop_silent_aht).
  std::array<int, 2> mending_slots(int ch, int b);

  // Whether the slot's bins divide into exponent groups of `strategy`.
  bool groups_fit(int slot, ExpStrategy strategy) const noexcept;

  void keep_slot(int slot, EncoderState::MendSpare& into) const;

  void put_back_slot(int slot, const EncoderState::MendSpare& from);

  // The slot's new exponents from block b on under `strategy`, its runs'
  // delta allocations as the frame sends them.
  void split(int slot, int b, ExpStrategy strategy);

  // Whether a block of slot `slot`'s run after block b sets a smaller
  // exponent than the blocks up to b in some bin: a louder later block
  // whose exponents the earlier ones take.
  bool later_blocks_louder(int slot, int b) const noexcept;

  // After the frame's offset is found: each (channel, block) that leaves a
  // hole is mended in that channel and block where the frame can carry it
  // (encoding::mend_frame_holes). The other channels keep their exponents
  // and bandwidth; only their offset may fall in the refit. A frame
  // without a hole is left as it is. The frame's holes once mended, which
  // the step-down ladder takes as counted (s_.settled_holes).
  void mend_holes(FrameFit& fit);

  // ---- code sets ----------------------------------------------------------

  // Lower is better: the mean over the channels with signal of their
  // noise-to-signal energy ratio, in dB, on the baps as they stand.
  double noise_to_signal_db();

  void apply_codes(const BitAllocCodes& codes);

  // The frame under `codes`, its offset searched; false, with the set
  // applied before back in place, when the side information does not fit.
  bool try_codes(const BitAllocCodes& codes, std::uint32_t words, int& offset, std::int64_t& budget);

  void search_code_sets(std::uint32_t words, int& offset, std::int64_t& budget);

  EncoderState& s_;
  FrameSyntax& f_;
  const FrameConfig& c_;
  std::span<const std::uint8_t> aux_;
  std::int64_t overhead_ = 0;
  bool overhead_known_ = false;
  bool counted_ = false;  // overhead_ moved by count_change since the frame was last written
  std::int64_t with_delta_overhead_ = 0;  // the overhead before the delta allocation was dropped
  bool delta_present_ = false;
  bool dropped_ = false;
  // The offset each slot's bap arrays hold; -1 when stale.
  std::array<int, kMaxSlots> filled_{-1, -1, -1, -1, -1, -1, -1};
  int last_probe_ = 0;    // the offset of the last count
  // Each slot's least fine offset while its own is in force.
  std::array<int, kMaxSlots> floor_{-1, -1, -1, -1, -1, -1, -1};
  BitAllocCodes applied_{};
  std::array<std::array<DeltaBitAllocation, kMaxBlocks>, kMaxSlots> saved_{};
  std::array<std::array<std::uint8_t, kMaxBlocks>, kMaxSlots> prepared_{};  // bit 0: with delta, bit 1: without
  // The id of each curve in s_.masks (PreparedCurves): 0 for none yet, as
  // for every curve as the rate control starts (the exponent stage writes
  // some).
  std::array<std::array<std::array<std::uint64_t, 2>, kMaxBlocks>, kMaxSlots> curve_ids_{};
};

}  // namespace ac3::eac3::detail

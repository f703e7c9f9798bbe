// Rate control of one E-AC-3 frame: the frame size (fixed by the bit rate,
// or variable within a cap), the SNR offset searched from the previous
// frame's, the trial without delta bit allocation, the optional search over
// bit-allocation code sets, the LFE's own allocation where the frame's
// would leave a loud LFE block without a mantissa, the mend of each hole
// the frame still leaves in its own channel and block, and the
// variable-frame-size state. Whatever the searches probed, every run's
// baps end computed for the offsets written.
#include "eac3/encoder/rate_control.hpp"

#include <algorithm>
#include <cmath>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/code_sets.hpp"
#include "foundations/encoding/snr_offset_search.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

constexpr std::int64_t kClosing = kClosingBits;

// A mantissa tally in four 16-bit lanes (plain bits, then the numbers of
// bap-1, bap-2 and bap-4 mantissas), so that weighted_bap_sum adds tallies
// as integers. A block stays far below 2^16 in every lane: at most seven
// slots of 253 bins of at most 16 bits.
std::uint64_t lanes(const MantissaTally& t) noexcept {
  return static_cast<std::uint64_t>(t.bits) | static_cast<std::uint64_t>(t.bap1) << 16 |
         static_cast<std::uint64_t>(t.bap2) << 32 | static_cast<std::uint64_t>(t.bap4) << 48;
}

MantissaTally from_lanes(std::uint64_t v) noexcept {
  return {static_cast<int>(v & 0xFFFF), static_cast<int>(v >> 16 & 0xFFFF), static_cast<int>(v >> 32 & 0xFFFF),
          static_cast<int>(v >> 48)};
}

// A frame's holes, the full-bandwidth channels' and the LFE's together,
// and of them the LFE's.
struct HoleCount {
  int all = 0;
  int lfe = 0;
  bool fewer_than(const HoleCount& other) const noexcept { return all < other.all; }
};

// One mantissa of each bap in lanes (baps above 15 are the AHT's and are
// not counted here).
const std::array<std::uint64_t, 20> kBapLanes = [] {
  std::array<std::uint64_t, 20> t{};
  for (std::uint8_t bap = 0; bap < 16; ++bap) t[bap] = lanes(tally_mantissas(std::span(&bap, 1)));
  return t;
}();

std::uint32_t rate_words(std::uint32_t kbps, const EncoderState& s) noexcept {
  const std::uint64_t w = frame_words_for_rate(kbps, s.config.sample_rate, s.blocks);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(w, 1, kMaxFrameWords));
}

class RateControl {
 public:
  RateControl(EncoderState& s, std::span<const std::uint8_t> aux) : s_(s), f_(s.frame), c_(s.config), aux_(aux) {}

  std::expected<std::uint32_t, FrameError> run(bool mend) {
    s_.settled_holes.reset();
    // Each channel's own allocation is this coding's to decide.
    f_.chfsnroffst.fill(-1);
    f_.chfgaincod.fill(-1);
    constexpr BitAllocCodes kDefaultCodes{2, 1, 1, 3, 7, 4};
    const bool default_codes = ac3::encoding::same_bit_allocation_codes(f_.bitalloc, kDefaultCodes);
    for (int slot = 0; slot < s_.slots; ++slot) {
      const ChannelSyntax& ch = f_.chansyntax[u(slot)];
      const bool same_leaks = s_.mask_leaks[u(slot)][0] == f_.cplfleak && s_.mask_leaks[u(slot)][1] == f_.cplsleak;
      for (int r = 0; r < ch.run_count; ++r) {
        saved_[u(slot)][u(r)] = ch.runs[u(r)].delta;
        // The exponent stage's curve of the run holds under the same codes and leaks.
        if (default_codes && same_leaks && !ch.chahtinu && s_.mask_ready[u(slot)][u(r)]) prepared_[u(slot)][u(r)] = 1;
      }
    }
    delta_present_ = any_segments();
    measure_overhead();
    s_.constrained = false;
    std::int64_t budget = 0;
    bool fixed = true;
    int offset = 0;
    std::uint32_t words = 0;

    if (!c_.vbr) {
      words = rate_words(c_.bitrate_kbps, s_);
      const std::int64_t total = 16 * static_cast<std::int64_t>(words);
      if (total < overhead() + kClosing && delta_present_) drop_delta();
      if (total < overhead() + kClosing) return std::unexpected(FrameError::kInvalidBitrate);
      budget = total - overhead() - kClosing;
      offset = search(budget);
      if (delta_present_) {
        const int with = offset;
        drop_delta();
        const std::int64_t without_budget = total - overhead() - kClosing;
        const int without = search(without_budget);
        if (without > with) {
          offset = without;
          budget = without_budget;
        } else {
          restore_delta();  // a tie keeps the delta allocation
          budget = total - overhead() - kClosing;
          offset = search(budget);
        }
      }
      if (c_.bit_allocation_search == 1) search_code_sets(words, offset, budget);
    } else {
      auto sized = size_variable_frame(offset, budget, fixed);
      if (!sized) return std::unexpected(sized.error());
      words = *sized;
    }

    // Gain-adaptive quantisation of the AHT slots: each slot's mode chosen
    // at the offset found, then the frame settled again at their cost.
    if (f_.ahte && c_.gaqmod != 0) {
      mantissa_bits(offset);
      choose_gaq_modes(s_);
      if (fixed) {
        offset = search(budget);
      } else {
        auto r = variable_words(offset);
        if (!r) return std::unexpected(FrameError::kInvalidBitrate);
        words = r->words;
        s_.constrained = r->budget.has_value();
        if (r->budget) offset = search(*r->budget);
        words = with_floor(words);
      }
    }

    // The offset the frame found, which the next frame's search starts
    // from whatever the mends below make of this one's.
    const int found = offset;
    if (s_.lfe_slot >= 0 && !f_.chansyntax[u(s_.lfe_slot)].chahtinu) give_lfe_mantissas(words, offset, budget, fixed);

    // At offset 0 only the AHT slots' mode and gain words remain, and they
    // need not fit what is left.
    if (offset == 0 && f_.ahte && mantissa_bits(0) > 16 * static_cast<std::int64_t>(words) - overhead() - kClosing) {
      return std::unexpected(FrameError::kInvalidBitrate);
    }
    settle_allocation(words, offset, last_probe_);
    if (mend) mend_holes(words, offset, budget, fixed);
    f_.csnroffst = offset >> 4;
    f_.fsnroffst = offset & 15;
    for (int slot = 0; slot < s_.slots; ++slot) {
      if (f_.chfsnroffst[u(slot)] >= 0) f_.chfsnroffst[u(slot)] = offset_of(slot, offset) & 15;
    }
    s_.previous_offset = found;
    s_.frame_words = words;
    return words;
  }

 private:
  // ---- overhead and delta allocation -------------------------------------

  // The side information changed: it is measured again when next asked for
  // (a mend's search steps change it many times between two fits).
  void measure_overhead() noexcept { overhead_known_ = false; }

  // The frame's bits but the mantissas', measured by writing it.
  std::int64_t overhead() {
    if (!overhead_known_) {
      s_.scratch.clear();
      write_syncframe(s_.scratch, c_, 1, f_, aux_, nullptr);
      overhead_ = static_cast<std::int64_t>(s_.scratch.bit_count());
      overhead_known_ = true;
    }
    return overhead_;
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
    baps_offset_ = -1;
    measure_overhead();
  }

  void restore_delta() {
    for (int slot = 0; slot < s_.slots; ++slot) {
      ChannelSyntax& ch = f_.chansyntax[u(slot)];
      for (int r = 0; r < ch.run_count; ++r) ch.runs[u(r)].delta = saved_[u(slot)][u(r)];
    }
    dropped_ = false;
    delta_present_ = true;
    baps_offset_ = -1;
    overhead_ = with_delta_overhead_;  // nothing else changed since it was measured
    overhead_known_ = true;
  }

  // ---- allocation at an offset -------------------------------------------

  // The run's offset-independent allocation under the code set and leak
  // codes in effect and the run's present delta allocation.
  const BitAllocMask& mask_of(int slot, int r) {
    const int which = dropped_ && saved_[u(slot)][u(r)].nseg > 0 ? 1 : 0;
    BitAllocMask& m = s_.masks[u(slot)][u(r)][u(which)];
    const auto bit = static_cast<std::uint8_t>(1u << which);
    if ((prepared_[u(slot)][u(r)] & bit) == 0) {
      const ChannelSyntax& ch = f_.chansyntax[u(slot)];
      BitAllocRegion region;
      region.start = ch.start_bin;
      region.coupling = slot == s_.cpl_slot;
      region.fast_leak = f_.cplfleak;
      region.slow_leak = f_.cplsleak;
      region.aht = ch.chahtinu;
      region.delta = ch.runs[u(r)].delta;
      BitAllocCodes codes = f_.bitalloc;
      codes.fgaincod = f_.fgaincod_of(slot);
      prepare_bit_allocation(ch.runs[u(r)].decoded, c_.sample_rate, codes, region, m);
      prepared_[u(slot)][u(r)] |= bit;
    }
    return m;
  }

  // The code set or the leak codes changed: every prepared curve is stale.
  void forget_masks() noexcept {
    for (auto& p : prepared_) p.fill(0);
    baps_offset_ = -1;
  }

  // M(v): the bits of every mantissa at combined SNR offset v, counted from
  // the prepared curves without writing any bap (but those of AHT slots,
  // whose gains are chosen for them; `aht` false leaves those slots out).
  std::int64_t mantissa_bits(int v, bool aht = true) {
    if (aht) last_probe_ = v;
    std::int64_t total = 0;
    std::array<std::array<std::uint64_t, kMaxBlocks>, kMaxSlots> tallies{};
    for (int slot = 0; slot < s_.slots; ++slot) {
      ChannelSyntax& ch = f_.chansyntax[u(slot)];
      if (ch.chahtinu && !aht) continue;
      if (ch.chahtinu) {
        // An AHT slot's words and gains for all six blocks, counted from
        // its hebaps at v (which it therefore holds, unlike the others).
        RunSyntax& run = ch.runs[0];
        std::fill(run.baps.begin(), run.baps.end(), std::uint8_t{0});
        if (allocates(v)) bit_allocation_from_mask(mask_of(slot, 0), v >> 4, v & 15, run.baps);
        total += aht_channel_bits(ch, ch.chgaqmod);
        baps_offset_ = -1;
        continue;
      }
      if (!allocates(v)) continue;  // offset 0 allocates nothing
      const int at = offset_of(slot, v);
      for (int r = 0; r < ch.run_count; ++r) {
        tallies[u(slot)][u(r)] = weighted_bap_sum(mask_of(slot, r), at >> 4, at & 15, kBapLanes);
      }
    }
    if (!allocates(v)) return total;
    for (int b = 0; b < s_.blocks; ++b) {
      std::uint64_t block = 0;
      for (int slot = 0; slot < s_.slots; ++slot) {
        const ChannelSyntax& ch = f_.chansyntax[u(slot)];
        if (!ch.chahtinu) block += tallies[u(slot)][u(ch.block_run[u(b)])];
      }
      total += mantissa_bits_of(from_lanes(block));
    }
    return total;
  }

  static std::int64_t mantissa_bits_of(const MantissaTally& t) noexcept { return ac3::mantissa_bits(t); }

  // The AHT slots keep the gains of the offset last counted, which the
  // search may have passed on its way to `offset`; they go back to the gains
  // of `offset` (those the search fitted) only when the frame would not fit
  // with them.
  void fit_aht_gains(std::uint32_t words, int offset) {
    std::int64_t coded = 0;
    for (int slot = 0; slot < s_.slots; ++slot) {
      const ChannelSyntax& ch = f_.chansyntax[u(slot)];
      if (ch.chahtinu) coded += aht_channel_bits_as_coded(ch);
    }
    const std::int64_t room = 16 * static_cast<std::int64_t>(words) - overhead() - kClosing;
    if (coded <= room - mantissa_bits(offset, false)) return;
    for (int slot = 0; slot < s_.slots; ++slot) {
      ChannelSyntax& ch = f_.chansyntax[u(slot)];
      if (ch.chahtinu) aht_channel_bits(ch, ch.chgaqmod);
    }
  }

  // Every run's baps at offset v, exactly as a decoder computes them from
  // the frame's exponents, code set, leak codes, delta and offsets.
  void fill_baps(int v) {
    for (int slot = 0; slot < s_.slots; ++slot) fill_slot_baps(slot, v);
    baps_offset_ = v;
  }

  void fill_slot_baps(int slot, int v) {
    ChannelSyntax& ch = f_.chansyntax[u(slot)];
    const int at = offset_of(slot, v);
    for (int r = 0; r < ch.run_count; ++r) {
      RunSyntax& run = ch.runs[u(r)];
      run.baps.assign(run.decoded.size(), 0);
      if (allocates(v)) bit_allocation_from_mask(mask_of(slot, r), at >> 4, at & 15, run.baps);
    }
  }

  // Whether offset v allocates anything: a decoder takes every pointer as 0
  // when the coarse offset and every fine offset are 0, and only then.
  bool allocates(int v) const noexcept { return v > 0 || f_.own_offsets(); }

  // The largest offset whose mantissas fit `budget`, from the previous
  // frame's (or the previous search's) offset, which it then replaces.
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

  std::expected<std::uint32_t, FrameError> size_variable_frame(int& offset, std::int64_t& budget, bool& fixed) {
    const VbrConfig& v = *c_.vbr;
    VbrState* state = s_.vbr ? &*s_.vbr : nullptr;
    if (!v.average || state == nullptr) {
      offset = static_cast<int>(std::clamp(std::lround(std::min(std::max(v.quality, 0.0), 1.0) * 1023.0), 0L, 1023L));
    } else if (state->target_set) {
      offset = static_cast<int>(std::clamp(std::lround(state->target), 0L, 1023L));
    } else {
      // The first frame: the offset that fills the room the average leaves.
      const std::int64_t room = 16 * static_cast<std::int64_t>(vbr_frame_words(s_, overhead()).value_or(1));
      offset = search(room - overhead() - kClosing);
      state->target = offset;
      state->target_set = true;
    }
    const int asked = offset;

    auto r = variable_words(offset);
    if (!r) return std::unexpected(FrameError::kInvalidBitrate);
    std::uint32_t words = r->words;
    if (r->budget) {
      // The frame at the asked offset exceeds the cap: cut its mantissas.
      fixed = true;
      s_.constrained = true;
      budget = *r->budget;
      const int with = search(budget);
      offset = with;
      if (!v.average && delta_present_) {
        drop_delta();
        const auto without = frame_words_for_bits(overhead(), mantissa_bits(asked), cap());
        if (without && !without->budget) {
          offset = asked;
          words = without->words;
          fixed = false;
          s_.constrained = false;
        } else {
          const std::int64_t b2 = without ? *without->budget : budget;
          const int second = search(b2);
          if (second > with) {
            offset = second;
            budget = b2;
            if (without) words = without->words;
          } else {
            restore_delta();
            offset = search(budget);
          }
        }
      }
    } else {
      // The frame takes the size its offset needs.
      fixed = false;
      if (delta_present_) {
        drop_delta();
        const auto without = frame_words_for_bits(overhead(), mantissa_bits(offset), cap());
        if (without && !without->budget && without->words <= words) {
          words = without->words;
        } else {
          restore_delta();
          const auto again = frame_words_for_bits(overhead(), mantissa_bits(offset), cap());
          if (!again) return std::unexpected(FrameError::kInvalidBitrate);
          words = again->words;
        }
      }
    }
    return with_floor(words);
  }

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

  // A slot's allocation stepped up: its fine offset one step above the
  // frame's at a time (snroffststr 2 gives every channel its own), then,
  // at fine offset 15, its fast-gain code one higher at a time (the fast
  // gain is taken off the spectrum where it masks itself: each code lowers
  // the masking curve there by 6 dB). False when nothing is left to raise.
  bool raise(int slot, int fine, int gain, int step) {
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
    side_information_after(own, gains_sent);
    return true;
  }

  // The side information changes with whether channels have offsets and
  // fast-gain codes of their own, not with their values: `own` and `gains`
  // as they were before a change.
  void side_information_after(bool own, bool gains) noexcept {
    if (f_.own_offsets() != own || f_.fgaincodes_sent() != gains) measure_overhead();
  }

  void forget_slot_masks(int slot) noexcept {
    prepared_[u(slot)].fill(0);
    baps_offset_ = -1;
  }

  // Where a slot's allocation leaves loud blocks without a mantissa
  // (`silent(v)`: whether they still are at frame offset v): the least
  // raise of the slot's own allocation that gives them mantissas, with the
  // frame fitted again around it, unless the frame cannot carry it: it
  // does not fit, or it ends with no fewer holes than `holes`, which
  // otherwise takes the new count. Else the slot's allocation is put back.
  // `probe()` is `silent(offset)` where only the slot's pointers changed.
  template <class Silent, class Probe>
  bool raise_own_allocation(int slot, Silent silent, Probe probe, std::uint32_t& words, int& offset,
                            std::int64_t& budget, bool fixed, HoleCount& holes) {
    const Fit before = fit_of(words, offset, budget);
    const int own_fine = f_.chfsnroffst[u(slot)];
    const int own_gain = f_.chfgaincod[u(slot)];
    const int floor0 = floor_[u(slot)];
    const int fine = offset_of(slot, offset) & 15;
    const int gain = f_.fgaincod_of(slot);
    // A refit around a raise only lowers the frame's offset: a step that
    // leaves the blocks silent at the offset as it stands leaves them so
    // after it. The least step that fills them here, found by bisection
    // (a higher step only gives the slot more bits), is where the fitted
    // steps start; where the highest leaves them, none is fitted.
    const int most = (15 - fine) + (7 - gain);
    // Step `step` from the slot's own codes (raise() only goes up).
    const auto set_step = [&](int step) {
      if (f_.chfgaincod[u(slot)] != own_gain) {
        f_.chfgaincod[u(slot)] = own_gain;
        forget_slot_masks(slot);
      }
      return raise(slot, fine, gain, step);
    };
    if (baps_offset_ != offset) fill_baps(offset);
    int first = most + 1;
    if (most >= 1 && set_step(most) && !probe()) {
      int unfilled = 0;
      first = most;
      while (first - unfilled > 1) {
        const int mid = (first + unfilled) / 2;
        set_step(mid);
        (probe() ? unfilled : first) = mid;
      }
      set_step(first);
    }
    baps_offset_ = -1;  // the slot's pointers are a probe's
    for (int step = first; step <= most && (step == first || raise(slot, fine, gain, step)); ++step) {
      if (!refit(words, offset, budget, fixed)) break;  // a larger raise fits less
      if (silent(offset)) {
        put_back_fit(before, words, offset, budget);
        continue;
      }
      const HoleCount after = holes_at(offset);
      if (better(after, holes)) {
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
    put_back_fit(before, words, offset, budget);
    return false;
  }

  // The frame's size, offset and mantissa budget, and putting them back.
  struct Fit {
    std::uint32_t words = 0;
    int offset = 0;
    std::int64_t budget = 0;
    bool constrained = false;
  };
  Fit fit_of(std::uint32_t words, int offset, std::int64_t budget) const noexcept {
    return {words, offset, budget, s_.constrained};
  }
  void put_back_fit(const Fit& fit, std::uint32_t& words, int& offset, std::int64_t& budget) noexcept {
    words = fit.words;
    offset = fit.offset;
    budget = fit.budget;
    s_.constrained = fit.constrained;
  }

  // The frame fitted again around a change of one slot's coding: its
  // offset searched within the fixed size, or, with a variable size, the
  // size its offset needs within the cap. False when it does not fit.
  bool refit(std::uint32_t& words, int& offset, std::int64_t& budget, bool fixed) {
    if (!fixed) {
      const auto r = frame_words_for_bits(overhead(), mantissa_bits(offset), cap());
      if (!r) return false;
      words = with_floor(r->words);
      s_.constrained = r->budget.has_value();
      if (!r->budget) return true;
      budget = *r->budget;
    } else {
      budget = 16 * static_cast<std::int64_t>(words) - overhead() - kClosing;
      if (budget < 0) return false;
    }
    offset = search(budget);
    // The search takes offset 0 to fit; with a channel's own offset it need not.
    return mantissa_bits(offset) <= budget;
  }

  // Where the offset found leaves a loud LFE block without a mantissa, the
  // LFE's own allocation gives every loud LFE block one, if the frame can
  // carry it (raise_own_allocation). The LFE has no dither: without a
  // mantissa a loud block decodes silent.
  void give_lfe_mantissas(std::uint32_t& words, int& offset, std::int64_t& budget, bool fixed) {
    const int lfe = s_.lfe_slot;
    const auto silent = [&](int v) {
      if (baps_offset_ != v) baps_offset_ = -1;  // the other slots' pointers stay as they were
      fill_slot_baps(lfe, v);
      return count_holes(s_, HoleScope::kLfe) > 0;
    };
    if (!silent(offset)) return;
    HoleCount holes = holes_at(offset);
    const auto probe = [&] { return silent(offset); };
    if (!raise_own_allocation(lfe, silent, probe, words, offset, budget, fixed, holes)) mantissa_bits(offset);
  }

  // Every pointer computed for `offset`, and the AHT slots' gains as the
  // count at `probe` left them (or those of `offset` where the frame would
  // not fit with them): the frame as the searches settled it.
  void settle_allocation(std::uint32_t words, int offset, int probe) {
    if (f_.ahte && last_probe_ != probe) mantissa_bits(probe);
    if (baps_offset_ != offset) fill_baps(offset);
    if (f_.ahte && probe != offset) fit_aht_gains(words, offset);
  }

  // ---- mending a hole in its own channel and block ----------------------

  // The slot that mends a hole of channel `ch` in block b: the channel's
  // own, or, for a coupled channel whose input in that block lies mostly in
  // the coupling region, the coupling channel; -1 under the hybrid
  // transform, whose holes take the slot off it (drop_silent_aht).
  int mending_slot(int ch, int b) {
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

  // Whether the slot's bins divide into exponent groups of `strategy`.
  bool groups_fit(int slot, ExpStrategy strategy) const noexcept {
    if (slot == s_.lfe_slot) return strategy == ExpStrategy::kD15;
    if (slot != s_.cpl_slot) return true;
    const ChannelSyntax& ch = f_.chansyntax[u(slot)];
    return (ch.end_bin - ch.start_bin) % (3 * syntax::exponent_group_size(strategy)) == 0;
  }

  void keep_slot(int slot, EncoderState::MendSpare& into) const {
    const ChannelSyntax& ch = f_.chansyntax[u(slot)];
    for (int r = 0; r < ch.run_count; ++r) into.runs[u(r)] = ch.runs[u(r)];
    into.bands = s_.run_bands[u(slot)];
    into.delta = saved_[u(slot)];
    into.block_run = ch.block_run;
    into.run_count = ch.run_count;
    into.frmchexpstr = ch.frmchexpstr;
  }

  void put_back_slot(int slot, const EncoderState::MendSpare& from) {
    ChannelSyntax& ch = f_.chansyntax[u(slot)];
    for (int r = 0; r < from.run_count; ++r) ch.runs[u(r)] = from.runs[u(r)];
    s_.run_bands[u(slot)] = from.bands;
    saved_[u(slot)] = from.delta;
    ch.block_run = from.block_run;
    ch.run_count = from.run_count;
    ch.frmchexpstr = from.frmchexpstr;
    forget_slot_masks(slot);
  }

  // The slot's new exponents from block b on under `strategy`, its runs'
  // delta allocations as the frame sends them.
  void split(int slot, int b, ExpStrategy strategy) {
    split_exponent_run(s_, slot, b, strategy);
    ChannelSyntax& ch = f_.chansyntax[u(slot)];
    for (int r = 0; r < ch.run_count; ++r) {
      saved_[u(slot)][u(r)] = ch.runs[u(r)].delta;
      if (dropped_) ch.runs[u(r)].delta = DeltaBitAllocation{};
    }
    forget_slot_masks(slot);
    measure_overhead();
  }

  // The slot's new exponents from block b on under `strategy`, the frame
  // fitted around them; taken when the frame ends with fewer holes.
  bool try_exponents(int slot, int b, ExpStrategy strategy, std::uint32_t& words, int& offset, std::int64_t& budget,
                     bool fixed, HoleCount& holes) {
    const Fit before = fit_of(words, offset, budget);
    split(slot, b, strategy);
    if (refit(words, offset, budget, fixed)) {
      const HoleCount after = holes_at(offset);
      if (better(after, holes)) {
        holes = after;
        return true;
      }
    }
    put_back_slot(slot, s_.mend_spare);
    f_.expstre = kept_expstre_;
    measure_overhead();
    put_back_fit(before, words, offset, budget);
    return false;
  }

  // One hole, channel `ch` in block b, mended in its own slot, cheapest
  // first: new exponents from the block on where it reuses an earlier
  // block's (the run's strategy, then D15), a finer strategy for its run,
  // then the slot's own SNR offset and fast gain. The first that leaves
  // the frame fitting with fewer holes is kept.
  bool mend(int ch, int b, std::uint32_t& words, int& offset, std::int64_t& budget, bool fixed, HoleCount& holes) {
    const int slot = mending_slot(ch, b);
    if (slot < 0) return false;
    keep_slot(slot, s_.mend_spare);
    kept_expstre_ = f_.expstre;
    const RunSyntax& run = f_.chansyntax[u(slot)].run_of(b);
    const ExpStrategy strategy = run.strategy;
    const int first = run.first_block;
    const auto attempt = [&](int from, ExpStrategy e) {
      return groups_fit(slot, e) && try_exponents(slot, from, e, words, offset, budget, fixed, holes);
    };
    if (first < b && attempt(b, strategy)) return true;
    if (first < b && strategy != ExpStrategy::kD15 && attempt(b, ExpStrategy::kD15)) return true;
    if (strategy == ExpStrategy::kD45 && attempt(first, ExpStrategy::kD25)) return true;
    if (strategy != ExpStrategy::kD15 && attempt(first, ExpStrategy::kD15)) return true;
    const auto silent = [&](int v) {
      fill_baps(v);
      return holes_in_block(s_, ch, b) > 0;
    };
    const auto probe = [&] {
      fill_slot_baps(slot, offset);
      return holes_in_block(s_, ch, b) > 0;
    };
    if (first < b) {
      // The block's own exponents with the slot's own allocation on top.
      split(slot, b, strategy);
      if (raise_own_allocation(slot, silent, probe, words, offset, budget, fixed, holes)) return true;
      put_back_slot(slot, s_.mend_spare);
      f_.expstre = kept_expstre_;
      measure_overhead();
    }
    return raise_own_allocation(slot, silent, probe, words, offset, budget, fixed, holes);
  }

  // After the frame's offset is found: each (channel, block) that leaves a
  // hole is mended in that channel and block where the frame can carry it
  // (mend). The other channels keep their exponents and bandwidth; only
  // their offset may fall in the refit. A frame without a hole is left as
  // it is.
  // The frame's holes once mended, which the step-down ladder takes as
  // counted (s_.settled_holes).
  void mend_holes(std::uint32_t& words, int& offset, std::int64_t& budget, bool fixed) {
    const HoleCount start = holes_now();
    s_.settled_holes = start.all;
    if (start.all == 0) return;
    const bool lfe = s_.lfe_slot >= 0;
    if (lfe) keep_frame(s_.unmended, unmended_, words, offset, budget);
    const HoleCount plain = mend_pass(words, offset, budget, fixed, start, false);
    s_.settled_holes = plain.all;
    if (!lfe || plain.lfe == 0) return;
    // The LFE has no dither. Where its holes are left, the pass again with
    // them filled first whatever the other channels lose, those mended
    // after: kept when the frame ends with fewer holes; else the first
    // pass's coding, as it was kept.
    keep_frame(s_.plain_pass, plain_pass_, words, offset, budget);
    put_back_frame(s_.unmended, unmended_, words, offset, budget);
    const HoleCount first = mend_pass(words, offset, budget, fixed, start, true);
    if (first.fewer_than(plain)) {
      s_.settled_holes = first.all;
      return;
    }
    put_back_frame(s_.plain_pass, plain_pass_, words, offset, budget);
  }

  // Each (channel, block) that leaves a hole mended (the LFE first: it has
  // no dither, and its seven bins cost the least); `lfe_first` takes an
  // LFE mend that fills an LFE hole whatever the others lose. The frame's
  // holes after.
  HoleCount mend_pass(std::uint32_t& words, int& offset, std::int64_t& budget, bool fixed, HoleCount holes,
                      bool lfe_first) {
    const int probe = last_probe_;
    bool taken = false;
    for (int i = 0; i < s_.channels && holes.all > 0; ++i) {
      const int ch = s_.lfe_slot < 0 ? i : (i + s_.lfe_slot) % s_.channels;
      lfe_first_ = lfe_first && ch == s_.lfe_slot;
      for (int b = 0; b < s_.blocks && holes.all > 0; ++b) {
        if (holes_in_block(s_, ch, b) == 0) continue;
        taken = mend(ch, b, words, offset, budget, fixed, holes) || taken;
        if (baps_offset_ != offset) fill_baps(offset);  // for the next block's test
      }
    }
    lfe_first_ = false;
    // Every pointer of the coding kept: that of the last mend taken, or,
    // none taken, the frame as it was.
    settle_allocation(words, offset, taken ? offset : probe);
    return holes;
  }

  bool better(const HoleCount& after, const HoleCount& before) const noexcept {
    return lfe_first_ ? after.lfe < before.lfe : after.fewer_than(before);
  }

  // The frame as it stands (its slots' runs into `slots`, the rest into
  // `k`), and putting it back.
  struct Unmended;
  void keep_frame(std::array<EncoderState::MendSpare, kMaxSlots>& slots, Unmended& k, std::uint32_t words, int offset,
                  std::int64_t budget) {
    for (int slot = 0; slot < s_.slots; ++slot) keep_slot(slot, slots[u(slot)]);
    k = {fit_of(words, offset, budget), last_probe_, f_.expstre, f_.chfsnroffst, f_.chfgaincod, floor_};
  }

  void put_back_frame(const std::array<EncoderState::MendSpare, kMaxSlots>& slots, const Unmended& k,
                      std::uint32_t& words, int& offset, std::int64_t& budget) {
    for (int slot = 0; slot < s_.slots; ++slot) put_back_slot(slot, slots[u(slot)]);
    put_back_fit(k.fit, words, offset, budget);
    f_.expstre = k.expstre;
    f_.chfsnroffst = k.fine;
    f_.chfgaincod = k.gain;
    floor_ = k.floor;
    measure_overhead();
    settle_allocation(words, offset, k.probe);
  }

  // ---- code sets ----------------------------------------------------------

  // Lower is better: the mean over the channels with signal of their
  // noise-to-signal energy ratio, in dB, on the baps as they stand.
  double noise_to_signal_db() {
    for (auto& record : s_.band_noise) record.clear();
    for (int slot = 0; slot < s_.slots; ++slot) {
      const ChannelSyntax& ch = f_.chansyntax[u(slot)];
      if (ch.chahtinu) continue;
      for (int b = 0; b < s_.blocks; ++b) {
        const RunSyntax& run = ch.run_of(b);
        quality::accumulate_block(s_.fixed_of(slot, b).subspan(u(ch.start_bin), u(ch.end_bin - ch.start_bin)),
                                  run.decoded, run.baps, ch.start_bin, ch.end_bin, s_.band_noise[u(slot * 6 + b)]);
      }
    }
    return ac3::encoding::noise_to_signal_db(std::span(s_.band_noise).first(u(s_.slots * 6)), 6);
  }

  void apply_codes(const BitAllocCodes& codes) {
    f_.bitalloc = codes;
    f_.fgaincode = codes.fgaincod != 4;
    if (f_.cplinu && s_.cpl_slot >= 0) {
      const ChannelSyntax& cpl = f_.chansyntax[u(s_.cpl_slot)];
      const auto leaks = ac3::encoding::coupling_leak_codes(cpl.runs[0].decoded[u(f_.cplstrtmant)], codes);
      f_.cplfleak = leaks.fast;
      f_.cplsleak = leaks.slow;
    }
    forget_masks();
    measure_overhead();
  }

  // The frame under `codes`, its offset searched; false, with the set
  // applied before back in place, when the side information does not fit.
  bool try_codes(const BitAllocCodes& codes, std::uint32_t words, int& offset, std::int64_t& budget) {
    const BitAllocCodes before = f_.bitalloc;
    const std::int64_t total = 16 * static_cast<std::int64_t>(words);
    apply_codes(codes);
    if (total < overhead() + kClosing) {
      apply_codes(before);
      return false;
    }
    budget = total - overhead() - kClosing;
    offset = search(budget);
    applied_ = codes;
    return true;
  }

  void search_code_sets(std::uint32_t words, int& offset, std::int64_t& budget) {
    const BitAllocCodes first = f_.bitalloc;
    applied_ = first;
    // Scored on the baps of the last offset the search probed.
    fill_baps(last_probe_);
    ac3::encoding::BestCodeSet best(first, noise_to_signal_db());
    int best_offset = offset;
    std::int64_t best_budget = budget;

    auto score = [&](const BitAllocCodes& codes) {
      if (ac3::encoding::same_bit_allocation_codes(codes, applied_)) return;
      int o = 0;
      std::int64_t b = 0;
      if (!try_codes(codes, words, o, b)) return;
      fill_baps(last_probe_);
      if (best.offer(codes, noise_to_signal_db())) {
        best_offset = o;
        best_budget = b;
      }
    };
    const BitAllocCodes carried = s_.carried_codes;
    constexpr BitAllocCodes kLowerDbpb{2, 1, 1, 2, 7, 4};
    if (!ac3::encoding::same_bit_allocation_codes(carried, first)) score(carried);
    if (!ac3::encoding::same_bit_allocation_codes(kLowerDbpb, first) &&
        !ac3::encoding::same_bit_allocation_codes(kLowerDbpb, carried)) {
      score(kLowerDbpb);
    }
    if (c_.fgaincod < 0) {
      const int r = rate_adaptive_fgaincod(static_cast<int>(c_.bitrate_kbps), s_.nfchans);
      if (r <= 3) {
        BitAllocCodes adaptive = first;
        adaptive.fgaincod = r;
        score(adaptive);
        score(BitAllocCodes{2, 1, 1, 2, 7, r});
      }
    }

    BitAllocCodes chosen = best.codes();
    offset = best_offset;
    budget = best_budget;
    if (!ac3::encoding::same_bit_allocation_codes(chosen, applied_)) {
      if (!try_codes(chosen, words, offset, budget)) {
        chosen = first;
        if (!try_codes(first, words, offset, budget)) apply_codes(first);
      }
    }
    f_.bitalloc = chosen;
    f_.fgaincode = chosen.fgaincod != 4;
    s_.carried_codes = chosen;
  }

  EncoderState& s_;
  FrameSyntax& f_;
  const FrameConfig& c_;
  std::span<const std::uint8_t> aux_;
  std::int64_t overhead_ = 0;
  bool overhead_known_ = false;
  std::int64_t with_delta_overhead_ = 0;  // the overhead before the delta allocation was dropped
  bool delta_present_ = false;
  bool dropped_ = false;
  int baps_offset_ = -1;  // the offset every bap array holds; -1 when stale
  int last_probe_ = 0;    // the offset of the last count
  // Each slot's least fine offset while its own is in force.
  std::array<int, kMaxSlots> floor_{-1, -1, -1, -1, -1, -1, -1};
  // What a mend changes of the frame besides its slot, put back with it.
  bool kept_expstre_ = false;
  bool lfe_first_ = false;  // an LFE mend is taken when it fills an LFE hole
  // A frame kept besides its slots' runs: before any mend (its runs in
  // s_.unmended), and after the first pass (s_.plain_pass).
  struct Unmended {
    Fit fit;
    int probe = 0;
    bool expstre = false;
    std::array<std::int32_t, kMaxStreams> fine{};
    std::array<std::int32_t, kMaxStreams> gain{};
    std::array<int, kMaxSlots> floor{};
  } unmended_, plain_pass_;
  BitAllocCodes applied_{};
  std::array<std::array<DeltaBitAllocation, kMaxBlocks>, kMaxSlots> saved_{};
  std::array<std::array<std::uint8_t, kMaxBlocks>, kMaxSlots> prepared_{};  // bit 0: with delta, bit 1: without
};

}  // namespace

std::optional<FrameWords> frame_words_for_bits(std::int64_t overhead, std::int64_t mantissas,
                                               std::optional<std::uint32_t> fixed) noexcept {
  const std::int64_t need = overhead + mantissas + kClosing;
  const auto natural = static_cast<std::uint32_t>((overhead + mantissas + kClosing + 15) / 16);
  if (!fixed) {
    if (need > 16 * static_cast<std::int64_t>(kMaxFrameWords)) return std::nullopt;
    return FrameWords{natural, std::nullopt};
  }
  const std::int64_t words = std::clamp<std::int64_t>(*fixed, 1, kMaxFrameWords);
  if (16 * words >= need) return FrameWords{natural, std::nullopt};
  if (16 * words < overhead + kClosing) return std::nullopt;
  return FrameWords{static_cast<std::uint32_t>(words), 16 * words - kClosing - overhead};
}

std::optional<std::uint32_t> vbr_frame_words(const EncoderState& s, std::int64_t overhead) noexcept {
  const VbrConfig& v = *s.config.vbr;
  if (v.average && s.vbr) {
    const VbrState& state = *s.vbr;
    const auto n = static_cast<std::int64_t>(state.ring.size());
    const std::int64_t room = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(state.average_words) * (n + 1) - static_cast<std::int64_t>(state.sum), 0,
        std::int64_t{0xFFFFFFFF});
    std::int64_t cap = room;
    if (v.max_kbps) cap = std::min<std::int64_t>(room, rate_words(*v.max_kbps, s));
    const std::int64_t need = std::max<std::int64_t>((overhead + 33) / 16, 1);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(kMaxFrameWords, std::max(cap, need)));
  }
  if (v.max_kbps) return rate_words(*v.max_kbps, s);
  return std::nullopt;
}

void update_vbr_state(VbrState& v, std::uint32_t words, bool constrained) noexcept {
  if (!v.ring.empty()) {
    std::uint32_t& old = v.ring[v.position];
    v.sum = v.sum - old + words;
    old = words;
    v.position = (v.position + 1) % v.ring.size();
  }
  if (v.target_set && v.average_words > 0) {
    const double a = v.average_words;
    const double d = (a - static_cast<double>(words)) / a;
    if (!(constrained && d > 0.0)) v.target = std::min(1023.0, std::max(0.0, v.target + 64.0 * d));
  }
}

std::expected<std::uint32_t, FrameError> control_rate(EncoderState& s, std::span<const std::uint8_t> aux, bool mend) {
  return RateControl(s, aux).run(mend);
}

std::expected<std::uint32_t, FrameError> settle_rate(EncoderState& s, std::span<const std::uint8_t> aux) {
  auto words = control_rate(s, aux);
  // Bins at hebap 1..7 need the vector quantiser's codebooks, which this
  // encoder does not have: a slot whose allocation lands any bin there is
  // coded without the hybrid transform, and the frame's rate is settled again.
  while (words && drop_vector_quantised_aht(s)) {
    code_exponents(s);
    words = control_rate(s, aux);
  }
  if (!words || !s.frame.ahte) return words;
  // A slot from which a loud block would decode as zeros leaves the
  // transform too, and its channel is coded as any other (the hole rule
  // and the dither apply to it). The next frame starts from the rate
  // memory the frame had with the transform.
  const RateMemory settled = remember_rate(s);
  bool left = false;
  while (words && (drop_silent_aht(s) || drop_vector_quantised_aht(s))) {
    left = true;
    code_exponents(s);
    words = control_rate(s, aux);
  }
  if (left) {
    const BitAllocCodes codes = s.frame.bitalloc;
    const bool fgaincode = s.frame.fgaincode;
    recall_rate(s, settled);
    s.frame.bitalloc = codes;
    s.frame.fgaincode = fgaincode;
  }
  return words;
}

RateMemory remember_rate(const EncoderState& s) noexcept {
  RateMemory m;
  m.previous_offset = s.previous_offset;
  m.sync_position = s.sync_position;
  m.carried_codes = s.carried_codes;
  if (s.vbr) {
    m.vbr_target = s.vbr->target;
    m.vbr_target_set = s.vbr->target_set;
  }
  m.bitalloc = s.frame.bitalloc;
  m.fgaincode = s.frame.fgaincode;
  return m;
}

void recall_rate(EncoderState& s, const RateMemory& m) noexcept {
  s.previous_offset = m.previous_offset;
  s.sync_position = m.sync_position;
  s.carried_codes = m.carried_codes;
  if (s.vbr) {
    s.vbr->target = m.vbr_target;
    s.vbr->target_set = m.vbr_target_set;
  }
  s.frame.bitalloc = m.bitalloc;
  s.frame.fgaincode = m.fgaincode;
}

int settled_holes(EncoderState& s) { return s.settled_holes ? *s.settled_holes : count_holes(s); }

MantissaTally tally_at_offset(const BitAllocMask& mask, int v) noexcept {
  return from_lanes(weighted_bap_sum(mask, v >> 4, v & 15, kBapLanes));
}

}  // namespace ac3::eac3::detail

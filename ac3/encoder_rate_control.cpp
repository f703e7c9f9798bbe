// Rate control of one AC-3 frame: the fit of the side information, the
// search for an SNR offset whose mantissas fit, the delta-allocation
// trial, the optional search over bit-allocation code sets, and the mend of
// a hole in its own channel and block.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "ac3/encoder_stages.hpp"
#include "foundations/encoding/code_sets.hpp"
#include "foundations/encoding/hole_mend.hpp"
#include "foundations/encoding/holes.hpp"
#include "foundations/encoding/snr_offset_search.hpp"
#include "foundations/mantissa_internal.hpp"
#include "kestrune/quality.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// The candidate code sets of the code-set search, in trial order.
constexpr std::array<BitAllocCodes, 6> kCandidates = {{
    {2, 1, 1, 2, 4, 1},
    {2, 1, 1, 2, 4, 2},
    {2, 1, 1, 2, 4, 4},
    {2, 1, 1, 3, 4, 1},
    {2, 1, 1, 3, 4, 2},
    {2, 1, 1, 3, 4, 4},
}};

// A mantissa tally packed in four 16-bit lanes of one word (plain bits, then
// the numbers of bap-1, bap-2 and bap-4 mantissas), so that tallies add up
// as integers. A block's lanes stay far below 2^16: at most 7 slots of 253
// bins of at most 16 bits.
std::uint64_t pack_tally(const MantissaTally& t) noexcept {
  return static_cast<std::uint64_t>(t.bits) | static_cast<std::uint64_t>(t.bap1) << 16 |
         static_cast<std::uint64_t>(t.bap2) << 32 | static_cast<std::uint64_t>(t.bap4) << 48;
}

MantissaTally unpack_tally(std::uint64_t packed) noexcept {
  return {static_cast<int>(packed & 0xFFFF), static_cast<int>((packed >> 16) & 0xFFFF),
          static_cast<int>((packed >> 32) & 0xFFFF), static_cast<int>(packed >> 48)};
}

// The packed tally of one mantissa of each bap (the AC-3 baps 0..15; the
// Annex E baps above do not occur here and count nothing).
const std::array<std::uint64_t, 20> kPackedTally = [] {
  std::array<std::uint64_t, 20> t{};
  for (std::uint8_t bap = 0; bap < 16; ++bap) t[bap] = pack_tally(tally_mantissas(std::span(&bap, 1)));
  return t;
}();

using Holes = encoding::HoleTally;

class RateControl {
 public:
  RateControl(Ac3EncoderState& s, int min_offset) : s_(s), f_(s.frame), min_offset_(min_offset) {}

  // The side information must fit, without delta allocation if need be,
  // and beside it the mantissas at the smallest offset asked for.
  bool fit() {
    budget_without_ = -1;
    const std::int64_t total = 16 * static_cast<std::int64_t>(f_.words);
    std::int64_t overhead = frame_overhead_bits(f_, s_.config, s_.scratch);
    if (total < overhead + 18) {
      if (!any_segments()) return false;
      drop_deltas();
      forget_masks();  // a run's curve without its deltas is now its only one
      overhead = frame_overhead_bits(f_, s_.config, s_.scratch);
      if (total < overhead + 18) return false;
    }
    budget_with_ = total - overhead - 18;
    if (min_offset_ > 0 && bits(min_offset_) > budget_with_) return false;
    for (int slot = 0; slot < f_.slots; ++slot) {
      for (int r = 0; r < f_.runs[u(slot)].count; ++r) saved_[u(slot)][u(r)] = f_.runs[u(slot)].runs[u(r)].delta;
    }
    saved_segments_ = any_segments();
    if (!saved_segments_) budget_without_ = budget_with_;
    return true;
  }

  // The SNR offset search with its delta trial, from offset `start` (the
  // previous frame's); leaves every run's baps computed for the result.
  RateResult choose_snr_offset(int start) {
    last_start_ = start;
    put_back_deltas();
    RateResult result = search(start, budget_with_);
    if (saved_segments_) {
      drop_deltas();
      if (budget_without_ < 0) budget_without_ = 16 * static_cast<std::int64_t>(f_.words) -
                                                 frame_overhead_bits(f_, s_.config, s_.scratch) - 18;
      const RateResult second = search(start, budget_without_);
      if (second.offset > result.offset) {
        result = second;
      } else {
        put_back_deltas();  // back to the allocation with delta
      }
    }
    fill_baps(result.offset);
    return result;
  }

  // Blocks 0 and 1 must end within the first five-eighths of the frame, the
  // part crc1 covers, so that a decoder may start on them once crc1 has
  // checked. A frame at `result` that keeps to this is left as it is. One
  // that does not codes blocks 0 and 1 at the largest offset that keeps
  // them inside, and the later blocks, with the bits this frees, at an
  // offset of their own sent in block kLateBlock; where the later blocks
  // gain nothing from that, the whole frame takes the lower offset. False,
  // with nothing changed, when the side information of blocks 0 and 1
  // alone reaches past the limit.
  bool keep_first_blocks_within_crc1(RateResult& result) {
    const std::int64_t words = f_.words;
    const std::int64_t limit = 16 * (words / 2 + words / 8);
    // Usually all of the side information and the first blocks' mantissas
    // together end in time; only otherwise is the exact end measured.
    const std::int64_t overhead = 16 * words - 18 - result.budget;
    if (overhead + result.early <= limit) return true;
    // syncinfo, bsi, the side information and skiple bits of blocks 0 and 1.
    const std::int64_t head = frame_overhead_bits(f_, s_.config, s_.scratch, kLateBlock);
    const std::int64_t room = limit - head;  // for the mantissas of blocks 0 and 1
    if (room < 0 || (min_offset_ > 0 && bits(min_offset_, 0, kLateBlock) > room)) return false;
    if (result.early <= room) return true;

    const encoding::SnrOffsetChoice early =
        encoding::search_snr_offset(result.offset, room, [&](int offset) { return bits(offset, 0, kLateBlock); });
    f_.late_offsets = true;
    const std::int64_t budget = 16 * words - frame_overhead_bits(f_, s_.config, s_.scratch) - 18;
    const encoding::SnrOffsetChoice late = encoding::search_snr_offset(result.offset, budget - early.bits,
                                                   [&](int offset) { return bits(offset, kLateBlock, kBlocks); });
    if (late.offset <= early.offset) {
      f_.late_offsets = false;
      // The mantissa bits do not always grow with the offset: a grouped
      // mantissa (bap 1, 2 or 4) that moves up can leave a group it held
      // alone and join one already paid for. The whole frame at the lower
      // offset can so take more than at the offset that fitted; it takes the
      // largest offset at or below it where both the frame and blocks 0 and
      // 1 fit. Offset 0 codes nothing, and fits.
      int offset = early.offset;
      std::int64_t first = early.bits;
      std::int64_t whole = bits(offset);
      while (offset > 0 && (first > room || whole > result.budget)) {
        --offset;
        first = bits(offset, 0, kLateBlock);
        whole = bits(offset);
      }
      fill_baps(offset);
      result = {offset, result.budget, whole, first};
      return true;
    }
    fill_split_baps(early.offset, late.offset);
    f_.late_csnroffst = late.offset / 16;
    f_.late_fsnroffst = late.offset % 16;
    result = {early.offset, budget, early.bits + late.bits, early.bits};
    return true;
  }

  // Lighter side information for blocks 0 and 1, for frames whose first two
  // blocks cannot end in time even without mantissas: step 0 drops every
  // delta allocation; step 1 also codes the exponents that blocks 0 and 1
  // send with the coarsest strategy (D45; the LFE has only D15). The rate
  // search must run again afterwards. False when no step is left.
  bool lighten_first_blocks(int step) {
    if (step == 0) {
      drop_deltas();
    } else if (step == 1) {
      for (int slot = 0; slot < f_.slots; ++slot) {
        if (f_.is_lfe(slot)) continue;
        ChannelRuns& cr = f_.runs[u(slot)];
        for (int r = 0; r < cr.count && cr.runs[u(r)].first_block < kLateBlock; ++r) {
          recode_run(slot, cr.runs[u(r)], ExpStrategy::kD45);
        }
      }
      set_coupling_leaks(f_, f_.codes);
    } else {
      return false;
    }
    forget_masks();
    return true;
  }

  // The holes the frame leaves at the offsets found, each mended where it
  // is (foundations/encoding/hole_mend.hpp): in the channel's own slot or
  // the coupling channel's, in its block; the rest of the frame is refitted
  // around the mend (the SNR offset search again, blocks 0 and 1 within
  // crc1's part). The other slots keep their exponents; only their offset
  // may fall. Returns the frame's holes as it is then coded, or nothing at
  // offset 0, where no hole is looked for.
  std::optional<int> mend_holes(RateResult& current, Channels channels) {
    if (current.offset == 0) return std::nullopt;
    // Most frames: no hole, and nothing more to do.
    const Holes holes = count(channels);
    if (holes.all == 0) return 0;
    // The step-down ladder's levels, which all give up delta allocation,
    // are coded as they were but for the LFE, whose holes are mended there
    // too.
    const bool level = s_.relief.no_delta;
    Mend mend(*this, current, channels);
    return encoding::mend_frame_holes(
               mend, holes, f_.channels, kBlocks, f_.lfe_slot,
               [&](int ch, int b) { return block_holes(s_, channels, ch, b); },
               [&](int ch) { return !level || ch == f_.lfe_slot; },
               [&](int ch, int b) {
                 if (ch >= f_.nfchans || !f_.cpl.in_use || !f_.cpl.chincpl[u(ch)]) return std::array<int, 2>{ch, -1};
                 // A coupled channel's block decodes its bins below the
                 // coupling range from its own slot and those above from the
                 // coupling slot, through its gains: the slot that holds
                 // more of its energy first.
                 const bool above = coupled_energy(ch, b) > energy(ch, b);
                 return above ? std::array<int, 2>{f_.cpl_slot, ch} : std::array<int, 2>{ch, f_.cpl_slot};
               })
        .all;
  }

  // Lower is better: the noise-to-signal ratio (mode 1) or the width-weighted
  // noise-to-mask term (mode 2) of the current allocation.
  double score(int mode) {
    for (int i = 0; i < f_.slots * kBlocks; ++i) s_.band_noise[u(i)].clear();
    for (int b = 0; b < kBlocks; ++b) {
      for (int slot = 0; slot < f_.slots; ++slot) {
        const ExponentRun& run = f_.runs[u(slot)].at_block(b);
        const int start = f_.start[u(slot)];
        const int end = f_.end[u(slot)];
        quality::accumulate_block(f_.fixed_block(slot, b).subspan(u(start), u(end - start)), run.exponents, run.baps,
                                  start, end, s_.band_noise[u(slot * kBlocks + b)]);
      }
    }
    if (mode == 1) return encoding::noise_to_signal_db(std::span(s_.band_noise).first(u(f_.slots * kBlocks)), kBlocks);
    double sum = 0.0;
    for (int i = 0; i < f_.slots * kBlocks; ++i) {
      sum += quality::noise_to_mask(s_.band_noise[u(i)], s_.thresholds[u(i)]).weighted_log2_sum;
    }
    return 10.0 * std::log10(std::max(1e-6, sum));
  }

  // Masking thresholds of every slot and block for mode 2.
  void analyse_masking() {
    const int channels = f_.channels;
    RateMemory& m = s_.rate;
    if (!m.model) m.model.emplace(perceptual_model(s_.config.sample_rate, channels));
    if (f_.cpl.in_use && !m.model_saw_coupling) m.model->reset(channels);
    m.model_saw_coupling = f_.cpl.in_use;
    for (int b = 0; b < kBlocks; ++b) {
      for (int slot = 0; slot < f_.slots; ++slot) {
        m.model->analyse(slot, s_.coefficients_of(slot, b), f_.end[u(slot)], s_.analysis);
        s_.thresholds[u(slot * kBlocks + b)] = s_.analysis.threshold;
      }
    }
  }

  // The code set or the leak codes changed: every prepared curve is stale.
  void forget_masks() noexcept {
    for (auto& per_slot : prepared_) per_slot.fill(0);
  }

 private:
  // The frame as the mend sees it (encoding::mend_hole_in_slot's Coding):
  // `current` is the frame's fit, which a mend that stands replaces; the
  // steps are judged at the fit they stand at. A failed mend refits the
  // frame from the slot as it was: the coding as it was fitted before fits
  // again, as it was.
  class Mend {
   public:
    Mend(RateControl& rc, RateResult& current, Channels channels)
        : rc_(rc), s_(rc.s_), f_(rc.f_), current_(current), channels_(channels) {}

    void keep(int slot) {
      s_.runs_before_mend = f_.runs[u(slot)];
      raise_before_ = f_.raise[u(slot)];
      saved_before_ = rc_.saved_;
      standing_ = current_;
      refitted_ = false;
    }
    bool put_back(int slot) {
      f_.runs[u(slot)] = s_.runs_before_mend;
      rc_.set_raise(slot, raise_before_);
      rc_.saved_ = saved_before_;
      if (!refitted_) {
        rc_.prepared_[u(slot)].fill(0);
        rc_.fill_slot_baps(slot, current_.offset, late_offset(current_));
        return true;
      }
      rc_.forget_masks();
      RateResult again;
      if (!rc_.refit(again)) return false;
      current_ = again;
      standing_ = again;
      return true;
    }
    bool reuses_earlier(int slot, int block) const noexcept {
      return !s_.relief.single_run && f_.runs[u(slot)].at_block(block).first_block < block;
    }
    ExpStrategy strategy_at(int slot, int block) const noexcept { return f_.runs[u(slot)].at_block(block).strategy; }
    bool takes(int slot, ExpStrategy) const noexcept { return !f_.is_lfe(slot); }
    bool split_at(int slot, int block, ExpStrategy strategy) {
      const ChannelRuns& cr = f_.runs[u(slot)];
      rc_.split_run(slot, block, strategy == cr.at_block(block).strategy ? ExpStrategy::kReuse : strategy);
      return cr.at_block(block).exponents != s_.runs_before_mend.at_block(block).exponents;
    }
    bool later_louder(int slot, int block) const noexcept {
      return !s_.relief.single_run && rc_.later_blocks_louder(slot, f_.runs[u(slot)].at_block(block), block);
    }
    void end_run_after(int slot, int block) { rc_.split_run(slot, block + 1); }
    bool finer(int slot, int block) {
      ChannelRuns& cr = f_.runs[u(slot)];
      const ExpStrategy e = finer_than(cr.at_block(block).strategy);
      if (f_.is_lfe(slot) || e == ExpStrategy::kReuse || coarser(s_.relief.finest, e)) return false;
      rc_.recode_run(slot, cr.runs[u(cr.run_of_block[u(block)])], e);
      rc_.prepared_[u(slot)].fill(0);
      return true;
    }
    int raise(int slot) const noexcept { return f_.raise[u(slot)]; }
    int most_raise(int) const noexcept { return kFineRaises + 7 - f_.codes.fgaincod; }
    void set_raise(int slot, int r) noexcept { rc_.set_raise(slot, r); }
    bool left(int slot, int ch, int block) {
      rc_.fill_slot_baps(slot, standing_.offset, late_offset(standing_));
      return block_holes(s_, channels_, ch, block) > 0;
    }
    bool refit() {
      RateResult r;
      refitted_ = true;
      if (!rc_.refit(r)) return false;
      standing_ = r;
      return true;
    }
    bool hole_in(int ch, int block) const { return block_holes(s_, channels_, ch, block) > 0; }
    Holes fewer(const Holes& holes) {
      const Holes after = rc_.count(channels_);
      if (!after.fewer_than(holes)) return holes;
      current_ = standing_;
      return after;
    }

   private:
    int late_offset(const RateResult& r) const noexcept {
      return f_.late_offsets ? 16 * f_.late_csnroffst + f_.late_fsnroffst : r.offset;
    }

    RateControl& rc_;
    Ac3EncoderState& s_;
    FrameDecisions& f_;
    RateResult& current_;
    Channels channels_;
    RateResult standing_;
    int raise_before_ = 0;
    std::array<std::array<DeltaBitAllocation, kBlocks>, kMaxSlots> saved_before_{};
    bool refitted_ = false;
  };

  // The frame's holes as the coding stands: all, and the LFE's.
  Holes count(Channels channels) const {
    Holes h;
    for (int ch = 0; ch < f_.channels; ++ch) {
      for (int b = 0; b < kBlocks; ++b) {
        const int n = block_holes(s_, channels, ch, b);
        h.all += n;
        if (ch == f_.lfe_slot) h.lfe += n;
      }
    }
    return h;
  }

  // The next finer strategy than `strategy`; kReuse after D15.
  static ExpStrategy finer_than(ExpStrategy strategy) noexcept {
    switch (strategy) {
      case ExpStrategy::kD45: return ExpStrategy::kD25;
      case ExpStrategy::kD25: return ExpStrategy::kD15;
      default: return ExpStrategy::kReuse;
    }
  }
  // Whether `a` codes coarser than `b` (D15 < D25 < D45 in coded value).
  static bool coarser(ExpStrategy a, ExpStrategy b) noexcept {
    return static_cast<std::uint8_t>(a) > static_cast<std::uint8_t>(b);
  }

  // Slot `slot` at raise `raise` of its own allocation; its curves follow
  // its fast-gain code.
  void set_raise(int slot, int raise) noexcept {
    if (raised_fgaincod(f_.codes.fgaincod, raise) != raised_fgaincod(f_.codes.fgaincod, f_.raise[u(slot)])) {
      prepared_[u(slot)].fill(0);
    }
    f_.raise[u(slot)] = raise;
  }

  // Splits the run of slot `slot` that covers `block` (and starts before
  // it) in two at `block`, both coded from their own blocks' exponents
  // with the run's strategy (the new run with `tail_strategy` where given).
  // The new run has no delta allocation.
  void split_run(int slot, int block, ExpStrategy tail_strategy = ExpStrategy::kReuse) {
    ChannelRuns& cr = f_.runs[u(slot)];
    const int r = cr.run_of_block[u(block)];
    // The later runs move up one place, keeping their storage.
    for (int i = cr.count; i > r + 1; --i) {
      std::swap(cr.runs[u(i)], cr.runs[u(i - 1)]);
      saved_[u(slot)][u(i)] = saved_[u(slot)][u(i - 1)];
    }
    ++cr.count;
    ExponentRun& head = cr.runs[u(r)];
    ExponentRun& tail = cr.runs[u(r + 1)];
    tail.first_block = block;
    tail.block_count = head.first_block + head.block_count - block;
    head.block_count = block - head.first_block;
    tail.delta = DeltaBitAllocation{};
    saved_[u(slot)][u(r + 1)] = DeltaBitAllocation{};
    for (int i = 0; i < cr.count; ++i) {
      const ExponentRun& run = cr.runs[u(i)];
      for (int b = run.first_block; b < run.first_block + run.block_count; ++b) cr.run_of_block[u(b)] = i;
    }
    recode_run(slot, head, head.strategy);
    recode_run(slot, tail, tail_strategy == ExpStrategy::kReuse ? head.strategy : tail_strategy);
    prepared_[u(slot)].fill(0);
  }

  // Whether a block of `run` after `block` sets a smaller exponent than the
  // blocks up to `block` in some bin of `slot`: a louder later block whose
  // exponents the earlier ones take.
  bool later_blocks_louder(int slot, const ExponentRun& run, int block) const noexcept {
    const int last = run.first_block + run.block_count - 1;
    if (last <= block) return false;
    const std::uint8_t* raw = s_.raw_exponents.data() + slot * kBlocks * kBins;
    for (int i = f_.start[u(slot)]; i < f_.end[u(slot)]; ++i) {
      std::uint8_t early = 24;
      std::uint8_t later = 24;
      for (int b = run.first_block; b <= last; ++b) {
        std::uint8_t& side = b <= block ? early : later;
        side = std::min(side, raw[b * kBins + i]);
      }
      if (later < early) return true;
    }
    return false;
  }

  // The frame fitted again around a changed slot: the side information,
  // the SNR offset search from the same start, blocks 0 and 1 within
  // crc1's part. False when it does not fit or codes no mantissa.
  [[nodiscard]] bool refit(RateResult& result) {
    f_.late_offsets = false;
    put_back_deltas();
    if (!fit()) return false;
    result = choose_snr_offset(last_start_);
    return result.offset > 0 && keep_first_blocks_within_crc1(result);
  }

  // What the coupling channel's coefficients put into coupled channel
  // `ch` in block `block`, through the channel's gains.
  double coupled_energy(int ch, int block) {
    std::array<double, kBins> gains;
    coupling_gains(s_, ch, block, gains);
    const auto x = s_.coefficients_of(f_.cpl_slot, block);
    double sum = 0.0;
    for (int i = f_.start[u(f_.cpl_slot)]; i < f_.end[u(f_.cpl_slot)]; ++i) {
      const double v = x[u(i)] * gains[u(i)];
      sum += v * v;
    }
    return sum;
  }

  // The energy of slot `slot`'s coefficients in block `block`.
  double energy(int slot, int block) {
    const auto x = s_.coefficients_of(slot, block);
    double sum = 0.0;
    for (int i = f_.start[u(slot)]; i < f_.end[u(slot)]; ++i) sum += x[u(i)] * x[u(i)];
    return sum;
  }

  BitAllocRegion region_of(int slot, const ExponentRun& run) const noexcept {
    BitAllocRegion region;
    region.start = f_.start[u(slot)];
    region.coupling = f_.is_coupling(slot);
    region.fast_leak = f_.cpl.fleak;
    region.slow_leak = f_.cpl.sleak;
    region.delta = run.delta;
    return region;
  }

  bool any_segments() const noexcept {
    for (int slot = 0; slot < f_.slots; ++slot) {
      const ChannelRuns& cr = f_.runs[u(slot)];
      for (int r = 0; r < cr.count; ++r) {
        if (cr.runs[u(r)].delta.nseg > 0) return true;
      }
    }
    return false;
  }

  void drop_deltas() noexcept {
    deltas_dropped_ = true;
    for (int slot = 0; slot < f_.slots; ++slot) {
      for (int r = 0; r < f_.runs[u(slot)].count; ++r) f_.runs[u(slot)].runs[u(r)].delta = DeltaBitAllocation{};
    }
  }

  void put_back_deltas() noexcept {
    deltas_dropped_ = false;
    for (int slot = 0; slot < f_.slots; ++slot) {
      for (int r = 0; r < f_.runs[u(slot)].count; ++r) f_.runs[u(slot)].runs[u(r)].delta = saved_[u(slot)][u(r)];
    }
  }

  // Codes a run's exponent set (the smallest raw exponent of each bin over
  // its blocks) again under `strategy`, and decodes it back.
  void recode_run(int slot, ExponentRun& run, ExpStrategy strategy) {
    const int start = f_.start[u(slot)];
    const int end = f_.end[u(slot)];
    std::array<std::uint8_t, kBins> set;
    std::fill(set.begin(), set.end(), std::uint8_t{24});
    for (int b = run.first_block; b < run.first_block + run.block_count; ++b) {
      const std::uint8_t* raw = s_.raw_exponents.data() + (slot * kBlocks + b) * kBins;
      for (int i = start; i < end; ++i) set[u(i)] = std::min(set[u(i)], raw[i]);
    }
    run.strategy = strategy;
    run.exponents.assign(u(end), 24);
    if (f_.is_coupling(slot)) {
      encode_coupling_exponents(std::span<const std::uint8_t>(set).subspan(u(start), u(end - start)), strategy, run.coded);
      decode_coupling_exponents(run.coded.first, run.coded.codes, strategy,
                                std::span<std::uint8_t>(run.exponents).subspan(u(start)));
    } else {
      encode_exponents(std::span<const std::uint8_t>(set).first(u(end)), strategy, run.coded);
      decode_exponents(run.coded.first, run.coded.codes, strategy, run.exponents);
    }
    foundations_detail::exponent_bands(run.exponents, start, run.bands);
  }

  // The masking curve of a run under the code set in effect and the run's
  // current delta allocation, prepared on first use. A run whose saved
  // allocation has no segments has one curve for both delta states.
  const BitAllocMask& mask_of(int slot, int r) {
    const ExponentRun& run = f_.runs[u(slot)].runs[u(r)];
    const int which = (deltas_dropped_ && saved_[u(slot)][u(r)].nseg > 0) ? 1 : 0;
    BitAllocMask& m = s_.masks[u(slot)][u(r)][u(which)];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << which);
    if ((prepared_[u(slot)][u(r)] & bit) == 0) {
      BitAllocCodes codes = f_.codes;
      codes.fgaincod = raised_fgaincod(codes.fgaincod, f_.raise[u(slot)]);
      foundations_detail::prepare_bit_allocation(run.exponents, s_.config.sample_rate, codes, region_of(slot, run),
                                                 run.bands, m);
      prepared_[u(slot)][u(r)] |= bit;
    }
    return m;
  }

  // Slot `slot`'s fine SNR offset at combined offset `offset`.
  int fine_of(int slot, int offset) const noexcept {
    return fine_snr_offset(offset / 16, offset % 16, f_.is_lfe(slot), f_.raise[u(slot)]);
  }

  // Slot `slot`'s bap arrays when blocks 0..kLateBlock-1 code at combined
  // SNR offset `early` and the later blocks at `late` (the same offset when
  // the frame has no second one): a run that spans both parts keeps the
  // later part's baps in late_baps. Offset 0 is the allocation without
  // mantissas.
  void fill_slot_baps(int slot, int early, int late) {
    ChannelRuns& cr = f_.runs[u(slot)];
    for (int r = 0; r < cr.count; ++r) {
      ExponentRun& run = cr.runs[u(r)];
      const bool in_early = run.first_block < kLateBlock;
      const int offset = in_early ? early : late;
      run.baps.assign(run.exponents.size(), 0);
      if (offset > 0) bit_allocation_from_mask(mask_of(slot, r), offset / 16, fine_of(slot, offset), run.baps);
      if (f_.late_offsets && in_early && run.first_block + run.block_count > kLateBlock) {
        run.late_baps.assign(run.exponents.size(), 0);
        if (late > 0) bit_allocation_from_mask(mask_of(slot, r), late / 16, fine_of(slot, late), run.late_baps);
      }
    }
  }

  // Every run's bap array for combined SNR offset `offset`, as
  // compute_bit_allocation would give it.
  void fill_baps(int offset) {
    for (int slot = 0; slot < f_.slots; ++slot) fill_slot_baps(slot, offset, offset);
  }

  // Every run's bap arrays with the later blocks at an offset of their own.
  void fill_split_baps(int early, int late) {
    for (int slot = 0; slot < f_.slots; ++slot) fill_slot_baps(slot, early, late);
  }

  // Mantissa bits of blocks first..end-1 at combined SNR offset `offset`,
  // counted from the prepared curves without writing any bap.
  std::int64_t bits(int offset, int first = 0, int end = kBlocks) {
    if (offset == 0) return 0;
    const int csnroffst = offset / 16;
    // Each run's tally once, packed; a block adds up the tallies of the runs
    // that cover it, so the group codes are counted per block across its
    // slots.
    std::array<std::array<std::uint64_t, kBlocks>, kMaxSlots> tallies;
    for (int slot = 0; slot < f_.slots; ++slot) {
      const ChannelRuns& cr = f_.runs[u(slot)];
      const int fine = fine_of(slot, offset);
      const int last_run = cr.run_of_block[u(end - 1)];
      for (int r = cr.run_of_block[u(first)]; r <= last_run; ++r) {
        tallies[u(slot)][u(r)] = weighted_bap_sum(mask_of(slot, r), csnroffst, fine, kPackedTally);
      }
    }
    std::int64_t total = 0;
    for (int b = first; b < end; ++b) {
      std::uint64_t block = 0;
      for (int slot = 0; slot < f_.slots; ++slot) block += tallies[u(slot)][u(f_.runs[u(slot)].run_of_block[u(b)])];
      block_bits_[u(b)] = mantissa_bits(unpack_tally(block));
      total += block_bits_[u(b)];
    }
    return total;
  }

  // An offset whose mantissas fit `budget` and the next one's do not
  // (encoding::search_snr_offset), from `previous`, with the bits it takes
  // in all blocks and in the first kLateBlock.
  RateResult search(int previous, std::int64_t budget) {
    // The result is the last offset tried that fitted: its per-block bits
    // are kept as the search goes.
    std::int64_t early = 0;
    const encoding::SnrOffsetChoice c = encoding::search_snr_offset(previous, budget, [&](int offset) {
      const std::int64_t b = bits(offset);
      if (b <= budget) early = offset == 0 ? 0 : block_bits_[0] + block_bits_[1];
      return b;
    });
    return {c.offset, budget, c.bits, c.offset == 0 ? 0 : early};
  }

  Ac3EncoderState& s_;
  FrameDecisions& f_;
  int min_offset_ = 0;
  int last_start_ = -1;  // where the last offset search started
  std::array<std::array<DeltaBitAllocation, kBlocks>, kMaxSlots> saved_{};
  std::array<std::array<std::uint8_t, kBlocks>, kMaxSlots> prepared_{};  // bit 0: with delta, bit 1: without
  std::array<std::int64_t, kBlocks> block_bits_{};  // per block, of the last count
  bool deltas_dropped_ = false;
  bool saved_segments_ = false;
  std::int64_t budget_with_ = 0;
  std::int64_t budget_without_ = -1;
};

}  // namespace

std::expected<void, FrameError> control_rate(Ac3EncoderState& s, Channels channels, RateResult& result,
                                             int min_offset) {
  FrameDecisions& f = s.frame;
  s.settled_holes.reset();
  f.late_offsets = false;
  f.raise.fill(0);
  RateControl rc(s, min_offset);
  if (!rc.fit()) return std::unexpected(FrameError::kInvalidBitrate);

  const int start = s.rate.previous_offset;
  RateResult current = rc.choose_snr_offset(start);
  const int mode = s.config.bit_allocation_search;
  if (mode == 1 || mode == 2) {
    s.band_noise.resize(u(f.slots * kBlocks));
    s.thresholds.resize(u(f.slots * kBlocks));
    if (mode == 2) rc.analyse_masking();

    // Every code set's search gives the same result whenever it runs, so the
    // first set R is scored on the allocation already computed for it.
    const BitAllocCodes first = f.codes;
    const BitAllocCodes kept = s.rate.kept_codes;
    encoding::BestCodeSet best(first, rc.score(mode));
    RateResult best_result = current;
    BitAllocCodes last = first;

    auto trial = [&](const BitAllocCodes& codes) {
      f.codes = codes;
      set_coupling_leaks(f, codes);
      rc.forget_masks();
      const RateResult r = rc.choose_snr_offset(start);
      last = codes;
      return std::pair{r, rc.score(mode)};
    };
    if (!encoding::same_bit_allocation_codes(kept, first)) {
      // The kept set has the first claim; the first set wins it back only
      // when it scores clearly better.
      const encoding::BestCodeSet first_scored = best;
      const auto [r, sc] = trial(kept);
      best = encoding::BestCodeSet(kept, sc);
      best_result = r;
      if (best.offer(first_scored.codes(), first_scored.score())) best_result = current;
    }
    for (const BitAllocCodes& candidate : kCandidates) {
      if (encoding::same_bit_allocation_codes(candidate, kept) || encoding::same_bit_allocation_codes(candidate, first)) continue;
      const auto [r, sc] = trial(candidate);
      if (best.offer(candidate, sc)) best_result = r;
    }
    if (!encoding::same_bit_allocation_codes(last, best.codes())) {
      f.codes = best.codes();
      set_coupling_leaks(f, best.codes());
      rc.forget_masks();
      best_result = rc.choose_snr_offset(start);
    }
    f.codes = best.codes();
    current = best_result;
    s.rate.kept_codes = best.codes();
  }

  // The next frame's search starts from this frame's whole-frame offset.
  s.rate.previous_offset = current.offset;
  for (int step = 0; !rc.keep_first_blocks_within_crc1(current); ++step) {
    if (!rc.lighten_first_blocks(step) || !rc.fit()) return std::unexpected(FrameError::kInvalidBitrate);
    current = rc.choose_snr_offset(s.rate.previous_offset);
  }
  // The frame's offset as it stands, which the hole rule reads (a coding at
  // offset 0 codes no mantissa at all, and its dither stands in for none).
  f.csnroffst = current.offset / 16;
  f.fsnroffst = current.offset % 16;
  const std::optional<int> holes = rc.mend_holes(current, channels);
  f.csnroffst = current.offset / 16;
  f.fsnroffst = current.offset % 16;
  result = current;
  s.settled_holes = holes;
  return {};
}

}  // namespace ac3::detail

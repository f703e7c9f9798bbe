// Rate control of one AC-3 frame: the fit of the side information, the
// search for the largest SNR offset whose mantissas fit, the delta-allocation
// trial, and the optional search over bit-allocation code sets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "foundations/encoding/code_sets.hpp"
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

class RateControl {
 public:
  explicit RateControl(Ac3EncoderState& s) : s_(s), f_(s.frame) {}

  // The side information must fit, without delta allocation if need be.
  bool fit() {
    budget_without_ = -1;
    const std::int64_t total = 16 * static_cast<std::int64_t>(f_.words);
    std::int64_t overhead = frame_overhead_bits(f_, s_.config, s_.scratch);
    if (total < overhead + 18) {
      if (!any_segments()) return false;
      drop_deltas();
      overhead = frame_overhead_bits(f_, s_.config, s_.scratch);
      if (total < overhead + 18) return false;
    }
    budget_with_ = total - overhead - 18;
    for (int slot = 0; slot < f_.slots; ++slot) {
      for (int r = 0; r < f_.runs[u(slot)].count; ++r) saved_[u(slot)][u(r)] = f_.runs[u(slot)].runs[u(r)].delta;
    }
    saved_segments_ = any_segments();
    if (!saved_segments_) budget_without_ = budget_with_;
    return true;
  }

  // The SNR offset search with its delta trial, from the previous offset;
  // leaves every run's baps computed for the result.
  RateResult choose_snr_offset() {
    put_back_deltas();
    RateResult result = search(s_.previous_offset, budget_with_);
    if (saved_segments_) {
      drop_deltas();
      if (budget_without_ < 0) budget_without_ = 16 * static_cast<std::int64_t>(f_.words) -
                                                 frame_overhead_bits(f_, s_.config, s_.scratch) - 18;
      const RateResult second = search(s_.previous_offset, budget_without_);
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
    if (room < 0) return false;
    if (result.early <= room) return true;

    const encoding::SnrOffsetChoice early =
        encoding::search_snr_offset(result.offset, room, [&](int offset) { return bits(offset, 0, kLateBlock); });
    f_.late_offsets = true;
    const std::int64_t budget = 16 * words - frame_overhead_bits(f_, s_.config, s_.scratch) - 18;
    const encoding::SnrOffsetChoice late = encoding::search_snr_offset(result.offset, budget - early.bits,
                                                   [&](int offset) { return bits(offset, kLateBlock, kBlocks); });
    if (late.offset <= early.offset) {
      f_.late_offsets = false;
      fill_baps(early.offset);
      result = {early.offset, result.budget, bits(early.offset), early.bits};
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
    if (!s_.model) {
      s_.model.emplace(s_.config.sample_rate, channels + 1, quality::PerceptualConfig{96.0, true, 60.0});
    }
    if (f_.cpl.in_use && !s_.model_saw_coupling) s_.model->reset(channels);
    s_.model_saw_coupling = f_.cpl.in_use;
    for (int b = 0; b < kBlocks; ++b) {
      for (int slot = 0; slot < f_.slots; ++slot) {
        s_.model->analyse(slot, s_.coefficients_of(slot, b), f_.end[u(slot)], s_.analysis);
        s_.thresholds[u(slot * kBlocks + b)] = s_.analysis.threshold;
      }
    }
  }

  // The code set or the leak codes changed: every prepared curve is stale.
  void forget_masks() noexcept {
    for (auto& per_slot : prepared_) per_slot.fill(0);
  }

 private:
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
      BitAllocRegion region;
      region.start = f_.start[u(slot)];
      region.coupling = f_.is_coupling(slot);
      region.fast_leak = f_.cpl.fleak;
      region.slow_leak = f_.cpl.sleak;
      region.delta = run.delta;
      foundations_detail::prepare_bit_allocation(run.exponents, s_.config.sample_rate, f_.codes, region, run.bands, m);
      prepared_[u(slot)][u(r)] |= bit;
    }
    return m;
  }

  // The offsets of the LFE and of the other channels at combined offset s.
  struct Offsets {
    int csnroffst;
    int fsnroffst;
    int lfe_fsnroffst;
  };
  static Offsets split(int offset) noexcept {
    const int fsnroffst = offset % 16;
    return {offset / 16, fsnroffst, lfe_fine_snr_offset(offset / 16, fsnroffst)};
  }

  // Every run's bap array for combined SNR offset `offset`, as
  // compute_bit_allocation would give it (offset 0 is the allocation
  // without mantissas).
  void fill_baps(int offset) {
    const Offsets o = split(offset);
    for (int slot = 0; slot < f_.slots; ++slot) {
      ChannelRuns& cr = f_.runs[u(slot)];
      const int fine = f_.is_lfe(slot) ? o.lfe_fsnroffst : o.fsnroffst;
      for (int r = 0; r < cr.count; ++r) {
        ExponentRun& run = cr.runs[u(r)];
        run.baps.assign(run.exponents.size(), 0);
        if (offset > 0) bit_allocation_from_mask(mask_of(slot, r), o.csnroffst, fine, run.baps);
      }
    }
  }

  // Every run's bap arrays when blocks 0..kLateBlock-1 code at offset
  // `early` and the later blocks at `late`: a run that spans both parts
  // keeps the later part's baps in late_baps.
  void fill_split_baps(int early, int late) {
    const Offsets e = split(early);
    const Offsets l = split(late);
    for (int slot = 0; slot < f_.slots; ++slot) {
      ChannelRuns& cr = f_.runs[u(slot)];
      const bool lfe = f_.is_lfe(slot);
      for (int r = 0; r < cr.count; ++r) {
        ExponentRun& run = cr.runs[u(r)];
        const bool in_early = run.first_block < kLateBlock;
        const bool in_late = run.first_block + run.block_count > kLateBlock;
        const int offset = in_early ? early : late;
        const Offsets& o = in_early ? e : l;
        run.baps.assign(run.exponents.size(), 0);
        if (offset > 0) bit_allocation_from_mask(mask_of(slot, r), o.csnroffst, lfe ? o.lfe_fsnroffst : o.fsnroffst, run.baps);
        if (in_early && in_late) {
          run.late_baps.assign(run.exponents.size(), 0);
          if (late > 0) bit_allocation_from_mask(mask_of(slot, r), l.csnroffst, lfe ? l.lfe_fsnroffst : l.fsnroffst, run.late_baps);
        }
      }
    }
  }

  // Mantissa bits of blocks first..end-1 at combined SNR offset `offset`,
  // counted from the prepared curves without writing any bap.
  std::int64_t bits(int offset, int first = 0, int end = kBlocks) {
    if (offset == 0) return 0;
    const Offsets o = split(offset);
    // Each run's tally once, packed; a block adds up the tallies of the runs
    // that cover it, so the group codes are counted per block across its
    // slots.
    std::array<std::array<std::uint64_t, kBlocks>, kMaxSlots> tallies;
    for (int slot = 0; slot < f_.slots; ++slot) {
      const ChannelRuns& cr = f_.runs[u(slot)];
      const int fine = f_.is_lfe(slot) ? o.lfe_fsnroffst : o.fsnroffst;
      const int last_run = cr.run_of_block[u(end - 1)];
      for (int r = cr.run_of_block[u(first)]; r <= last_run; ++r) {
        tallies[u(slot)][u(r)] = weighted_bap_sum(mask_of(slot, r), o.csnroffst, fine, kPackedTally);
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

  // The largest offset whose mantissas fit `budget`, from `previous`, with
  // the bits it takes in all blocks and in the first kLateBlock.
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
  std::array<std::array<DeltaBitAllocation, kBlocks>, kMaxSlots> saved_{};
  std::array<std::array<std::uint8_t, kBlocks>, kMaxSlots> prepared_{};  // bit 0: with delta, bit 1: without
  std::array<std::int64_t, kBlocks> block_bits_{};  // per block, of the last count
  bool deltas_dropped_ = false;
  bool saved_segments_ = false;
  std::int64_t budget_with_ = 0;
  std::int64_t budget_without_ = -1;
};

}  // namespace

std::expected<void, FrameError> control_rate(Ac3EncoderState& s, RateResult& result) {
  FrameDecisions& f = s.frame;
  f.late_offsets = false;
  RateControl rc(s);
  if (!rc.fit()) return std::unexpected(FrameError::kInvalidBitrate);

  RateResult current = rc.choose_snr_offset();
  const int mode = s.config.bit_allocation_search;
  if (mode == 1 || mode == 2) {
    s.band_noise.resize(u(f.slots * kBlocks));
    s.thresholds.resize(u(f.slots * kBlocks));
    if (mode == 2) rc.analyse_masking();

    // Every code set's search gives the same result whenever it runs, so the
    // first set R is scored on the allocation already computed for it.
    const BitAllocCodes first = f.codes;
    const BitAllocCodes kept = s.kept_codes;
    encoding::BestCodeSet best(first, rc.score(mode));
    RateResult best_result = current;
    BitAllocCodes last = first;

    auto trial = [&](const BitAllocCodes& codes) {
      f.codes = codes;
      set_coupling_leaks(f, codes);
      rc.forget_masks();
      const RateResult r = rc.choose_snr_offset();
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
      best_result = rc.choose_snr_offset();
    }
    f.codes = best.codes();
    current = best_result;
    s.kept_codes = best.codes();
  }

  // The next frame's search starts from this frame's whole-frame offset.
  s.previous_offset = current.offset;
  for (int step = 0; !rc.keep_first_blocks_within_crc1(current); ++step) {
    if (!rc.lighten_first_blocks(step) || !rc.fit()) return std::unexpected(FrameError::kInvalidBitrate);
    current = rc.choose_snr_offset();
  }
  f.csnroffst = current.offset / 16;
  f.fsnroffst = current.offset % 16;
  result = current;
  return {};
}

}  // namespace ac3::detail

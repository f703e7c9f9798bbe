// Rate control of one AC-3 frame: the fit of the side information, the
// search for the largest SNR offset whose mantissas fit, the delta-allocation
// trial, and the optional search over bit-allocation code sets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "ac3/encoder_stages.hpp"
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

constexpr double kScoreMargin = 0.05;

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

bool same_bit_allocation_codes(const BitAllocCodes& a, const BitAllocCodes& b) noexcept {
  return a.sdcycod == b.sdcycod && a.fdcycod == b.fdcycod && a.sgaincod == b.sgaincod && a.dbpbcod == b.dbpbcod &&
         a.floorcod == b.floorcod && a.fgaincod == b.fgaincod;
}

class RateControl {
 public:
  explicit RateControl(Ac3EncoderState& s) : s_(s), f_(s.frame) {}

  // The side information must fit, without delta allocation if need be.
  bool fit() {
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
    const auto [first, first_bits] = search(s_.previous_offset, budget_with_);
    RateResult result{first, budget_with_, first_bits};
    if (saved_segments_) {
      drop_deltas();
      if (budget_without_ < 0) budget_without_ = 16 * static_cast<std::int64_t>(f_.words) -
                                                 frame_overhead_bits(f_, s_.config, s_.scratch) - 18;
      const auto [second, second_bits] = search(s_.previous_offset, budget_without_);
      if (second > first) {
        result = {second, budget_without_, second_bits};
      } else {
        put_back_deltas();  // back to the allocation with delta
      }
    }
    fill_baps(result.offset);
    return result;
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
    if (mode == 1) {
      double sum = 0.0;
      int counted = 0;
      for (int slot = 0; slot < f_.slots; ++slot) {
        double signal = 0.0;
        double noise = 0.0;
        for (int b = 0; b < kBlocks; ++b) {
          signal += s_.band_noise[u(slot * kBlocks + b)].signal_energy();
          noise += s_.band_noise[u(slot * kBlocks + b)].noise_energy();
        }
        if (signal > 0.0) {
          sum += noise / std::max(signal, 1e-300);
          ++counted;
        }
      }
      return counted > 0 ? 10.0 * std::log10(sum / counted) : -200.0;
    }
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
      prepare_bit_allocation(run.exponents, s_.config.sample_rate, f_.codes, region, m);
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
    return {offset / 16, fsnroffst, offset > 0 ? std::min(15, fsnroffst + 4) : 0};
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

  // Mantissa bits of the frame at combined SNR offset `offset`, counted from
  // the prepared curves without writing any bap.
  std::int64_t bits(int offset) {
    if (offset == 0) return 0;
    const Offsets o = split(offset);
    // Each run's tally once, packed; a block adds up the tallies of the runs
    // that cover it, so the group codes are counted per block across its
    // slots.
    std::array<std::array<std::uint64_t, kBlocks>, kMaxSlots> tallies;
    for (int slot = 0; slot < f_.slots; ++slot) {
      const ChannelRuns& cr = f_.runs[u(slot)];
      const int fine = f_.is_lfe(slot) ? o.lfe_fsnroffst : o.fsnroffst;
      for (int r = 0; r < cr.count; ++r) {
        tallies[u(slot)][u(r)] = weighted_bap_sum(mask_of(slot, r), o.csnroffst, fine, kPackedTally);
      }
    }
    std::int64_t total = 0;
    for (int b = 0; b < kBlocks; ++b) {
      std::uint64_t block = 0;
      for (int slot = 0; slot < f_.slots; ++slot) block += tallies[u(slot)][u(f_.runs[u(slot)].run_of_block[u(b)])];
      total += mantissa_bits(unpack_tally(block));
    }
    return total;
  }

  // The largest offset in 0..1023 whose mantissas fit `budget`, searched
  // from `previous` by galloping and then bisecting, with its mantissa bits.
  std::pair<int, std::int64_t> search(int previous, std::int64_t budget) {
    // The bits of the last offset that fitted; the result is always that
    // offset, or 0 (which takes no bits) when none was tried.
    std::int64_t kept_bits = 0;
    auto fits = [&](int offset) {
      const std::int64_t b = bits(offset);
      if (b > budget) return false;
      kept_bits = b;
      return true;
    };
    int lo = 0;
    int hi = 1023;
    if (previous >= 0) {
      if (!fits(previous)) {
        int before = previous;
        int step = 1;
        while (true) {
          const int candidate = std::max(0, before - step);
          if (fits(candidate)) {
            lo = candidate;
            hi = before - 1;
            break;
          }
          if (candidate == 0) {
            lo = hi = 0;
            break;
          }
          before = candidate;
          step *= 2;
        }
      } else if (previous == 1023) {
        lo = hi = 1023;
      } else {
        lo = previous;
        int step = 1;
        while (true) {
          const int candidate = lo + step;
          if (candidate > 1023) {
            hi = 1023;
            break;
          }
          if (!fits(candidate)) {
            hi = candidate - 1;
            break;
          }
          lo = candidate;
          step *= 2;
        }
      }
    }
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (fits(mid)) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return {lo, lo == 0 ? 0 : kept_bits};
  }

  Ac3EncoderState& s_;
  FrameDecisions& f_;
  std::array<std::array<DeltaBitAllocation, kBlocks>, kMaxSlots> saved_{};
  std::array<std::array<std::uint8_t, kBlocks>, kMaxSlots> prepared_{};  // bit 0: with delta, bit 1: without
  bool deltas_dropped_ = false;
  bool saved_segments_ = false;
  std::int64_t budget_with_ = 0;
  std::int64_t budget_without_ = -1;
};

}  // namespace

std::optional<FrameError> control_rate(Ac3EncoderState& s, RateResult& result) {
  FrameDecisions& f = s.frame;
  RateControl rc(s);
  if (!rc.fit()) return FrameError::kInvalidBitrate;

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
    BitAllocCodes best = first;
    RateResult best_result = current;
    double best_score = rc.score(mode);
    BitAllocCodes last = first;

    auto trial = [&](const BitAllocCodes& codes) {
      f.codes = codes;
      set_coupling_leaks(f, codes);
      rc.forget_masks();
      const RateResult r = rc.choose_snr_offset();
      last = codes;
      return std::pair{r, rc.score(mode)};
    };
    if (!same_bit_allocation_codes(kept, first)) {
      const double first_score = best_score;
      const auto [r, sc] = trial(kept);
      best = kept;
      best_result = r;
      best_score = sc;
      if (first_score < best_score - kScoreMargin) {
        best = first;
        best_result = current;
        best_score = first_score;
      }
    }
    for (const BitAllocCodes& candidate : kCandidates) {
      if (same_bit_allocation_codes(candidate, kept) || same_bit_allocation_codes(candidate, first)) continue;
      const auto [r, sc] = trial(candidate);
      if (sc < best_score - kScoreMargin) {
        best = candidate;
        best_result = r;
        best_score = sc;
      }
    }
    if (!same_bit_allocation_codes(last, best)) {
      f.codes = best;
      set_coupling_leaks(f, best);
      rc.forget_masks();
      best_result = rc.choose_snr_offset();
    }
    f.codes = best;
    current = best_result;
    s.kept_codes = best;
  }

  s.previous_offset = current.offset;
  f.csnroffst = current.offset / 16;
  f.fsnroffst = current.offset % 16;
  result = current;
  return std::nullopt;
}

}  // namespace ac3::detail

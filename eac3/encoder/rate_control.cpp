// Rate control of one E-AC-3 frame: the frame size (fixed by the bit rate,
// or variable within a cap), the SNR offset searched from the previous
// frame's, the trial without delta bit allocation, the optional search over
// bit-allocation code sets, and the variable-frame-size state; the mend of
// the holes the frame still leaves is hole_mend.cpp's. Whatever the
// searches probed, every run's baps end computed for the offsets written.
#include "eac3/encoder/rate_control.hpp"
#include "eac3/encoder/rate_control_frame.hpp"

#include <algorithm>
#include <cmath>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/code_sets.hpp"
#include "foundations/encoding/snr_offset_search.hpp"
#include "foundations/syntax/exponent_groups.hpp"

namespace ac3::eac3::detail {

std::expected<std::uint32_t, FrameError> RateControl::run(RateDepth depth) {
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
  if (depth == RateDepth::kFit) {
    s_.previous_offset = found;
    s_.frame_words = words;
    return words;
  }
  FrameFit fit{words, offset, budget, fixed};
  if (s_.lfe_slot >= 0 && !f_.chansyntax[u(s_.lfe_slot)].chahtinu) give_lfe_mantissas(fit);

  // At offset 0 only the AHT slots' mode and gain words remain, and they
  // need not fit what is left.
  if (fit.offset == 0 && f_.ahte &&
      mantissa_bits(0) > 16 * static_cast<std::int64_t>(fit.words) - overhead() - kClosing) {
    return std::unexpected(FrameError::kInvalidBitrate);
  }
  settle_allocation(fit.words, fit.offset, last_probe_);
  if (depth == RateDepth::kMended) mend_holes(fit);
  f_.csnroffst = fit.offset >> 4;
  f_.fsnroffst = fit.offset & 15;
  for (int slot = 0; slot < s_.slots; ++slot) {
    if (f_.chfsnroffst[u(slot)] >= 0) f_.chfsnroffst[u(slot)] = offset_of(slot, fit.offset) & 15;
  }
  s_.previous_offset = found;
  s_.frame_words = fit.words;
  return fit.words;
}

const BitAllocMask& RateControl::mask_of(int slot, int r) {
  const int which = mask_in_use(slot, r);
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
    curve_ids_[u(slot)][u(r)][u(which)] =
        s_.prepared_curves.prepare(ch.runs[u(r)].decoded, c_.sample_rate, codes, region, m);
    prepared_[u(slot)][u(r)] |= bit;
  }
  return m;
}

std::int64_t RateControl::mantissa_bits(int v, bool aht) {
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
      forget_slot_baps(slot);  // its pointers are the count's, not the frame's
      continue;
    }
    if (!allocates(v)) continue;  // offset 0 allocates nothing
    const int at = offset_of(slot, v);
    for (int r = 0; r < ch.run_count; ++r) {
      tallies[u(slot)][u(r)] = tally_at(slot, r, at);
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

void RateControl::fit_aht_gains(std::uint32_t words, int offset) {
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

std::expected<std::uint32_t, FrameError> RateControl::size_variable_frame(int& offset, std::int64_t& budget,
                                                                           bool& fixed) {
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

bool RateControl::refit(FrameFit& fit) {
  if (!fit.fixed) {
    const auto r = frame_words_for_bits(overhead(), mantissa_bits(fit.offset), cap());
    if (!r) return false;
    fit.words = with_floor(r->words);
    s_.constrained = r->budget.has_value();
    if (!r->budget) return true;
    fit.budget = *r->budget;
  } else {
    fit.budget = 16 * static_cast<std::int64_t>(fit.words) - overhead() - kClosing;
    if (fit.budget < 0) return false;
  }
  fit.offset = search(fit.budget);
  // The search takes offset 0 to fit; with a channel's own offset it need not.
  return mantissa_bits(fit.offset) <= fit.budget;
}

double RateControl::noise_to_signal_db() {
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

void RateControl::apply_codes(const BitAllocCodes& codes) {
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

bool RateControl::try_codes(const BitAllocCodes& codes, std::uint32_t words, int& offset, std::int64_t& budget) {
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

void RateControl::search_code_sets(std::uint32_t words, int& offset, std::int64_t& budget) {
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

std::expected<std::uint32_t, FrameError> control_rate(EncoderState& s, std::span<const std::uint8_t> aux,
                                                     RateDepth depth) {
  const HoleMemoScope memo(s);
  return RateControl(s, aux).run(depth);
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

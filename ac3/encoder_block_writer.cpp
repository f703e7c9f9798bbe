// The AC-3 audio block writer: the side information of one block (A/52
// audblk up to the skip field), the mantissa queue of one channel slot, and
// the frame overhead the rate control budgets with.
#include <cstddef>

#include "ac3/encoder_stages.hpp"
#include "foundations/syntax/coupling_fields.hpp"
#include "foundations/syntax/delta_segments.hpp"
#include "foundations/syntax/exponent_groups.hpp"
#include "kestrune/verify.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

void put_flag(BitWriter& w, bool flag) { w.put(flag ? 1u : 0u, 1); }

bool has_segments(const FrameDecisions& f, int slot, int block) noexcept {
  return f.runs[u(slot)].at_block(block).delta.nseg > 0;
}

// The slots that carry delta information: every full-bandwidth channel and
// the coupling channel.
template <typename Fn>
void for_delta_slots(const FrameDecisions& f, Fn&& fn) {
  for (int ch = 0; ch < f.nfchans; ++ch) fn(ch);
  if (f.cpl_slot >= 0) fn(f.cpl_slot);
}

// Whether block `block` sends delta information: while any slot has
// segments, every block repeats them; one more block clears them when none
// is left.
bool delta_sent(const FrameDecisions& f, int block) noexcept {
  bool sent_any = false;
  bool sends = false;
  for (int j = 0; j <= block; ++j) {
    bool any = false;
    for_delta_slots(f, [&](int slot) { any = any || has_segments(f, slot, j); });
    sends = any || sent_any;
    if (sends) sent_any = any;
  }
  return sends;
}

bool first_block_of_run(const FrameDecisions& f, int slot, int block) noexcept {
  return f.runs[u(slot)].at_block(block).first_block == block;
}

// A slot's exponent strategy in block `block`: new exponents in the first
// block of each run, reused in the others.
ExpStrategy sent_strategy(const FrameDecisions& f, int slot, int block) noexcept {
  return first_block_of_run(f, slot, block) ? f.runs[u(slot)].at_block(block).strategy : ExpStrategy::kReuse;
}

void write_block_switch_and_dither(const FrameDecisions& f, BitWriter& w, int b) {
  const int nf = f.nfchans;
  const std::size_t ub = u(b);
  for (int ch = 0; ch < nf; ++ch) put_flag(w, f.blksw[u(ch)][ub]);
  for (int ch = 0; ch < nf; ++ch) put_flag(w, f.dithflag[u(ch)][ub]);
}

// Dynamic range: a word in block 0 and whenever it changes.
void write_dynamic_range(const FrameDecisions& f, BitWriter& w, int b) {
  const std::size_t ub = u(b);
  auto put_dynrng = [&](const std::array<std::uint8_t, kBlocks>& words) {
    const bool send = f.dynrng_on && (b == 0 || words[ub] != words[ub - 1]);
    put_flag(w, send);
    if (send) w.put(words[ub], 8);
  };
  put_dynrng(f.dynrng);
  if (f.dual_mono) put_dynrng(f.dynrng2);
}

// Coupling strategy, once per frame.
void write_coupling_strategy(const FrameDecisions& f, BitWriter& w, int b) {
  const int nf = f.nfchans;
  const CouplingDecision& cp = f.cpl;
  if (b != 0) {
    put_flag(w, false);
    return;
  }
  put_flag(w, true);
  put_flag(w, cp.in_use);
  if (!cp.in_use) return;
  syntax::CouplingStrategy strategy;
  for (int ch = 0; ch < nf; ++ch) strategy.chincpl[u(ch)] = cp.chincpl[u(ch)];
  strategy.phsflginu = cp.phsflginu;
  strategy.begf = cp.begf;
  strategy.endf = cp.endf;
  for (int sb = 1; sb < cp.subbands; ++sb) strategy.bndstrc[u(sb)] = cp.bndstrc[u(sb)];
  syntax::write_coupling_strategy(w, strategy, f.acmod, nf);
}

void write_coupling_coordinates(const FrameDecisions& f, BitWriter& w, int b) {
  const int nf = f.nfchans;
  const CouplingDecision& cp = f.cpl;
  if (!cp.in_use) return;
  const std::size_t ub = u(b);
  bool any_new = false;
  for (int ch = 0; ch < nf; ++ch) {
    if (!cp.chincpl[u(ch)]) continue;
    const bool coe = cp.cplcoe[ub][u(ch)];
    any_new = any_new || coe;
    put_flag(w, coe);
    if (!coe) continue;
    syntax::write_coupling_coordinates(w, cp.mstrcplco[ub][u(ch)],
                                       std::span(cp.coords[ub][u(ch)].data(), u(cp.layout.count)));
  }
  if (f.acmod == Acmod::k2_0 && cp.phsflginu && any_new) {
    for (int k = 0; k < cp.layout.count; ++k) put_flag(w, cp.phsflg[u(k)]);
  }
}

void write_rematrixing(const FrameDecisions& f, BitWriter& w, int b) {
  if (!f.remat.active) return;
  const std::size_t ub = u(b);
  const bool send = b == 0 || f.remat.flags[ub] != f.remat.flags[ub - 1];
  put_flag(w, send);
  if (send) {
    for (int r = 0; r < f.remat.bands; ++r) put_flag(w, f.remat.flags[ub][u(r)]);
  }
}

// Exponent strategies, then the bandwidth code of each uncoupled channel
// with new exponents.
void write_exponent_strategies(const FrameDecisions& f, BitWriter& w, int b) {
  const int nf = f.nfchans;
  const CouplingDecision& cp = f.cpl;
  if (cp.in_use) w.put(static_cast<std::uint32_t>(sent_strategy(f, f.cpl_slot, b)), 2);
  for (int ch = 0; ch < nf; ++ch) w.put(static_cast<std::uint32_t>(sent_strategy(f, ch, b)), 2);
  if (f.lfe) put_flag(w, first_block_of_run(f, f.lfe_slot, b));
  for (int ch = 0; ch < nf; ++ch) {
    if (sent_strategy(f, ch, b) != ExpStrategy::kReuse && !(cp.in_use && cp.chincpl[u(ch)])) {
      w.put(static_cast<std::uint32_t>(f.chbwcod), 6);
    }
  }
}

// Exponents of every slot with new ones: coupling, each channel (with its
// gainrng), the LFE.
void write_exponents(const FrameDecisions& f, BitWriter& w, int b) {
  const int nf = f.nfchans;
  const auto put_codes = [&w](const EncodedExponents& e) { syntax::write_exponent_groups(w, e); };
  if (f.cpl.in_use && first_block_of_run(f, f.cpl_slot, b)) put_codes(f.runs[u(f.cpl_slot)].at_block(b).coded);
  for (int ch = 0; ch < nf; ++ch) {
    if (sent_strategy(f, ch, b) == ExpStrategy::kReuse) continue;
    put_codes(f.runs[u(ch)].at_block(b).coded);
    w.put(0, 2);  // gainrng
  }
  if (f.lfe && first_block_of_run(f, f.lfe_slot, b)) put_codes(f.runs[u(f.lfe_slot)].at_block(b).coded);
}

// SNR offsets (snroffste and what follows it): one coarse offset, and one
// fine offset with the fast-gain code per slot, each slot's own allocation
// above the frame's (the LFE's four fine steps above it).
void write_snr_offsets(const FrameDecisions& f, BitWriter& w, int csnroffst, int fsnroffst) {
  put_flag(w, true);
  w.put(static_cast<std::uint32_t>(csnroffst), 6);
  const auto put_slot = [&](int slot) {
    const int raise = f.raise[u(slot)];
    w.put(static_cast<std::uint32_t>(fine_snr_offset(csnroffst, fsnroffst, f.is_lfe(slot), raise)), 4);
    w.put(static_cast<std::uint32_t>(raised_fgaincod(f.codes.fgaincod, raise)), 3);
  };
  if (f.cpl.in_use) put_slot(f.cpl_slot);
  for (int ch = 0; ch < f.nfchans; ++ch) put_slot(ch);
  if (f.lfe) put_slot(f.lfe_slot);
}

// Bit-allocation parameters, SNR offsets and coupling leaks in block 0;
// the later blocks' own SNR offsets, when they have them, in kLateBlock.
void write_bit_allocation_parameters(const FrameDecisions& f, BitWriter& w, int b) {
  const CouplingDecision& cp = f.cpl;
  if (b == 0) {
    put_flag(w, true);
    w.put(static_cast<std::uint32_t>(f.codes.sdcycod), 2);
    w.put(static_cast<std::uint32_t>(f.codes.fdcycod), 2);
    w.put(static_cast<std::uint32_t>(f.codes.sgaincod), 2);
    w.put(static_cast<std::uint32_t>(f.codes.dbpbcod), 2);
    w.put(static_cast<std::uint32_t>(f.codes.floorcod), 3);
    write_snr_offsets(f, w, f.csnroffst, f.fsnroffst);
    if (cp.in_use) {
      put_flag(w, true);
      w.put(static_cast<std::uint32_t>(cp.fleak), 3);
      w.put(static_cast<std::uint32_t>(cp.sleak), 3);
    }
  } else {
    put_flag(w, false);
    if (f.late_offsets && b == kLateBlock) {
      write_snr_offsets(f, w, f.late_csnroffst, f.late_fsnroffst);
    } else {
      put_flag(w, false);
    }
    if (cp.in_use) put_flag(w, false);
  }
}

// Delta bit allocation: a state per coupled and full-bandwidth slot, then
// the segments of those that have any.
void write_delta_bit_allocation(const FrameDecisions& f, BitWriter& w, int b, verify::BlockTrace* trace) {
  const int nf = f.nfchans;
  const bool in_use = f.cpl.in_use;
  const bool deltbaie = delta_sent(f, b);
  if (trace != nullptr) trace->deltbaie = deltbaie ? 1 : 0;
  put_flag(w, deltbaie);
  if (!deltbaie) return;
  auto put_state = [&](int slot) {
    syntax::write_delta_state(w, has_segments(f, slot, b) ? syntax::DeltaState::kNew : syntax::DeltaState::kNone);
  };
  if (in_use) put_state(f.cpl_slot);
  for (int ch = 0; ch < nf; ++ch) put_state(ch);
  if (in_use && has_segments(f, f.cpl_slot, b)) syntax::write_delta_segments(w, f.runs[u(f.cpl_slot)].at_block(b).delta);
  for (int ch = 0; ch < nf; ++ch) {
    if (has_segments(f, ch, b)) syntax::write_delta_segments(w, f.runs[u(ch)].at_block(b).delta);
  }
}

}  // namespace

void write_block_side_info(const FrameDecisions& f, BitWriter& w, int b, verify::BlockTrace* trace) {
  write_block_switch_and_dither(f, w, b);
  write_dynamic_range(f, w, b);
  write_coupling_strategy(f, w, b);
  write_coupling_coordinates(f, w, b);
  write_rematrixing(f, w, b);
  write_exponent_strategies(f, w, b);
  write_exponents(f, w, b);
  write_bit_allocation_parameters(f, w, b);
  write_delta_bit_allocation(f, w, b, trace);
}

void queue_channel_mantissas(const FrameDecisions& f, int block, int slot, MantissaBlockWriter& writer) {
  const ExponentRun& run = f.runs[u(slot)].at_block(block);
  const std::vector<std::uint8_t>& baps = f.baps_at(slot, block);
  const auto fixed = f.fixed_block(slot, block);
  // The mantissa is the coefficient scaled by 2^exponent; the run's exponent
  // never exceeds the block's own, so it stays in [-1, 1).
  writer.add_channel(fixed.data(), run.exponents.data(), baps.data(), f.start[u(slot)], f.end[u(slot)]);
}

std::int64_t frame_overhead_bits(const FrameDecisions& f, const EncoderConfig& config, BitWriter& scratch,
                                 int blocks) {
  scratch.clear();
  write_syncinfo(config, f, scratch);
  write_bsi(config, f, scratch);
  for (int b = 0; b < blocks; ++b) write_block_side_info(f, scratch, b, nullptr);
  // The skiple bit of every block belongs to the overhead too.
  return static_cast<std::int64_t>(scratch.bit_count()) + blocks;
}

}  // namespace ac3::detail

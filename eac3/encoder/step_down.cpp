// A frame whose side information (or the least mantissa bits of its hybrid
// transform slots) does not fit its size as decided, or that fits with less
// room for its mantissas than the least SNR offset, is coded again with
// less side information, one rung at a time, cheapest to the ear first:
//
//   1. no optional side information: no delta bit allocation (the rate
//      control already drops it for the frame as decided) and no transient
//      pre-noise information;
//   2. every slot one exponent run over the frame (D15, new exponents in
//      the first block only);
//   3. that run D25 (the hybrid transform off: it needs a D15 run);
//   4. that run D45;
//   5. coupling and spectral extension in bands of four subbands (enhanced
//      coupling: one band from subband 9 on), their parameters in the first
//      block only;
//   6. narrower, a rung at a time: the extension's end code one lower while
//      it stays above its begin, then no extension; the coupling end two
//      codes lower (24 bins) while a subband is left, then no coupling; then
//      the channels' bandwidth code four lower (12 bins) down to 0.
//
// Rungs add up, and one that would change nothing is passed over. Every
// rung is coded from the frame's start, and the first that fits with room
// for its mantissas (an SNR offset of at least 128, csnroffst 8, or the
// lower one a variable frame size asks for) is kept. When none does, the
// frame takes whichever of its coding as decided (when that fitted) and
// the rungs that fit gives a mantissa to the most of its coefficients'
// energy, the earliest of equals: a frame all of whose codings leave every
// mantissa empty stays as decided. A coding the ladder has already left is
// coded again from the frame's start (encoder.cpp). The last rung is the
// configuration's smallest frame (smallest_frame.cpp), which the
// configuration check makes sure fits, so only aux bytes can make it fail:
// that is kInvalidObjectAudio.
//
// The ladder leaves what the next frame starts from as the frame's first
// coding left it: the bandwidth memory keeps the code decided, the SNR
// offset, the carried code set and the variable-frame-size target those of
// the first coding. Frames that reach the least offset as decided, and
// those after a stepped one, therefore code as they would without the
// ladder; only the ring of recent sizes of a variable frame size with an
// average takes the stepped frame's size.
#include <algorithm>
#include <cmath>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/tools.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/encoder.hpp"

namespace ac3::eac3::detail {
namespace {

auto u(int i) noexcept { return static_cast<std::size_t>(i); }

constexpr int kRungOptional = 1;
constexpr int kRungOneRun = 2;
constexpr int kRungD25 = 3;
constexpr int kRungD45 = 4;
constexpr int kRungWideTools = 5;
constexpr int kRungNarrower = 6;  // and every rung after it

// The SNR offset a frame must reach to be kept as decided, and a stepped
// frame for its rung to be kept: csnroffst 8, the masking curve raised by
// at most 21 dB. Below it the mantissas of all but the loudest bins are
// zero, and the side information the next rung takes off buys them back.
constexpr int kLeastOffset = 128;

// What a narrowing rung takes off: bandwidth codes (3 bins each), standard
// and enhanced coupling end codes (12 bins and one subband each).
constexpr int kBandwidthStep = 4;
constexpr int kCouplingStep = 2;


int rate_per_channel(const EncoderState& s) noexcept {
  return static_cast<int>(s.nominal_kbps / static_cast<std::uint32_t>(std::max(1, s.nfchans)));
}

// The slots' ranges after the full-bandwidth end bin moved from `before`:
// bins it grew by rematrixed like the rest of their band, and every slot's
// fixed-point values and exponents taken again.
void refit_slots(EncoderState& s, int before) {
  const int after = fullbw_end_bin(s.frame);
  if (after > before) extend_rematrix(s, before, after);
  set_slot_ranges(s);
  s.plain_ready.fill(false);
  s.aht_ready.fill(false);
}

// The channels' bandwidth code that still reaches `top`, when the tool
// that began there goes (at most the frame's own code).
void reach(EncoderState& s, int top) {
  FrameSyntax& f = s.frame;
  f.chbwcod = std::min(f.chbwcod, encoder::chbwcod_for_endmant(top));
}

// The extension's and coupling's parameters again under the frame's cuts,
// with the coupling channel and its coordinates.
void recut_tools(EncoderState& s) {
  FrameSyntax& f = s.frame;
  const FrameConfig& c = s.config;
  const ToolCuts& cuts = s.step.cuts;
  const int r = rate_per_channel(s);
  const int before = fullbw_end_bin(f);
  if (f.spxinu) set_spx_parameters(f, c, s.nfchans, r, cuts);
  if (f.cplinu) {
    // The narrowing rungs keep a subband in the region, so it does not
    // empty; should it, the frame goes without coupling.
    const int top = f.cplstrtmant;
    if (f.ecplinu ? set_enhanced_coupling(f, c, r, cuts) : set_standard_coupling(f, c, r, cuts)) {
      form_coupling_channel(s);
    } else {
      reach(s, top);
      s.cpl_slot = -1;
      s.slots = s.channels;
    }
  }
  refit_slots(s, before);
}

void drop_coupling(EncoderState& s) {
  FrameSyntax& f = s.frame;
  const int before = fullbw_end_bin(f);
  reach(s, f.cplstrtmant);
  clear_coupling(f);
  s.cpl_slot = -1;
  s.slots = s.channels;
  refit_slots(s, before);
}

void drop_spx(EncoderState& s) {
  FrameSyntax& f = s.frame;
  ToolCuts& cuts = s.step.cuts;
  const int before = fullbw_end_bin(f);
  const int begf = f.spxbegf;
  f.spxinu = false;
  f.spxattene = false;
  f.spxattencod.clear();
  if (!f.cplinu) {
    reach(s, f.spxbegbin);
    refit_slots(s, before);
    return;
  }
  // Coupling ended where the extension began; that end is now written.
  if (!f.ecplinu) {
    cuts.cplendf = begf < 6 ? begf - 2 : 2 * begf - 7;
  } else {
    // Enhanced coupling ends at subband ecplendf + 7 without the extension.
    const int end = begf < 6 ? begf + 5 : 2 * begf;
    if (end < 7) {
      drop_coupling(s);
      return;
    }
    cuts.cplendf = end - 7;
  }
  recut_tools(s);
}

// One notch narrower: the extension's top, else the coupling's, else the
// channels' bandwidth; false when nothing is left to narrow.
bool narrow(EncoderState& s) {
  FrameSyntax& f = s.frame;
  ToolCuts& cuts = s.step.cuts;
  if (f.spxinu) {
    if (cuts.spxendf > 0 && spx_end_subband(cuts.spxendf - 1) > f.spxbegsubbnd) {
      --cuts.spxendf;
      recut_tools(s);
    } else {
      drop_spx(s);
    }
    return true;
  }
  if (f.cplinu) {
    // At least one subband: cplendf + 2 >= cplbegf; enhanced, the end
    // subband (ecplendf + 7) above the begin subband.
    const int lowest = std::max(0, f.ecplinu ? f.ecplbegsubbnd + 1 - 7 : f.cplbegf - 2);
    if (f.cplendf > lowest) {
      cuts.cplendf = std::max(lowest, f.cplendf - kCouplingStep);
      recut_tools(s);
    } else {
      drop_coupling(s);
    }
    return true;
  }
  if (f.chbwcod == 0) return false;
  const int before = fullbw_end_bin(f);
  f.chbwcod = std::max(0, f.chbwcod - kBandwidthStep);
  refit_slots(s, before);
  return true;
}

bool any_run_split(const EncoderState& s) noexcept {
  for (int slot = 0; slot < s.slots; ++slot) {
    if (s.frame.chansyntax[u(slot)].run_count > 1) return true;
  }
  return false;
}

// Sets rung `rung` on top of the ones before it; false when the frame would
// come out as at the rung before, or nothing is left to take off.
bool take_rung(EncoderState& s, int rung) {
  FrameSyntax& f = s.frame;
  StepDown& step = s.step;
  switch (rung) {
    case kRungOptional: {
      step.no_delta = true;
      const bool prenoise = f.transproce;
      f.transproce = false;
      return prenoise;
    }
    case kRungOneRun:
      step.exponents = 1;
      return any_run_split(s);
    case kRungD25:
      step.exponents = 2;
      for (int slot = 0; slot < s.slots; ++slot) f.chansyntax[u(slot)].chahtinu = false;
      f.ahte = false;
      return true;
    case kRungD45:
      step.exponents = 3;
      return true;
    case kRungWideTools:
      if (!f.cplinu && !f.spxinu) return false;
      step.cuts.wide = true;
      recut_tools(s);
      return true;
    default:
      return narrow(s);
  }
}

// The energy of the frame's coefficients, as coded, in the bins its
// allocation gives a mantissa: each slot's bins with a pointer above 0.
double coded_energy(EncoderState& s) noexcept {
  double sum = 0.0;
  for (int slot = 0; slot < s.slots; ++slot) {
    const ChannelSyntax& ch = s.frame.chansyntax[u(slot)];
    for (int b = 0; b < s.blocks; ++b) {
      const std::vector<std::uint8_t>& baps = ch.runs[u(ch.block_run[u(b)])].baps;
      const std::span<const double, 256> x = s.coefficients_of(slot, b);
      const int end = std::min(ch.end_bin, static_cast<int>(baps.size()));
      for (int k = ch.start_bin; k < end; ++k) sum += baps[u(k)] > 0 ? x[u(k)] * x[u(k)] : 0.0;
    }
  }
  return sum;
}

}  // namespace

// kLeastOffset, or with a variable frame size the offset the frame asks
// for when that is lower (its quality, or the long-term target), which a
// frame taking the size it needs keeps.
int least_offset(const EncoderState& s, const RateMemory& start) noexcept {
  if (!s.config.vbr) return kLeastOffset;
  const VbrConfig& v = *s.config.vbr;
  double asked = kLeastOffset;
  if (!v.average) {
    asked = std::min(std::max(v.quality, 0.0), 1.0) * 1023.0;
  } else if (start.vbr_target_set) {
    asked = start.vbr_target;
  }
  return std::min(kLeastOffset, static_cast<int>(std::lround(asked)));
}

std::expected<std::uint32_t, FrameError> step_down(EncoderState& s, std::span<const std::uint8_t> aux,
                                                   const RateMemory& start, bool decided_fits, int stop_at,
                                                   LadderEnd& end) {
  // What the next frame starts from: as the frame's first coding left it.
  const RateMemory first = remember_rate(s);
  const int least = least_offset(s, start);
  // The frame as decided is rung 0; when no rung reaches the least offset,
  // the coding that codes the most energy is kept, the earliest of equals.
  end = LadderEnd{};
  int best = decided_fits ? 0 : -1;
  double best_energy = decided_fits ? coded_energy(s) : 0.0;
  std::expected<std::uint32_t, FrameError> words = std::unexpected(FrameError::kInvalidBitrate);
  bool fitted = false;
  bool reached = false;
  int last = 0;
  for (int rung = kRungOptional;; ++rung) {
    const bool changed = take_rung(s, rung);
    if (rung >= kRungNarrower && !changed) break;  // nothing left to take off
    if (!changed) continue;
    recall_rate(s, start);
    code_exponents(s);
    words = settle_rate(s, aux);
    fitted = words.has_value();
    if (!fitted && words.error() != FrameError::kInvalidBitrate) return words;
    s.step.rung = rung;
    last = rung;
    if (rung == stop_at) break;
    if (!fitted) continue;
    if (s.previous_offset >= least) {
      reached = true;
      break;
    }
    if (const double energy = coded_energy(s); best < 0 || energy > best_energy) {
      best = rung;
      best_energy = energy;
    }
  }
  if (stop_at < 0 && !reached) {
    if (best < 0) {
      // The smallest frame fits (the configuration check); aux bytes did not.
      return std::unexpected(aux.empty() ? FrameError::kInvalidBitrate : FrameError::kInvalidObjectAudio);
    }
    end.kept = best;
    end.coded_last = best == last && fitted;
    if (!end.coded_last) return std::uint32_t{0};  // the caller codes the frame again
  } else {
    end.kept = last;
    if (!fitted) return std::unexpected(aux.empty() ? FrameError::kInvalidBitrate : FrameError::kInvalidObjectAudio);
  }
  const BitAllocCodes codes = s.frame.bitalloc;
  const bool fgaincode = s.frame.fgaincode;
  recall_rate(s, first);
  s.frame.bitalloc = codes;
  s.frame.fgaincode = fgaincode;
  return words;
}

}  // namespace ac3::eac3::detail

// The frame decision of the E-AC-3 encoder and its step-down ladder. A
// frame whose coding as decided leaves a hole (a loud transform of some
// channel that would decode without audio, coding_holes.cpp), or whose
// side information (or the least mantissa bits of its hybrid transform
// slots) does not fit its size, is stepped: coded again with less side
// information, one rung at a time, cheapest to the ear first:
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
// rung is coded from the frame's start; which coding is kept is
// foundations/encoding/ladder_choice.hpp's rule, which both encoders share:
// by the number of holes, and where a rung would change a channel with
// audible input and no hole (and the LFE has none), by the perceptual score
// of the whole frame too (coding_score.cpp). A coding the ladder has
// already left is coded again from the frame's start (code_rung).
//
// A frame that does not fit as decided has as its reference the first rung
// that fits at the least offset, else the last rung; whether a rung fits,
// and at what offset, does not hang on its holes, so the reference is found
// by the offset search alone (RateDepth::kFit) and then coded in full. A
// reference without a hole is kept at once. One with a hole is foreseen: the
// frame is coded again from its start, down the ladder with every rung
// before the reference coded in full, and keeps the rung the ladder would
// have kept walking without foresight, the reference itself coded again
// only when it is kept. The frames that fit as decided walk the ladder from
// their coding as decided. The last
// rung is the configuration's smallest frame (smallest_frame.cpp), which
// the configuration check makes sure fits, so only aux bytes can make it
// fail: that is kInvalidObjectAudio.
//
// A stepped frame leaves the next one what its coding as decided left: the
// bandwidth memory keeps the code decided, the SNR offset, the carried code
// set and the variable-frame-size target are those of that coding. Frames
// after a stepped one therefore code as they would had it not been
// stepped; only the ring of recent sizes of a variable frame size with an
// average takes the stepped frame's size.
#include <algorithm>
#include <cmath>
#include <optional>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/tools.hpp"
#include "foundations/encoding/ladder_choice.hpp"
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

// The SNR offset from which a rung of a frame that does not fit as decided
// is its reference coding: csnroffst 8, the masking curve raised by at most
// 21 dB. Below it the mantissas of all but the loudest bins are zero, and
// the side information the next rung takes off buys them back.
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
      // The pre-noise locations are optional; the first frame's transproce
      // is not: it makes the decoder hold back from the start, as latency()
      // says.
      const bool had = f.transproce;
      const bool located = std::find(f.chintransproc.begin(), f.chintransproc.end(), true) != f.chintransproc.end();
      f.transproce = opens_prenoise(s);
      std::fill(f.chintransproc.begin(), f.chintransproc.end(), false);
      std::fill(f.transprocloc.begin(), f.transprocloc.end(), 0);
      return located || had != f.transproce;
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

// The frame coded as decided, then one rung after another, each from the
// frame's start and with the same rate memory.
class Ladder {
 public:
  Ladder(EncoderState& s, std::span<const std::uint8_t> aux) : s_(s), aux_(aux) {}

  std::expected<std::uint32_t, FrameError> code_as_decided() {
    s_.step = StepDown{};
    analyse_frame(s_, s_.input);
    decide_tools(s_);
    start_ = remember_rate(s_);
    code_exponents(s_);
    auto words = settle_rate(s_, aux_);
    first_ = remember_rate(s_);
    return words;
  }

  // Sets the next rung that changes the frame; false when none is left.
  bool advance() {
    s_.step.stepped = true;
    for (;;) {
      const int rung = ++taken_;
      const bool changed = take_rung(s_, rung);
      if (rung >= kRungNarrower && !changed) return false;
      if (changed) {
        set_ = rung;
        return true;
      }
    }
  }

  // The rung last set, not yet coded.
  int next() const noexcept { return set_; }

  // The rung last set, coded from the frame's start: in full, or only as
  // far as its fit and offset (RateDepth::kFit; a frame under the hybrid
  // transform, whose fit hangs on its holes, in full).
  std::expected<std::uint32_t, FrameError> code(RateDepth depth = RateDepth::kMended) {
    recall_rate(s_, start_);
    code_exponents(s_);
    s_.step.rung = coded_ = set_;
    if (depth == RateDepth::kFit && !s_.frame.ahte) return control_rate(s_, aux_, RateDepth::kFit);
    return settle_rate(s_, aux_);
  }

  // The first rung that fits and reaches the least offset, else the last
  // rung, found without coding the rungs in full (RateDepth::kFit): the
  // reference of a frame that does not fit as decided. Nothing when no
  // rung is left; else the rung's coding as far as it was taken, which
  // code() then takes in full.
  std::optional<std::expected<std::uint32_t, FrameError>> find_reference() {
    std::optional<std::expected<std::uint32_t, FrameError>> last;
    while (advance()) {
      last = code(RateDepth::kFit);
      if (!*last && last->error() != FrameError::kInvalidBitrate) return last;
      if (*last && reaches_least_offset()) {
        found_last_ = false;
        return last;
      }
    }
    found_last_ = true;
    return last;
  }

  // Whether the reference find_reference() found is the ladder's last rung.
  bool found_last() const noexcept { return found_last_; }

  // Rung `rung`, coded with every rung before it set but none of them
  // coded: each rung is coded from the frame's start and the same rate
  // memory, so a rung the ladder has left is coded again alone.
  std::expected<std::uint32_t, FrameError> code_at(int rung) {
    s_.step.stepped = true;
    while (taken_ < rung) take_rung(s_, ++taken_);
    recall_rate(s_, start_);
    code_exponents(s_);
    s_.step.rung = coded_ = set_ = rung;
    return settle_rate(s_, aux_);
  }

  // The rung last coded (0: the frame as decided).
  int rung() const noexcept { return coded_; }
  // Whether the state holds the coding of rung `rung`: the rung last coded,
  // with no rung set on top of it since.
  bool holds(int rung) const noexcept { return rung == coded_ && set_ == coded_; }
  bool reaches_least_offset() const noexcept { return s_.previous_offset >= least_offset(s_, start_); }

  // What a stepped frame leaves the next: the rate memory of its coding as
  // decided, with the code set of the coding kept (which the frame sends).
  void leave_decided_memory() noexcept {
    const BitAllocCodes codes = s_.frame.bitalloc;
    const bool fgaincode = s_.frame.fgaincode;
    recall_rate(s_, first_);
    s_.frame.bitalloc = codes;
    s_.frame.fgaincode = fgaincode;
  }

 private:
  EncoderState& s_;
  std::span<const std::uint8_t> aux_;
  RateMemory start_;
  RateMemory first_;
  int taken_ = 0;  // the rungs set so far
  int set_ = 0;    // the last rung that changed the frame
  int coded_ = 0;
  bool found_last_ = false;
};

// A coding that fails for another reason than its size ends the frame.
bool hard_failure(const std::expected<std::uint32_t, FrameError>& words) noexcept {
  return !words && words.error() != FrameError::kInvalidBitrate;
}

// The smallest frame fits (the configuration check): only aux bytes can
// keep the last rung from fitting.
FrameError no_fit(std::span<const std::uint8_t> aux) noexcept {
  return aux.empty() ? FrameError::kInvalidBitrate : FrameError::kInvalidObjectAudio;
}

// Whether the holes of the coding in the state are judged by ear
// (ac3::encoding::judged_by_ear), its dither flags as set. A hole under the
// hybrid transform is in a block without dither.
bool judged(EncoderState& s) {
  const auto samples = u(a52::kBlockSamples * s.blocks);
  return ac3::encoding::judged_by_ear(
      s.channels, s.blocks, [&](int ch) { return ch == s.lfe_slot; },
      [&](int ch, int b) { return holes_in_block(s, ch, b); },
      [&](int ch, int b) { return s.frame.dithflag[u(ch)][u(b)] != 0; },
      [&](int ch) { return ac3::encoding::audible(s.input[u(ch)].first(samples)); });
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

// A frame is stepped where its coding as decided leaves a hole: a loud
// transform that decodes without audio, which a listener hears as a
// dropout. The SNR offset is a poor test for it. A low offset says that the
// mantissas are coarse, not that a block went without them, and frames that
// carry audio in every block at a low offset lose more to the ladder than
// they gain: their exponent resolution, coupling and bandwidth go for a
// higher offset, and they measure a higher SNR but sound worse. So a frame
// without a hole is coded exactly as decided, and the least offset only
// picks the reference coding of a frame whose side information does not fit
// (foundations/encoding/ladder_choice.hpp).
std::expected<KeptCoding, FrameError> decide_coding(EncoderState& s, std::span<const std::uint8_t> aux,
                                                    const std::optional<ac3::encoding::ForeseenReference>& foreseen) {
  Ladder ladder(s, aux);
  ac3::encoding::LadderChoice choice;
  if (foreseen) choice.foresee(*foreseen);
  int holes = 0;
  // The dither flags the coding in the state would be sent with, its
  // `holes` counted: the judgement and the score read them, once a coding.
  bool dithered = false;
  const auto dither_as_sent = [&] {
    if (dithered) return;
    s.step.holes = holes;
    choose_dither_flags(s);
    dithered = true;
  };
  const auto by_ear = [&] {
    if (holes == 0) return false;
    dither_as_sent();
    return judged(s);
  };
  // The perceptual score of the coding in the state, its holes dithered as
  // the encoder would dither them.
  const auto score = [&] {
    dither_as_sent();
    return coding_score(s);
  };
  const auto decided = ladder.code_as_decided();
  if (hard_failure(decided)) return std::unexpected(decided.error());
  if (!decided && !foreseen) {
    // The reference found first and coded: kept at once without a hole,
    // else foreseen by a walk down the ladder from the frame's start.
    const auto found = ladder.find_reference();
    if (!found || !*found) {
      if (found && hard_failure(*found)) return std::unexpected(found->error());
      return std::unexpected(no_fit(aux));
    }
    const auto words = ladder.code();
    if (!words) return std::unexpected(words.error());
    holes = settled_holes(s);
    s.step.holes = holes;
    if (holes == 0) {
      ladder.leave_decided_memory();
      return KeptCoding{ladder.rung(), *words, true, std::nullopt};
    }
    ac3::encoding::ForeseenReference reference{ladder.rung(), holes, by_ear(), 0.0, ladder.found_last()};
    if (reference.judged) reference.score = score();
    return KeptCoding{ladder.rung(), 0, false, reference};
  }
  holes = decided ? settled_holes(s) : 0;
  dithered = false;
  if (choice.offer_decided(decided.has_value(), holes, by_ear, score)) {
    s.step.holes = holes;
    return KeptCoding{0, *decided, true, std::nullopt};
  }
  auto words = decided;
  bool chosen = false;
  while (!chosen) {
    if (!ladder.advance()) break;
    if (foreseen && ladder.next() == foreseen->rung) {
      // The foreseen reference, coded again only when it is kept; the
      // rungs after it are walked where the choice is not made.
      if (!choice.offer_foreseen()) continue;
      const int kept = *choice.chosen();
      if (kept != foreseen->rung) return KeptCoding{kept, 0, false, std::nullopt};
      words = ladder.code();
      holes = words ? settled_holes(s) : 0;
      break;
    }
    words = ladder.code();
    if (hard_failure(words)) return std::unexpected(words.error());
    holes = words ? settled_holes(s) : 0;
    dithered = false;
    chosen = choice.offer_rung(ladder.rung(), words.has_value(), words && ladder.reaches_least_offset(), holes,
                               by_ear, score);
  }
  const std::optional<int> kept = choice.finish(ladder.rung(), words.has_value(), by_ear, score);
  if (!kept) return std::unexpected(no_fit(aux));
  if (!ladder.holds(*kept) || !words) return KeptCoding{*kept, 0, false, std::nullopt};
  s.step.rung = *kept;
  s.step.holes = holes;
  ladder.leave_decided_memory();
  return KeptCoding{*kept, *words, true, std::nullopt};
}

std::expected<KeptCoding, FrameError> code_rung(EncoderState& s, std::span<const std::uint8_t> aux, int rung) {
  Ladder ladder(s, aux);
  auto words = ladder.code_as_decided();
  s.step.stepped = true;
  if (rung > 0) words = ladder.code_at(rung);
  if (!words) return std::unexpected(hard_failure(words) ? words.error() : no_fit(aux));
  s.step.rung = rung;
  s.step.holes = settled_holes(s);
  if (rung > 0) ladder.leave_decided_memory();
  return KeptCoding{rung, *words, true, std::nullopt};
}

}  // namespace ac3::eac3::detail

// The step-down ladder: other, lighter codings of a frame, cheapest in
// sound first, for frames whose coding as decided does not fit or leaves a
// hole (a transform of loud input that decodes without audio,
// foundations/encoding/holes.hpp).
//
// Each level of the ladder analyses the frame again, keeping what the
// levels before it gave up, and none uses delta bit allocation:
//
//   1. with coupling in use: coupling coordinates measured over the whole
//      frame and sent in block 0 only (a coupled channel never has a
//      transient in the frame, so little moves within it);
//   2. no exponent run coded finer than D25;
//   3. no exponent run coded finer than D45;
//   4. one exponent set per channel for the whole frame, sent in block 0
//      and reused by blocks 1 to 5 (the LFE's too);
//   5. with coupling in use: no coupling;
//   6. and on, when the encoder chooses the bandwidth: the bandwidth 4
//      codes (12 bins) narrower per level than the frame's choice, down to
//      chbwcod 0.
//
// Levels that change nothing for the frame (1 and 5 without coupling, the
// bandwidth levels with a configured chbwcod) are passed over.
//
// A frame's reference coding is the coding as decided when it fits, else
// the first level whose side information fits with room for the mantissas
// of combined SNR offset 1 (in the whole frame, and in blocks 0 and 1
// within the part crc1 covers), else the last level, which is the
// configuration's smallest frame and fits by the configuration check. A
// reference coding without a hole is kept as it is.
//
// The SNR offset a coding reaches would be a poor test for going further:
// a low offset does not mean that anything is missing. Frames that carry
// audio in every block would be coded again, trading exponent resolution,
// coupling and bandwidth for offset: the offset rises, but the frame sounds
// worse. What a listener hears as a dropout is a hole, so holes are the
// test. A frame whose reference coding leaves one is coded at the levels
// after it, each from the frame's pristine state and the rate control's
// state as the frame found it, until one has no hole; which coding it
// keeps is foundations/encoding/ladder_choice.hpp's rule, which both
// encoders share. Every level changes every channel, so where some
// channel with audible input has no hole (and the LFE has none), a level is
// kept only where it has fewer holes and the perceptual score of the whole
// frame (encoder_coding_score.cpp) rates it better than the reference with
// its holes dithered or left; otherwise by holes alone. No frame leaves
// more holes than its reference coding. The levels before a reference
// that is not the frame as decided never reached the least offset: they
// code no mantissa at all, so they never have fewer holes, and are not
// offered. Whichever it keeps, the rate control's state passes to the next
// frame as the reference coding left it, so the next frame codes as though
// this one had not been stepped. The bandwidth chosen for the next frame
// still follows the bandwidth rule from this frame's own choice, so it
// widens again as soon as the signal lets it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "ac3/encoder_stages.hpp"
#include "foundations/encoding/ladder_choice.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// Codes of bandwidth given up per bandwidth level.
constexpr int kBandwidthStep = 4;

// The combined SNR offset whose mantissas a level must leave room for to be
// the reference coding of a frame that does not fit as decided (the last
// level excepted): the lowest that codes any mantissa at all, so that a
// frame is not stepped down only to carry no audio.
constexpr int kMinimumOffset = 1;

// The steps before the bandwidth ones, in ladder order.
enum class Step { kCoordinatesOnce, kD25, kD45, kSingleRun, kNoCoupling };
constexpr std::array<Step, 5> kSteps = {Step::kCoordinatesOnce, Step::kD25, Step::kD45, Step::kSingleRun,
                                        Step::kNoCoupling};

bool needs_coupling(Step step) noexcept { return step == Step::kCoordinatesOnce || step == Step::kNoCoupling; }

void take(Step step, FrameRelief& relief) noexcept {
  switch (step) {
    case Step::kCoordinatesOnce: relief.coordinates_once = true; break;
    case Step::kD25: relief.finest = ExpStrategy::kD25; break;
    case Step::kD45: relief.finest = ExpStrategy::kD45; break;
    case Step::kSingleRun: relief.single_run = true; break;
    case Step::kNoCoupling: relief.no_coupling = true; break;
  }
}

// One level of the ladder: what is given up, and how many codes of
// bandwidth.
struct Level {
  FrameRelief relief;
  int bandwidth_cut = 0;
};

// Level `level` (1 and up) for a frame whose normal coding used coupling or
// not and chose `chbwcod` itself or had it configured; nothing past the
// last level.
std::optional<Level> ladder_level(int level, bool coupling, bool chosen_bandwidth, int chbwcod) noexcept {
  Level l;
  l.relief.no_delta = true;
  int left = level;
  for (Step step : kSteps) {
    if (needs_coupling(step) && !coupling) continue;
    take(step, l.relief);
    if (--left == 0) return l;
  }
  // The left-th bandwidth level; none once the previous one reached 0.
  const int cut = kBandwidthStep * left;
  if (!chosen_bandwidth || cut - kBandwidthStep >= chbwcod) return std::nullopt;
  l.bandwidth_cut = std::min(cut, chbwcod);
  return l;
}

// The transform coefficients of every slot but the coupling slot, as they
// were before coupling and rematrixing: the frame's blocks are transformed
// again from the sample history the frame found, which leaves the history
// as the first transform left it.
void keep_pristine_coefficients(Ac3EncoderState& s, Channels channels) {
  const FrameDecisions& f = s.frame;
  for (int slot = 0; slot < f.channels; ++slot) s.history[u(slot)] = s.history_before[u(slot)];
  transform_channels(s, channels);
  const auto values = u(f.channels * kBlocks * kBins);
  s.pristine.assign(s.coefficients.begin(), s.coefficients.begin() + static_cast<std::ptrdiff_t>(values));
}

// Analyses the frame again at one level of the ladder, from its pristine
// coefficients, its transient flags and its frame size as they stand; the
// frame as decided is level 0.
void analyse_at(Ac3EncoderState& s, const Level& level, int chbwcod) {
  FrameDecisions& f = s.frame;
  s.relief = level.relief;
  std::copy(s.pristine.begin(), s.pristine.end(), s.coefficients.begin());
  f.chbwcod = std::max(0, chbwcod - level.bandwidth_cut);
  f.endmant = 3 * f.chbwcod + 73;
  f.codes = first_code_set(s.config);
  decide_coupling(s);
  form_coupling_channel(s);
  rematrix(s);
  code_exponents(s);
  set_coupling_leaks(f, f.codes);
}

// Whether the holes of the coding in the state are judged by ear
// (encoding::judged_by_ear), read with the dither flags the coding would be
// sent with.
bool judged(Ac3EncoderState& s, Channels channels) {
  const FrameDecisions& f = s.frame;
  choose_dither_flags(s, channels);
  return encoding::judged_by_ear(
      f.channels, kBlocks, [&](int ch) { return f.is_lfe(ch); },
      [&](int ch, int b) { return block_holes(s, channels, ch, b); },
      [&](int ch, int b) { return f.dithflag[u(ch)][u(b)]; },
      [&](int ch) { return encoding::audible(channels[u(ch)].first(kFrameSamples)); });
}

}  // namespace

std::expected<void, FrameError> step_down(Ac3EncoderState& s, Channels channels, RateResult& result,
                                          bool decided_fits) {
  FrameDecisions& f = s.frame;
  const bool coupling = f.cpl.in_use;
  const bool chosen_bandwidth = s.config.chbwcod < 0;
  const int chbwcod = f.chbwcod;
  const auto level_exists = [&](int level) { return ladder_level(level, coupling, chosen_bandwidth, chbwcod).has_value(); };
  bool transformed = false;
  // Codes the frame at `level` (0: as decided) from the rate control's state
  // as it stands.
  const auto code_at = [&](int level, int min_offset) {
    if (!transformed) keep_pristine_coefficients(s, channels);
    transformed = true;
    analyse_at(s, level == 0 ? Level{} : *ladder_level(level, coupling, chosen_bandwidth, chbwcod), chbwcod);
    return control_rate(s, channels, result, min_offset).has_value();
  };
  // The perceptual score of the coding in the state, its holes dithered as
  // the encoder would dither them. The coding as decided is read before the
  // frame is transformed again (its coefficients are the coded ones); the
  // score's masking thresholds are found from the pristine input.
  const auto score = [&] {
    choose_dither_flags(s, channels);
    if (!transformed) keep_pristine_coefficients(s, channels);
    transformed = true;
    return coding_score(s);
  };
  // Whether the holes of the coding in the state are judged by ear; asked
  // only of a coding with a hole.
  const auto by_ear = [&] { return judged(s, channels); };
  encoding::LadderChoice choice;

  // The reference coding. A frame that does not fit as decided takes the
  // levels in turn, each from the state the one before it left, until one
  // leaves room for some mantissas too, the last one only for its side
  // information. A level that has no room for the least offset codes no
  // mantissa at all, so it never has fewer holes than the reference: it is
  // not offered.
  int reference = 0;
  int reference_min_offset = 0;
  bool chosen = false;
  if (decided_fits) {
    const int holes = settled_holes(s, channels);
    chosen = choice.offer_decided(true, holes, by_ear, score);
  } else {
    bool fitted = false;
    for (int level = 1; !fitted && level_exists(level); ++level) {
      reference = level;
      reference_min_offset = level_exists(level + 1) ? kMinimumOffset : 0;
      s.rate_before_reference = s.rate;
      fitted = code_at(level, reference_min_offset);
      if (!fitted) continue;
      const int holes = settled_holes(s, channels);
      chosen = choice.offer_rung(level, true, true, holes, by_ear, score);
    }
    if (!fitted) {
      s.relief = FrameRelief{};
      return std::unexpected(FrameError::kInvalidBitrate);
    }
  }
  s.rate_after_reference = s.rate;
  if (chosen && *choice.chosen() == reference) {
    s.relief = FrameRelief{};
    return {};
  }

  // Down the ladder from the reference coding, each level from the state
  // the frame found, until the choice is made.
  int last = reference;
  bool last_fits = true;
  for (int level = reference + 1; !chosen && level_exists(level); ++level) {
    s.rate = s.rate_at_start;
    last = level;
    last_fits = code_at(level, 0);
    const int holes = last_fits ? settled_holes(s, channels) : 0;
    chosen = choice.offer_rung(level, last_fits, true, holes, by_ear, score);
  }
  const int kept = *choice.finish(last, last_fits, by_ear, score);
  if (kept != last || !last_fits) {
    // The coding kept was coded before, from the same state: it fits again.
    const bool reference_kept = kept == reference;
    s.rate = reference_kept && !decided_fits ? s.rate_before_reference : s.rate_at_start;
    if (!code_at(kept, reference_kept ? reference_min_offset : 0)) {
      s.relief = FrameRelief{};
      return std::unexpected(FrameError::kInvalidBitrate);
    }
  }
  s.rate = s.rate_after_reference;
  s.relief = FrameRelief{};
  return {};
}

}  // namespace ac3::detail

// Frames whose side information does not fit, or fits with too little room
// left for the mantissas: the ladder of steps that makes such a frame
// lighter, cheapest in sound first.
//
// A frame is coded the normal way first; only when its rate control finds
// that the side information cannot fit the frame (even without delta bit
// allocation), that blocks 0 and 1 cannot end within the part of the frame
// crc1 covers, or that the SNR offset it reaches is below kLeastOffset, is
// it analysed again, one level further down at a time, each level keeping
// what the ones before it gave up, and none using delta bit allocation:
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
// bandwidth levels with a configured chbwcod) are passed over. The first
// level whose offset reaches kLeastOffset is kept. When none does, the
// frame takes whichever of its own coding (when that fitted) and the levels
// codes the most of its input's energy, the earliest of equals: a frame
// whose every coding leaves its mantissas empty stays as it was decided. The
// last level is the configuration's smallest frame, which the configuration
// check has found to hold its side information, so every frame of an
// accepted configuration codes. The bandwidth chosen for the next frame
// still follows the bandwidth rule from this frame's own choice, so it
// widens again as soon as the signal lets it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "ac3/encoder_stages.hpp"

namespace ac3::detail {
namespace {

constexpr std::size_t u(int i) noexcept { return static_cast<std::size_t>(i); }

// Codes of bandwidth given up per bandwidth level.
constexpr int kBandwidthStep = 4;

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
// coefficients, its transient flags and its frame size as they stand.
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

// The energy of the frame's input, before coupling and rematrixing, in the
// bins its allocation gives a mantissa: each channel's own bins with a
// pointer above 0, and a coupled channel's bins where the coupling
// channel's pointer is above 0.
double coded_energy(const Ac3EncoderState& s) noexcept {
  const FrameDecisions& f = s.frame;
  double sum = 0.0;
  const auto add = [&](const double* x, const std::vector<std::uint8_t>& baps, int start, int end) {
    for (int k = start; k < end; ++k) sum += baps[u(k)] > 0 ? x[k] * x[k] : 0.0;
  };
  for (int ch = 0; ch < f.channels; ++ch) {
    const bool coupled = ch < f.nfchans && f.cpl.in_use && f.cpl.chincpl[u(ch)];
    for (int b = 0; b < kBlocks; ++b) {
      const double* x = s.pristine.data() + (ch * kBlocks + b) * kBins;
      add(x, f.baps_at(ch, b), f.start[u(ch)], f.end[u(ch)]);
      if (coupled) add(x, f.baps_at(f.cpl_slot, b), f.cpl.strtmant, f.cpl.endmant);
    }
  }
  return sum;
}

}  // namespace

std::expected<void, FrameError> step_down(Ac3EncoderState& s, Channels channels, RateResult& result, bool decided_fits,
                                          const RateMemory& memory) {
  FrameDecisions& f = s.frame;
  const bool coupling = f.cpl.in_use;
  const bool chosen_bandwidth = s.config.chbwcod < 0;
  const int chbwcod = f.chbwcod;
  keep_pristine_coefficients(s, channels);
  // Every coding starts from the same carried rate-control state, so that
  // the one kept can be coded again alike.
  const auto code_at = [&](const Level& l) {
    analyse_at(s, l, chbwcod);
    s.previous_offset = memory.previous_offset;
    s.kept_codes = memory.kept_codes;
    return control_rate(s, result);
  };
  // The frame's own coding is level 0.
  int best = decided_fits ? 0 : -1;
  double best_energy = decided_fits ? coded_energy(s) : 0.0;
  int last = 0;  // the level coded last
  bool last_fits = decided_fits;
  std::optional<Level> next = ladder_level(1, coupling, chosen_bandwidth, chbwcod);
  for (int level = 1; next; ++level) {
    const Level l = *next;
    next = ladder_level(level + 1, coupling, chosen_bandwidth, chbwcod);
    last = level;
    last_fits = code_at(l).has_value();
    if (!last_fits) continue;
    if (result.offset >= kLeastOffset) {
      s.relief = FrameRelief{};
      return {};
    }
    const double energy = coded_energy(s);
    if (best < 0 || energy > best_energy) {
      best = level;
      best_energy = energy;
    }
  }
  std::expected<void, FrameError> fitted = std::unexpected(FrameError::kInvalidBitrate);
  if (best == last && last_fits) {
    fitted = {};
  } else if (best >= 0) {
    fitted = code_at(best == 0 ? Level{} : *ladder_level(best, coupling, chosen_bandwidth, chbwcod));
  }
  s.relief = FrameRelief{};
  return fitted;
}

}  // namespace ac3::detail

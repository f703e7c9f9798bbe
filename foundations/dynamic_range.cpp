#include <algorithm>
#include <cmath>

#include "foundations/peak_internal.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::meta {
namespace {

// How the mantissa fraction Y of a word is chosen from the scaled mantissa.
enum class Rounding { kNearest, kDown };

// A gain word 2^X (1 + Y/steps): X in the top bits (two's complement, x_min..x_max),
// Y in the low log2(steps) bits.
std::uint8_t encode_gain_word(double gain_db, int steps, int x_min, int x_max, Rounding rounding) noexcept {
  constexpr std::uint8_t kMin = 0x80;
  constexpr std::uint8_t kMax = 0x7F;
  if (std::isnan(gain_db)) return 0x00;  // no usable gain: leave the audio as it is
  const double a = std::pow(10.0, gain_db / 20.0);
  // Gains so far out that the linear value under- or overflows saturate too.
  if (a == 0.0) return kMin;
  if (std::isinf(a)) return kMax;
  int e = 0;
  const double m = std::frexp(a, &e);  // a = m 2^e, m in [0.5, 1)
  const double scaled = 2.0 * steps * m - steps;
  int y = rounding == Rounding::kNearest ? static_cast<int>(std::round(scaled))
                                         : static_cast<int>(std::floor(scaled + 1e-9));
  int x = e - 1;
  if (y == steps) {
    y = 0;
    x = e;
  }
  if (x < x_min) return kMin;
  if (x > x_max) return kMax;
  return static_cast<std::uint8_t>((x * steps + y) & 0xFF);
}

}  // namespace

std::uint8_t encode_dynrng(double gain_db) noexcept {
  return encode_gain_word(gain_db, 32, -4, 3, Rounding::kNearest);
}

std::uint8_t encode_compr(double gain_db) noexcept {
  return encode_gain_word(gain_db, 16, -8, 7, Rounding::kNearest);
}

std::uint8_t encode_compr_at_most(double gain_db) noexcept {
  return encode_gain_word(gain_db, 16, -8, 7, Rounding::kDown);
}

double to_db(double linear) noexcept {
  return linear > 1e-10 ? 20.0 * std::log10(linear) : -200.0;
}

double level_dbfs(std::span<const std::span<const float>> channels) noexcept {
  double total = 0.0;
  for (std::span<const float> channel : channels) {
    if (channel.empty()) continue;
    double sum = 0.0;
    for (float x : channel) sum += static_cast<double>(x) * static_cast<double>(x);
    total += sum / static_cast<double>(channel.size());
  }
  if (channels.empty() || total <= 1e-20) return -200.0;
  return 10.0 * std::log10(total);
}

double channel_peak_dbfs(std::span<const double> history, std::span<const float> samples) noexcept {
  return to_db(std::max(foundations_detail::magnitude_peak(history), foundations_detail::magnitude_peak(samples)));
}

// ---------------------------------------------------------------------------

struct RangeController::State {
  Profile profile;
  double attack = 1.0;
  double release = 1.0;
  double gain_db = 0.0;
};

RangeController::RangeController(const Profile& profile, SampleRate rate) : state_(std::make_unique<State>()) {
  // One 256-sample block in ms; an unknown rate (0 Hz) makes it infinite.
  const double block_ms = 256000.0 / static_cast<double>(sample_rate_hz(rate));
  state_->profile = profile;
  state_->attack = profile.attack_ms > 0.0 ? 1.0 - std::exp(-block_ms / profile.attack_ms) : 1.0;
  state_->release = profile.release_ms > 0.0 ? 1.0 - std::exp(-block_ms / profile.release_ms) : 1.0;
}

RangeController::RangeController(RangeController&& other) noexcept = default;
RangeController& RangeController::operator=(RangeController&& other) noexcept = default;
RangeController::~RangeController() = default;

std::uint8_t RangeController::next(double level, int dialnorm) noexcept {
  const Profile& p = state_->profile;
  // The block level referred to a dialogue level of -31 dBFS.
  const double l = static_cast<double>(dialnorm) + level - 31.0;
  double target = 0.0;
  if (l < p.null_low_db) {
    target = std::min((p.null_low_db - l) / p.boost_ratio, p.max_boost_db);
  } else if (l <= p.null_high_db) {
    target = 0.0;
  } else if (l <= p.early_cut_end_db) {
    target = -(l - p.null_high_db) / p.early_cut_ratio;
  } else {
    target = -(p.early_cut_end_db - p.null_high_db) / p.early_cut_ratio - (l - p.early_cut_end_db) / p.cut_ratio;
  }
  const double c = state_->gain_db > target ? state_->attack : state_->release;
  state_->gain_db = state_->gain_db + (target - state_->gain_db) * c;
  return encode_dynrng(state_->gain_db);
}

double RangeController::gain_db() const noexcept { return state_->gain_db; }

RangeController::Snapshot RangeController::snapshot() const noexcept { return {state_->gain_db}; }

void RangeController::restore(const Snapshot& snapshot) noexcept { state_->gain_db = snapshot.gain_db; }

// ---------------------------------------------------------------------------

struct HeavyCompressor::State {
  HeavyConfig config;
  double release_step_db = 0.0;
  double gain_db = 0.0;
  bool started = false;
};

HeavyCompressor::HeavyCompressor(const HeavyConfig& config, SampleRate rate) : state_(std::make_unique<State>()) {
  state_->config = config;
  // dB allowed per 1536-sample frame. An unknown rate (0 Hz) makes the step
  // infinite; with no release at all it would be inf * 0, so the gain then
  // simply never rises.
  const double step = 1536.0 / static_cast<double>(sample_rate_hz(rate)) * config.release_db_per_second;
  state_->release_step_db = std::isnan(step) ? 0.0 : step;
}

HeavyCompressor::HeavyCompressor(HeavyCompressor&& other) noexcept = default;
HeavyCompressor& HeavyCompressor::operator=(HeavyCompressor&& other) noexcept = default;
HeavyCompressor::~HeavyCompressor() = default;

std::uint8_t HeavyCompressor::next(double peak, int dialnorm) noexcept {
  const HeavyConfig& c = state_->config;
  // A decoder applies compr together with the dialogue normalisation (A/52
  // §7.7.2, as RF mode does), which brings dialogue from -dialnorm dBFS to
  // -31 dBFS, as the dynrng controller refers its levels. So the peak it
  // plays before compr is the measured one plus that gain, and dialogue
  // reaches the target at a boost of target + 31 dB, whatever the dialnorm.
  // A dialnorm outside 1..31 is played at unity, as a decoder does.
  const double normalisation = dialnorm >= 1 && dialnorm <= 31 ? static_cast<double>(dialnorm) - 31.0 : 0.0;
  const double target =
      std::min(c.peak_ceiling_dbfs - (peak + normalisation), c.dialogue_target_dbfs + 31.0);
  if (!state_->started) {
    state_->gain_db = target;
    state_->started = true;
  } else if (state_->gain_db >= target) {
    state_->gain_db = target;
  } else {
    state_->gain_db = std::min(state_->gain_db + state_->release_step_db, target);
  }
  return encode_compr_at_most(state_->gain_db);
}

double HeavyCompressor::gain_db() const noexcept { return state_->gain_db; }

HeavyCompressor::Snapshot HeavyCompressor::snapshot() const noexcept {
  return {state_->gain_db, state_->started};
}

void HeavyCompressor::restore(const Snapshot& snapshot) noexcept {
  state_->gain_db = snapshot.gain_db;
  state_->started = snapshot.started;
}

}  // namespace ac3::meta

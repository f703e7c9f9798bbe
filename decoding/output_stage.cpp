// The output stage: dialogue normalisation, downmix, LFE mix and RF peak
// protection over one frame of decoded PCM.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "decoding/output_taps.hpp"
#include "foundations/bed_fold_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/output.hpp"

namespace ac3 {

namespace {

// kShiftHistory is twice kShiftDelay; the filter loop reads the history back as far as the largest
// even tap index below kShiftTaps, so that index must not exceed 126.
constexpr int kShiftTaps = decoding::kPhaseShiftTapCount;
constexpr int kShiftDelay = 63;
constexpr int kShiftHistory = 126;
constexpr double kSemitoneUp = 1.0594630943592953;  // 2^(1/12), about +0.5 dB

// A 1+1 programme is never mixed, whatever the output mode.
bool downmixing(const OutputConfig& config, Acmod acmod) noexcept {
  return config.mode != OutputMode::kAsCoded && acmod != Acmod::kDualMono;
}

// Any compression mode other than custom turns dialogue normalisation on even when apply_dialnorm
// is off.
bool normalising(const OutputConfig& config) noexcept {
  return config.apply_dialnorm || config.compression != CompressionMode::kCustom;
}

// Adds coefficient * x to the work buffer over the shorter of the two.
void accumulate(std::vector<float>& work, std::span<const float> x, double coefficient, std::size_t n) {
  // A zero coefficient costs nothing; only min(n, x.size()) samples are added, so a short channel
  // adds just what it has, but work must already hold at least n samples.
  if (coefficient == 0.0) return;
  const std::size_t m = std::min(n, x.size());
  float* w = work.data();
  for (std::size_t i = 0; i < m; ++i) w[i] += static_cast<float>(static_cast<double>(x[i]) * coefficient);
}

// Scales every sample of a channel by a dialogue-normalisation gain; a gain
// of exactly 1 leaves the channel untouched.
void normalise(std::span<float> channel, double gain) {
  if (gain == 1.0) return;
  for (float& sample : channel) sample = static_cast<float>(static_cast<double>(sample) * gain);
}

// Brings a buffer to exactly `size` samples: new samples zero, extra ones dropped.
void fit(std::vector<float>& buffer, std::size_t size) { buffer.resize(size, 0.0f); }

// Surround channels of the acmod, in acmod order; -1 where there is none.
std::array<int, 2> surround_channels(Acmod acmod) noexcept {
  const a52::ChannelPositions p = a52::channel_positions(acmod);
  return p.s >= 0 ? std::array<int, 2>{p.s, -1} : std::array<int, 2>{p.ls, p.rs};
}

}  // namespace

int output_channel_count(const OutputConfig& config, Acmod acmod, bool lfe) noexcept {
  // A downmix leaves one or two outputs whatever the LFE; as coded, for example, 3/2 with LFE
  // leaves six.
  if (downmixing(config, acmod)) return config.mode == OutputMode::kMono ? 1 : 2;
  return fullbw_channel_count(acmod) + (lfe ? 1 : 0);
}

int OutputStage::latency_samples() const noexcept {
  // Only LtRt with the phase shift delays its direct paths, by kShiftDelay samples.
  return config_.mode == OutputMode::kLtRt && config_.phase_shift ? kShiftDelay : 0;
}

double OutputStage::rf_protection_db() const noexcept { return meta::to_db(rf_gain_); }

// Emptied buffers are refitted with zeros by the next phase-shifted downmix, so the stream
// restarts from silence, and the RF gain returns to unity.
void OutputStage::reset() noexcept {
  shift_history_.clear();
  shift_delay_[0].clear();
  shift_delay_[1].clear();
  shift_scratch_.clear();
  rf_gain_ = 1.0;
}

// Expects work_left_ and work_right_ already zeroed to len by apply; the LFE is never a direct
// input because direct stops at five channels.
void OutputStage::downmix_ltrt(std::span<const std::span<float>> x, Acmod acmod, const MixLevels& levels,
                               std::size_t len) {
  const int count = static_cast<int>(x.size());
  const int nf = fullbw_channel_count(acmod);
  const int direct = std::min({nf, count, 5});
  const auto m = meta::ltrt_downmix(acmod, levels.ltrt_centre, levels.ltrt_surround);
  for (int j = 0; j < direct; ++j) accumulate(work_left_, x[j], m[0][j], len);
  for (int j = 0; j < direct; ++j) accumulate(work_right_, x[j], m[1][j], len);
  // The surround channels are summed apart, through the matrix's third row, so they can be
  // phase-shifted before reaching left and right.
  work_surround_.assign(len, 0.0f);
  for (int k : surround_channels(acmod)) {
    if (k >= 0 && k < count) accumulate(work_surround_, x[k], m[2][k], len);
  }

  if (!config_.phase_shift) {
    for (std::size_t i = 0; i < len; ++i) {
      work_left_[i] -= work_surround_[i];
      work_right_[i] += work_surround_[i];
    }
    return;
  }

  // Resizing keeps existing state and zero-fills only on first use or after reset.
  fit(shift_history_, kShiftHistory);
  fit(shift_delay_[0], kShiftDelay);
  fit(shift_delay_[1], kShiftDelay);
  // Delay each direct path by 63 samples: output = first n of (line + work),
  // line = last 63 of the same concatenation.
  std::vector<float>* works[2] = {&work_left_, &work_right_};
  for (int side = 0; side < 2; ++side) {
    std::vector<float>& work = *works[side];
    std::vector<float>& line = shift_delay_[side];
    shift_scratch_.resize(kShiftDelay);
    // With len 256, scratch[i] is work[193 + i], the frame's last 63 samples; with len 10, the
    // first 53 come from line[10 + i] and the rest from work[i - 53].
    for (int i = 0; i < kShiftDelay; ++i) {
      const std::size_t from = len + static_cast<std::size_t>(i);  // index in the concatenation
      shift_scratch_[i] = from < kShiftDelay ? line[from] : work[from - kShiftDelay];
    }
    // copy_backward because the ranges overlap while moving right by 63; when len is under 63 the
    // whole output comes from the delay line.
    if (len >= static_cast<std::size_t>(kShiftDelay)) {
      std::copy_backward(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(len - kShiftDelay),
                         work.begin() + static_cast<std::ptrdiff_t>(len));
      std::copy(line.begin(), line.end(), work.begin());
    } else {
      std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(len), work.begin());
    }
    // The swap makes the scratch the new line and reuses the old line as next scratch without
    // allocating.
    line.swap(shift_scratch_);
  }

  const auto& h = decoding::kPhaseShiftTaps;
  const float* s = work_surround_.data();
  const float* hist = shift_history_.data();
  for (std::size_t i = 0; i < len; ++i) {
    double y = 0.0;
    const std::ptrdiff_t ii = static_cast<std::ptrdiff_t>(i);
    // Only even-indexed taps are summed.
    for (int m2 = 0; m2 < kShiftTaps; m2 += 2) {
      const std::ptrdiff_t k = ii - m2;
      // A negative k reads before the frame: k = -1 is hist[125], the last sample of the previous
      // surround sum.
      const float sample = k >= 0 ? s[k] : hist[kShiftHistory + k];
      y += h[m2] * sample;
    }
    // The filtered surround goes out of phase into left and in phase into right, as in the
    // unshifted branch.
    work_left_[i] = work_left_[i] - static_cast<float>(y);
    work_right_[i] = static_cast<float>(y) + work_right_[i];
  }
  // The history becomes the last 126 samples of (history, surround sum).
  if (len >= static_cast<std::size_t>(kShiftHistory)) {
    std::copy(work_surround_.end() - kShiftHistory, work_surround_.end(), shift_history_.begin());
  } else {
    // For short frames the history slides left by len and the whole surround sum is appended at
    // its end.
    std::copy(shift_history_.begin() + static_cast<std::ptrdiff_t>(len), shift_history_.end(),
              shift_history_.begin());
    std::copy(work_surround_.begin(), work_surround_.end(),
              shift_history_.end() - static_cast<std::ptrdiff_t>(len));
  }
}

void OutputStage::apply(std::span<const std::span<float>> x, Acmod acmod, bool lfe, const MixLevels& levels,
                        int dialnorm, std::optional<std::int32_t> dialnorm2) {
  const bool d = downmixing(config_, acmod);
  const bool g = normalising(config_);
  if (!d && !g) return;
  // n comes from channel 0; other channels may be shorter, which accumulate tolerates.
  if (x.empty() || x[0].empty()) return;
  const std::size_t n = x[0].size();
  const int count = static_cast<int>(x.size());
  const int nf = fullbw_channel_count(acmod);
  // An LFE is taken only when there are more spans than full-bandwidth channels; it then sits at
  // index nf.
  const bool has_lfe = lfe && count > nf;

  if (g) {
    // Each programme to its own dialogue level: the second channel of 1+1 is
    // a programme of its own. A 1+1 frame is never mixed, so no channel of
    // one programme reaches the other's before its own gain.
    const double gain = meta::dialnorm_gain(dialnorm);
    const double second = acmod == Acmod::kDualMono && dialnorm2 ? meta::dialnorm_gain(*dialnorm2) : gain;
    // Only channel 1 can take the second gain, and it differs from the first only for 1+1 with a
    // dialnorm2.
    for (std::size_t c = 0; c < x.size(); ++c) normalise(x[c], c == 1 ? second : gain);
  }
  if (!d) return;

  const bool mono = config_.mode == OutputMode::kMono;
  double lfe_gain = 0.0;
  // The LFE joins the mix only when configured, present in the frame, and given a level.
  if (config_.mix_lfe && has_lfe && levels.lfe_level_db) lfe_gain = meta::lfe_mix_gain(*levels.lfe_level_db);

  work_left_.assign(n, 0.0f);
  if (!mono) work_right_.assign(n, 0.0f);

  const int direct = std::min({nf, count, 5});
  if (mono) {
    const auto m = meta::mono_downmix(acmod, levels.loro_centre, levels.loro_surround);
    for (int j = 0; j < direct; ++j) accumulate(work_left_, x[j], m[j], n);
  } else if (config_.mode == OutputMode::kLoRo) {
    const auto m = meta::stereo_downmix(acmod, levels.loro_centre, levels.loro_surround);
    for (int j = 0; j < direct; ++j) accumulate(work_left_, x[j], m[0][j], n);
    for (int j = 0; j < direct; ++j) accumulate(work_right_, x[j], m[1][j], n);
  } else {
    downmix_ltrt(x, acmod, levels, n);
  }

  // The LFE is added after the matrix, so it is never part of the surround sum.
  if (lfe_gain != 0.0) {
    accumulate(work_left_, x[nf], lfe_gain, n);
    if (!mono) accumulate(work_right_, x[nf], lfe_gain, n);
  }

  if (config_.compression == CompressionMode::kRf) {
    const double c = config_.peak_ceiling;
    const double g0 = rf_gain_;
    // The RF gain may rise at most by a semitone ratio per frame, never above unity.
    const double up = kSemitoneUp * g0;
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(work_left_[i]));
    if (!mono) {
      for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(work_right_[i]));
    }
    const double p = peak;
    double target = std::min(1.0, up);
    // Example: previous gain 1, ceiling 1, peak 2: target = min(1, 1.059) = 1, then min(1, 1/2) =
    // 0.5; the p > 0 check keeps the division off a zero peak.
    if (p > c && p > 0.0) target = std::min(target, c / p);
    const auto ramp = [&](std::vector<float>& work) {
      for (std::size_t i = 0; i < n; ++i) {
        // The gain ramps linearly from last frame's gain at the first sample to the target at the
        // last, so it never jumps at a frame boundary; a one-sample frame takes the target
        // outright.
        const double gain = n == 1 ? target
                                   : g0 + (target - g0) * static_cast<double>(i) / static_cast<double>(n - 1);
        // The product is rounded to float first, so the clamp acts on the value that would be
        // stored.
        const double v = static_cast<double>(static_cast<float>(static_cast<double>(work[i]) * gain));
        // Clamping catches early samples of the ramp whose gain is still above what the ceiling
        // needs.
        work[i] = static_cast<float>(std::clamp(v, -c, c));
      }
    };
    ramp(work_left_);
    if (!mono) ramp(work_right_);
    // The next frame's ramp starts from this gain.
    rf_gain_ = target;
  }

  // Only the first one or two channels are overwritten here; the vector overload trims the rest.
  std::copy(work_left_.begin(), work_left_.end(), x[0].begin());
  if (!mono && count > 1) {
    const std::size_t m = std::min(n, x[1].size());
    std::copy(work_right_.begin(), work_right_.begin() + static_cast<std::ptrdiff_t>(m), x[1].begin());
  }
}

void OutputStage::apply(std::vector<std::vector<float>>& channels, Acmod acmod, bool lfe, const MixLevels& levels,
                        int dialnorm, std::optional<std::int32_t> dialnorm2) {
  if (channels.empty()) return;
  const std::size_t wanted = static_cast<std::size_t>(output_channel_count(config_, acmod, lfe));
  // A downmix of fewer channels than it produces (a lone centre to two
  // outputs) writes into extra channels of the frame's length.
  if (downmixing(config_, acmod) && channels.size() < wanted) {
    // Added channels take channel 0's length so the right output has room for the whole frame.
    channels.resize(wanted, std::vector<float>(channels[0].size(), 0.0f));
  }
  if (downmixing(config_, acmod) && config_.mode != OutputMode::kMono && channels.size() > 1 &&
      channels[1].size() < channels[0].size()) {
    channels[1].resize(channels[0].size(), 0.0f);
  }
  // Spans are rebuilt every call because the resizes above can move the vectors' storage.
  vector_spans_.clear();
  for (auto& channel : channels) vector_spans_.emplace_back(channel);
  apply(std::span<const std::span<float>>(vector_spans_), acmod, lfe, levels, dialnorm, dialnorm2);
  // Drops surround and LFE channels left behind by a downmix.
  channels.resize(wanted);
}

void OutputStage::apply(std::span<const std::span<float>> channels, const eac3::chanmap::Layout& layout, Acmod acmod,
                        bool lfe, const MixLevels& levels, int dialnorm, std::optional<std::int32_t> dialnorm2) {
  if (channels.empty() || channels[0].empty()) return;
  const std::size_t len = channels[0].size();
  // Without a downmix or any located slot, the channels are treated as coded for acmod.
  if (!downmixing(config_, acmod) || layout.count < 1) {
    apply(channels, acmod, lfe, levels, dialnorm, dialnorm2);
    return;
  }

  using foundations_detail::kBedL;
  std::array<bool, foundations_detail::kBedChannels> present{};
  for (auto& buffer : fold_buffers_) buffer.assign(len, 0.0f);
  // At most 24 slots are located, and never more than there are spans.
  const std::size_t located =
      std::min(channels.size(), static_cast<std::size_t>(std::clamp(layout.count, 0, 24)));
  for (std::size_t i = 0; i < located; ++i) {
    for (const foundations_detail::BedShare& share : foundations_detail::bed_fold(layout.slots[i])) {
      if (share.bed < 0) continue;
      // A bed counts as present once any slot gives it a share, and its buffer then holds the
      // weighted sum of every such slot.
      present[static_cast<std::size_t>(share.bed)] = true;
      accumulate(fold_buffers_[static_cast<std::size_t>(share.bed)], channels[i], share.weight, len);
    }
  }

  const foundations_detail::BedShape shape = foundations_detail::bed_shape(present);
  const Acmod bed_acmod = shape.acmod;
  fold_spans_.clear();
  // The bed's full-bandwidth channels in acmod order, then its LFE.
  std::array<std::size_t, foundations_detail::kBedLfe> order{};
  std::size_t placed = 0;
  // order maps each acmod position to its bed index; beds without a position are left out, and the
  // loop stops before the LFE bed, which is appended separately.
  for (std::size_t b = 0; b < order.size(); ++b) {
    const int at = shape.position[b];
    if (at < 0) continue;
    order[static_cast<std::size_t>(at)] = b;
    ++placed;
  }
  for (std::size_t p = 0; p < placed; ++p) fold_spans_.emplace_back(fold_buffers_[order[p]]);
  const bool bed_lfe = present[foundations_detail::kBedLfe];
  if (bed_lfe) fold_spans_.emplace_back(fold_buffers_[foundations_detail::kBedLfe]);

  const std::size_t outputs = static_cast<std::size_t>(output_channel_count(config_, bed_acmod, bed_lfe));
  // A lone centre downmixed to two outputs needs a second buffer to receive
  // the right-hand output; the unused L buffer of that bed serves.
  if (fold_spans_.size() < outputs) fold_spans_.emplace_back(fold_buffers_[kBedL]);

  apply(std::span<const std::span<float>>(fold_spans_), bed_acmod, bed_lfe, levels, dialnorm);

  // The first outputs bed results are copied back over the caller's first channels, each cut to
  // the shorter length; the caller's other channels keep their content.
  const std::size_t k = std::min({outputs, channels.size(), fold_spans_.size()});
  for (std::size_t c = 0; c < k; ++c) {
    const std::size_t m = std::min(len, channels[c].size());
    std::copy(fold_spans_[c].begin(), fold_spans_[c].begin() + static_cast<std::ptrdiff_t>(m), channels[c].begin());
  }
}

}  // namespace ac3

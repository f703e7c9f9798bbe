// The perceptual score of one coding of a frame, by which the step-down
// ladders of both encoders judge a rung that changes channels without a
// hole against the frame as decided (ladder_choice.hpp).
//
// Counting holes says where a listener hears a dropout, but a rung that
// fills one channel's hole by coarser exponents, no coupling or less
// bandwidth for every channel costs the others something a hole count
// cannot see. So each coding is scored as a listener would weigh it: per
// channel and block, the noise the decoder's rebuilt spectrum leaves per
// band against the masking threshold of the input (the perceptual model's,
// from the input's own coefficients, the same for every coding of the
// frame), summed as the width-weighted log2 (1 + noise-to-mask) over all
// bands, blocks and channels. Lower is better.
//
// The noise of a bin depends on how the decoder rebuilds it. A bin with a
// mantissa follows the input's waveform: its noise is the difference. A bin
// the decoder leaves empty (no mantissa and no dither, above the channel's
// bandwidth, a transform that decodes nothing) loses the whole input
// there. A bin the decoder fills by level only (dither in a zero-pointer
// bin, a coupled channel rebuilt from the coupling channel and its
// coordinates, an extension) does not follow the waveform, and a listener
// hears the level of such a band, not its waveform: those bins of a band
// count as noise the difference of their amplitudes, (sqrt(rebuilt energy)
// - sqrt(input energy))^2, which is nothing where the level is right, the
// input where nothing is rebuilt and the rebuilt energy where the input is
// silent.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/quality.hpp"

namespace ac3::encoding {

// The bins a full-bandwidth channel can code (the highest end bin,
// chbwcod 60's), over which the score counts it: bins above its bandwidth
// are lost to it.
inline constexpr int kCodedBins = 253;

// The perceptual model's configuration by which both encoders judge
// codings: the score's thresholds, and the AC-3 code-set search by masking.
inline constexpr quality::PerceptualConfig kPerceptualConfig{96.0, true, 60.0};

// How a decoder rebuilds one bin.
enum class Rebuilt : std::uint8_t {
  kWave,   // a decoded value that follows the input (0 for nothing)
  kLevel,  // energy without the input's waveform
};

// One channel's block as a decoder rebuilds it, per bin: the decoded value
// of a kWave bin, the energy of a kLevel bin.
struct RebuiltBlock {
  std::array<double, 256> value{};
  std::array<Rebuilt, 256> how{};

  // Bins 0..count-1 decode as nothing.
  void clear(int count) noexcept;
  void set_wave(int bin, double v) noexcept {
    value[static_cast<std::size_t>(bin)] = v;
    how[static_cast<std::size_t>(bin)] = Rebuilt::kWave;
  }
  void set_level(int bin, double energy) noexcept {
    value[static_cast<std::size_t>(bin)] = energy;
    how[static_cast<std::size_t>(bin)] = Rebuilt::kLevel;
  }
  // The energy bin `bin` decodes with.
  [[nodiscard]] double energy(int bin) const noexcept {
    const double v = value[static_cast<std::size_t>(bin)];
    return how[static_cast<std::size_t>(bin)] == Rebuilt::kWave ? v * v : v;
  }
};

// Bins first..last-1 of one slot's block as a decoder rebuilds them from
// their 25-bit fixed-point values, decoded exponents and pointers (each
// indexed by bin): a mantissa's value, the dither's energy where `dither`
// is set and the pointer is 0, else nothing.
void rebuild_bins(std::span<const std::int32_t> fixed, std::span<const std::uint8_t> exponents,
                  std::span<const std::uint8_t> baps, bool dither, int first, int last, RebuiltBlock& out) noexcept;

// Bins first..last (inclusive) of a 2/0 channel in a rematrixed band, from
// its own slot as rebuilt (`out`) and the other slot's: left is the sum of
// the two slots, right their difference; where a slot is rebuilt by level,
// so is the channel.
void rebuild_rematrixed(RebuiltBlock& out, const RebuiltBlock& other, bool left, int first, int last) noexcept;

// The masking threshold per band of one block of `input` (bins
// 0..count-1, at most kCodedBins), from `model`'s channel `channel`.
void masking_threshold(quality::PerceptualModel& model, int channel, std::span<const double> input, int count,
                       std::span<double, 50> threshold) noexcept;

// The masking thresholds per channel and block of a frame's input, against
// which every coding of the frame is scored: they depend on the input
// alone, so they are found once a frame, when its first score asks for
// them. The model starts each frame without history, so that a frame's
// verdict does not depend on which earlier frames were stepped; it is made
// at construction, so that finding them allocates nothing.
class FrameMasking {
 public:
  static constexpr int kMaxChannels = 6;  // five full-bandwidth channels and the LFE
  static constexpr int kMaxBlocks = 6;

  // For frames of at most `channels` channels (full-bandwidth and LFE).
  FrameMasking(SampleRate rate, int channels) : model_(rate, channels, kPerceptualConfig) {}

  // A new frame: the thresholds are found again when next asked for.
  void forget() noexcept { found_ = false; }

  // Finds the thresholds of channels 0..channels-1 in blocks 0..blocks-1,
  // unless found since the frame began: block by block, each channel's
  // from the coefficients `input(ch, b)` returns, over its bins
  // 0..count(ch)-1.
  template <class Input, class Count>
  void find(int channels, int blocks, Input&& input, Count&& count) {
    if (found_) return;
    model_.reset();
    for (int b = 0; b < blocks; ++b) {
      for (int ch = 0; ch < channels; ++ch) {
        masking_threshold(model_, ch, input(ch, b), count(ch), at(ch, b));
      }
    }
    found_ = true;
  }

  // Channel `ch`'s thresholds in block `b`, as last found.
  [[nodiscard]] std::span<const double, 50> threshold(int ch, int b) const noexcept {
    return thresholds_[static_cast<std::size_t>(ch)][static_cast<std::size_t>(b)];
  }

 private:
  std::array<double, 50>& at(int ch, int b) noexcept {
    return thresholds_[static_cast<std::size_t>(ch)][static_cast<std::size_t>(b)];
  }

  quality::PerceptualModel model_;
  std::array<std::array<std::array<double, 50>, kMaxBlocks>, kMaxChannels> thresholds_{};
  bool found_ = false;
};

// The score of one channel's block rebuilt as `rebuilt` from `input`, over
// bins 0..count-1 (at most kCodedBins): the width-weighted log2 (1 +
// noise-to-mask) summed over the bands (quality::NoiseToMask::weighted_log2_sum).
[[nodiscard]] double block_score(std::span<const double> input, const RebuiltBlock& rebuilt, int count,
                                 std::span<const double, 50> threshold) noexcept;

}  // namespace ac3::encoding

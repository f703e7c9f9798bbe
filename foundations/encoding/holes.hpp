// Holes: transforms of loud input that would decode without audio. Both
// encoders use this one rule to decide whether a coding may stand (a frame
// whose coding leaves a hole goes down its step-down ladder), to compare
// the codings the ladder tries, and to dither what no coding can carry.
//
// A block's coefficients come from one long transform, or from the two short
// transforms of a switched block interleaved: the first short transform in
// the even bins, reading the 256 samples before the block, the second in the
// odd bins, reading the block's own 256. A long transform reads both, so its
// input is loud when either half is: a click late in block b is in block b's
// transform and in the first half of block b + 1's.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ac3::encoding {

// The mean square, against full scale, from which input is loud enough that
// it must not decode as silence: -50 dBFS.
inline constexpr double kAudiblePower = 1e-5;

// Whether the mean square of `samples` reaches kAudiblePower (false when
// empty).
[[nodiscard]] bool audible(std::span<const float> samples) noexcept;
[[nodiscard]] bool audible(std::span<const double> samples) noexcept;

// Which halves of a block's transform input are loud: the 256 samples before
// the block and its own 256.
struct BlockLoudness {
  bool before = false;
  bool own = false;

  [[nodiscard]] constexpr bool any() const noexcept { return before || own; }
};

// The loudness of block `block` of a channel whose frame PCM is `pcm` (block
// b at 256 b) and whose last 256 samples before the frame are `history`.
[[nodiscard]] BlockLoudness block_loudness(std::span<const double> history, std::span<const float> pcm,
                                           int block) noexcept;

// The loudness of block `block` of a band-limited channel (the LFE): each
// half's mean square scaled by the share of the transform's energy that lies
// in the bins below `end_bin` of its `coefficients` (all the block's bins),
// so that content the channel cannot code never makes it loud.
[[nodiscard]] BlockLoudness band_loudness(std::span<const double> history, std::span<const float> pcm, int block,
                                          std::span<const double> coefficients, int end_bin) noexcept;

// The bins one slot codes in one block, each array indexed by bin: the
// transform coefficients (in units of full scale), their 25-bit fixed-point
// values, the decoded exponents and the pointers; bins start..end-1.
struct CodedBins {
  std::span<const double> coefficients;
  std::span<const std::int32_t> fixed;
  std::span<const std::uint8_t> exponents;
  std::span<const std::uint8_t> baps;
  int start = 0;
  int end = 0;
};

// The bins of a block that one transform fills.
enum class Bins : std::uint8_t { kAll, kEven, kOdd };

// Whether any of the bins of `c` in `which` decodes to a nonzero value: it
// has a pointer above 0 and its mantissa, quantised as the writer quantises
// it, is not the zero level.
[[nodiscard]] bool carries_audio(const CodedBins& c, Bins which = Bins::kAll) noexcept;

// Whether any of the bins of `c` in `which` holds energy.
[[nodiscard]] bool holds_energy(const CodedBins& c, Bins which = Bins::kAll) noexcept;

// Whether a channel's block, coded from `own` and, when the channel is
// coupled, from `coupling` (else null), leaves loud input without audio: a
// transform whose input is loud, whose bins hold energy, and none of whose
// bins (its own, and the coupling channel's) carries audio. A switched
// block is judged per short transform. Dither does not count: this is what
// the mantissas carry.
[[nodiscard]] bool leaves_hole(const CodedBins& own, const CodedBins* coupling, bool switched,
                               BlockLoudness loud) noexcept;

// Dither fills a hole only up to this many times the energy the block's
// input held in the bins it fills (10 dB): noise far above the input, as
// under exponents reused from a much louder block, is worse than the hole.
inline constexpr double kHoleDitherCeiling = 10.0;

// Whether a hole may be dithered, from the dither energy the decoders would
// put into its zero-pointer bins and the energy the input held there.
[[nodiscard]] constexpr bool may_dither_hole(double signal, double dither) noexcept {
  return dither > 0.0 && dither <= kHoleDitherCeiling * signal;
}

}  // namespace ac3::encoding

// Holes: transforms of loud input that would decode without audio. Both
// encoders use this one rule to decide whether a coding may stand (a frame
// whose coding leaves a hole goes down its step-down ladder), to compare
// the codings the ladder tries, and to dither what no coding can carry.
//
// A block's coefficients come from one long transform, or from the two short
// transforms of a switched block interleaved: the first short transform in
// the even bins, reading the 256 samples before the block, the second in the
// odd bins, reading the block's own 256. Each transform is loud by the
// energy its windowed input puts into the bins its channel codes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/coupling.hpp"

namespace ac3::encoding {

// The mean square, against full scale, from which input is loud enough that
// it must not decode as silence: -50 dBFS.
inline constexpr double kAudiblePower = 1e-5;

// Whether the mean square of `samples` reaches kAudiblePower (false when
// empty).
[[nodiscard]] bool audible(std::span<const float> samples) noexcept;

// The same threshold as the energy a transform's coefficients (in units of
// full scale) hold: the forward transforms scale a long transform by 1/256
// and each short one by 1/128, so steady input of mean square P puts P / 2
// into the 256 bins of a long transform and into the 128 of each short one.
// A transform is judged by what its windowed input puts into its bins, so
// that input the window hardly sees (an impulse at its first sample, which
// the neighbouring transform rebuilds alone) never makes it loud.
inline constexpr double kAudibleEnergy = kAudiblePower / 2.0;

// The bins of a block that one transform fills.
enum class Bins : std::uint8_t { kAll, kEven, kOdd };

// Which transforms of a block carry loud input. A long block is one
// transform: both flags are set or neither. A switched block's first short
// transform (the even bins, reading the half before the block) is `before`,
// its second (the odd bins, the block's own half) is `own`. `energy` holds
// what the input puts into the even bins and into the odd ones.
struct BlockLoudness {
  bool before = false;
  bool own = false;
  std::array<double, 2> energy{};

  [[nodiscard]] constexpr bool any() const noexcept { return before || own; }
  // The input's energy in the bins `which`.
  [[nodiscard]] constexpr double energy_in(Bins which) const noexcept {
    return which == Bins::kAll ? energy[0] + energy[1] : energy[which == Bins::kEven ? 0 : 1];
  }
};

// The loudness of a block from its transform coefficients, over the bins
// start..end-1 its channel codes (clamped to the span).
[[nodiscard]] BlockLoudness transform_loudness(std::span<const double> coefficients, int start, int end,
                                               bool switched) noexcept;

// The loudness of block `block` of a channel over its bins 0..end-1, from
// its input: the frame's PCM `pcm` (block b at 256 b) and the samples before
// the frame, which `history` ends with, transformed as the encoders
// transform them (with the fast transforms or not). Read from the input, it
// holds whatever coupling and rematrixing do to the coefficients.
[[nodiscard]] BlockLoudness input_loudness(std::span<const double> history, std::span<const float> pcm, int block,
                                           bool switched, bool fast, int end) noexcept;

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

// Whether any of the bins of `c` in `which` decodes to a nonzero value: it
// has a pointer above 0 and its mantissa, quantised as the writer quantises
// it, is not the zero level.
[[nodiscard]] bool carries_audio(const CodedBins& c, Bins which = Bins::kAll) noexcept;

// The energy of the coefficients of `c` in its bins that have a pointer
// above 0 but whose mantissa quantises to the zero level: input that
// decodes to zero and that no dither reaches. With `gains` (indexed by
// bin), each bin's energy times its gain squared, as a coupled channel
// decodes the coupling channel's bins.
[[nodiscard]] double zeroed_mantissa_energy(const CodedBins& c, std::span<const double> gains = {}) noexcept;

// Whether any of the bins of `c` in `which` holds energy.
[[nodiscard]] bool holds_energy(const CodedBins& c, Bins which = Bins::kAll) noexcept;

// A transform decodes silent where what it decodes holds this fraction or
// less of the energy its input puts into the channel's bins (60 dB below).
inline constexpr double kSilentFraction = 1e-6;

// A coupled channel decodes the coupling channel's bins scaled by its own
// coordinates: 8 times the coordinate of each bin's band, its gain there
// (0 outside the coupling bands). A coupling-channel mantissa carries audio
// for the channel only through that gain, and where the channel's share of
// a band is tiny (a bass alone below the coupling range, its coordinates
// near zero) the coupling channel's audio decodes in it far below its own
// input. `gains` indexed by bin.
//
// The energy the mantissas of the coupling channel `c` in the bins `which`
// decode to in a channel whose gains are `gains`.
[[nodiscard]] double coupled_energy(const CodedBins& c, std::span<const double> gains, Bins which) noexcept;

// Whether `decoded`, the energy a transform decodes to, is more than
// silence against `input`, the energy its input puts into the same bins.
[[nodiscard]] constexpr bool not_silent(double decoded, double input) noexcept {
  return decoded > kSilentFraction * input;
}

// Whether the coupling channel `c` carries audio for a channel whose gains
// are `gains` in the bins `which`: what its mantissas decode to there is not
// silent against `input`, the energy the channel's input puts into the bins
// `which` of its transform (all it codes, below the coupling range too).
[[nodiscard]] bool carries_coupled_audio(const CodedBins& c, std::span<const double> gains, Bins which,
                                         double input) noexcept;

// The gains of a coupled channel from its coordinates: 8 times the
// coordinate coded `coords[j]` under master exponent `master` in the bins of
// band j of `layout`, 0 in every other bin of `gains` (indexed by bin).
void coupling_gains(const coupling::BandLayout& layout, std::span<const coupling::Coordinate> coords, int master,
                    std::span<double> gains) noexcept;

// The holes of one block of a channel: its transforms (one, or a switched
// block's two) that carry no audio although their input is loud and their
// bins hold energy. Dither does not count: this is what the mantissas
// carry. `carries(Bins)` says whether a transform decodes audio
// from any slot the channel decodes from, `holds(Bins)` whether those bins
// hold energy, `loudness()` the block's loudness; the last two are asked
// only for transforms without audio.
template <typename Carries, typename Holds, typename Loudness>
[[nodiscard]] int block_hole_count(bool switched, Carries&& carries, Holds&& holds, Loudness&& loudness) {
  if (!switched) {
    if (carries(Bins::kAll)) return 0;
    return loudness().any() && holds(Bins::kAll) ? 1 : 0;
  }
  const bool first = carries(Bins::kEven);
  const bool second = carries(Bins::kOdd);
  if (first && second) return 0;
  const BlockLoudness loud = loudness();
  return (!first && loud.before && holds(Bins::kEven) ? 1 : 0) + (!second && loud.own && holds(Bins::kOdd) ? 1 : 0);
}

// A frame's holes: all of them, and of those the LFE's. The LFE has no
// dither, so a hole there decodes silent where one in another channel may
// still decode noise at about its input's level: fewer LFE holes come
// first, then fewer in all. Both encoders' mends keep a change only where
// the frame then has fewer holes by this order.
struct HoleTally {
  int all = 0;
  int lfe = 0;

  [[nodiscard]] constexpr bool fewer_than(const HoleTally& h) const noexcept {
    return lfe != h.lfe ? lfe < h.lfe : all < h.all;
  }
};

// A long block that the energy rule dithers (dither_flags.hpp) with dither
// within 6 dB of its input's energy in the bins it fills decodes as noise
// at about its input's level: a listener hears the block, not a gap, so it
// is not a hole.
[[nodiscard]] constexpr bool dither_stands_in(double signal, double dither) noexcept {
  return dither > 0.0 && dither <= signal && 4.0 * dither >= signal;
}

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

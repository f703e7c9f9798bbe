// The pieces of a rate control's search over bit-allocation code sets that
// both encoders share: comparing code sets, keeping the best-scoring one,
// the noise-to-signal score, and the coupling leak codes that follow a code
// set.
#pragma once

#include <span>

#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/quality.hpp"

namespace ac3::encoding {

// A set tried later must score lower than the best by more than this many
// dB to replace it, so that a near tie keeps the set tried first.
inline constexpr double kCodeSetScoreMargin = 0.05;

// True when all six codes of the two sets are equal.
[[nodiscard]] bool same_bit_allocation_codes(const BitAllocCodes& a, const BitAllocCodes& b) noexcept;

// The best code set of a search that scores each set it tries (lower is
// better), starting from the first set tried.
class BestCodeSet {
 public:
  BestCodeSet(const BitAllocCodes& codes, double score) noexcept : codes_(codes), score_(score) {}

  // Takes `codes` as the best when `score` is below the best score by more
  // than kCodeSetScoreMargin; true when it did.
  bool offer(const BitAllocCodes& codes, double score) noexcept {
    if (!(score < score_ - kCodeSetScoreMargin)) return false;
    codes_ = codes;
    score_ = score;
    return true;
  }
  const BitAllocCodes& codes() const noexcept { return codes_; }
  double score() const noexcept { return score_; }

 private:
  BitAllocCodes codes_;
  double score_;
};

// The noise-to-signal score in dB of a frame's allocation: `records` holds
// `blocks` band-noise records per channel slot, slot after slot; each slot
// with signal energy adds its noise energy over its signal energy, and the
// score is 10 log10 of their mean, or -200 when no slot has signal.
[[nodiscard]] double noise_to_signal_db(std::span<const quality::BandNoise> records, int blocks) noexcept;

// The coupling channel's leak codes for a code set.
struct CouplingLeakCodes {
  int fast = 0;  // cplfleak, 0..7
  int slow = 0;  // cplsleak, 0..7
};
// The leaks start as close below the coupling channel's first PSD value
// (from the exponent of its first bin, cplstrtmant) less the code set's fast
// and slow gains as the 3-bit codes allow.
[[nodiscard]] CouplingLeakCodes coupling_leak_codes(int first_exponent, const BitAllocCodes& codes) noexcept;

}  // namespace ac3::encoding

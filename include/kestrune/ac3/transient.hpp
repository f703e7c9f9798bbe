// Transient detection for block switching: decides per 256-sample block
// whether a full-bandwidth channel is coded with two short transforms.
#pragma once

#include <cstdint>
#include <span>

#include "kestrune/ac3/types.hpp"

namespace ac3 {

// High-pass filtering at 8 kHz, then a hierarchy of segment peaks over the
// block compared with the previous segments (A/52 encoder transient
// detection). Plain copyable data; one detector per full-bandwidth channel.
struct TransientDetector {
  // One second-order section: normalised coefficients, then the history.
  struct Biquad {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double x1 = 0.0;  // previous input
    double x2 = 0.0;  // input before that
    double y1 = 0.0;  // previous output
    double y2 = 0.0;  // output before that

    double process(double x) noexcept;
  };

  Biquad hp1;
  Biquad hp2;                     // same coefficients as hp1: a fourth-order cascade
  double prev_peak = 0.0;         // previous block's filtered peak
  double prev_half_peak = 0.0;    // previous block's samples 128..255
  double prev_quarter_peak = 0.0;  // previous block's samples 192..255
  bool first_call = true;
  // Where in the last block flagged the transient begins, as the 64-sample
  // segment (0..3) whose test fired first: its start is never after the rise.
  int onset = 0;
  // The segments of that block where a transient begins, bit q for segment
  // q: each quarter whose own test fired, else the segment `onset` names.
  // Its lowest bit is `onset`.
  std::uint8_t segments = 0;

  // A rate outside the six coded rates counts as 0 Hz: the coefficients are
  // then not numbers and no block is ever flagged.
  explicit TransientDetector(SampleRate rate) noexcept;

  // True when the block of new samples (full scale 1.0) holds a transient;
  // always false on the first call, which still updates the state.
  bool detect(std::span<const float, 256> block) noexcept;
  // The analysis without the first-call rule.
  bool run_pass(std::span<const float, 256> block) noexcept;
};

}  // namespace ac3

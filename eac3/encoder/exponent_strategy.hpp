// The choice of a slot's exponent runs: which blocks send new exponents and
// under which strategy, by dynamic programming over block boundaries.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/ac3/exponents.hpp"

namespace ac3::eac3::detail {

// The runs of one slot: run r covers blocks first_block[r] ..
// first_block[r + 1] - 1 under strategy[r].
struct ExpStrategyPlan {
  std::int32_t run_count = 0;
  std::array<std::int32_t, 7> first_block{};  // ascending from 0, then the block count
  std::array<ExpStrategy, 6> strategy{};
  std::int64_t cost = 0;  // the minimised total
};

// m[k] = min(m[k], row[k]) for k < n, sixteen at a time where SSE2 is there.
void lower_exponents(std::uint8_t* m, const std::uint8_t* row, int n) noexcept;

// Lowers values of w[0..last] only, so that neighbours differ by at most
// 2: first upwards, then downwards, each value becoming the smallest of
// w[j] + 2 |k - j| over the values it has passed. `w` has room for 16 values
// past `last`, which the fast form may overwrite.
void limit_exponent_steps(std::uint8_t* w, int last) noexcept;
// The same a value at a time, touching nothing past w[last]: the twin the
// fast form is tested against.
void limit_exponent_steps_plain(std::uint8_t* w, int last) noexcept;

// The precision one block loses to coded exponents c: over n bins the
// steps between its exponents `row` and c (coded values lie at or below
// every block's; a step below zero would count as zero), each at most the
// bin's weight w. Sixteen bins at a time where SSE2 is there.
[[nodiscard]] std::uint32_t exponent_block_loss(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w,
                                                int n) noexcept;
// The same a bin at a time: the twin the fast form is tested against.
[[nodiscard]] std::uint32_t exponent_block_loss_plain(const std::uint8_t* row, const std::uint8_t* c,
                                                      const std::uint8_t* w, int n) noexcept;

// One slot's exponents: block b's `nbins` exponents start at
// rows[b * stride] (bin positions relative to the slot's start bin).
struct ExponentRows {
  std::span<const std::uint8_t> rows;
  std::int32_t stride = 256;
  std::int32_t nbins = 0;
  std::int32_t blocks = 0;  // 1, 2, 3 or 6
};

// The runs and strategies that minimise the exponent side information
// (4 bits plus 7 per group code of each run) plus the precision the shared
// exponents cost the mantissas: over the blocks of a run and each bin, the
// 6 dB steps between the block's exponent and the coded one, at most the
// bin's weight (`weights`, nbins entries, the estimated mantissa bits of
// the bin; empty means 24 everywhere).
//
// Tied (`free` false): a run's strategy follows its length, the way a
// six-block frame strategy code implies it (one block D45, two or three
// D25, four or more D15). Free: any strategy. The LFE only knows D15; the
// coupling slot only strategies whose three-group codes divide its bins.
// Ties keep the earlier run start, then the earlier strategy.
[[nodiscard]] ExpStrategyPlan choose_exponent_strategies(const ExponentRows& in, std::span<const std::uint8_t> weights,
                                                         bool coupling, bool lfe, bool free) noexcept;
// Both searches at once, sharing their evaluations.
void choose_exponent_strategies(const ExponentRows& in, std::span<const std::uint8_t> weights, bool coupling, bool lfe,
                                ExpStrategyPlan& tied, ExpStrategyPlan& free) noexcept;
// The same by evaluating every candidate run: the twin the pruned search is
// tested against.
void choose_exponent_strategies_plain(const ExponentRows& in, std::span<const std::uint8_t> weights, bool coupling,
                                      bool lfe, ExpStrategyPlan& tied, ExpStrategyPlan& free) noexcept;

}  // namespace ac3::eac3::detail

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

// Exponents as coded: how many 7-bit groups a channel carries for its
// strategy and end bin, and the absolute exponent with its group codes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/exponents.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::syntax {

constexpr int kLfeExponentGroups = 2;
// Room for the groups of any channel (D15 over 253 bins is 84).
constexpr int kMaxExponentGroups = 96;

// Bins per exponent of D15, D25 and D45: 1, 2 and 4; 0 for reuse. Inline,
// with the counts below, for the strategy search asks for them per run.
inline int exponent_group_size(ExpStrategy strategy) noexcept {
  switch (strategy) {
    case ExpStrategy::kD15: return 1;
    case ExpStrategy::kD25: return 2;
    case ExpStrategy::kD45: return 4;
    default: return 0;
  }
}

// The strategy of a run of `blocks` blocks where strategies follow run
// lengths, as the six-block frame strategy codes imply them: one block D45,
// two or three D25, four or more D15.
inline ExpStrategy run_length_strategy(int blocks) noexcept {
  return blocks == 1 ? ExpStrategy::kD45 : blocks <= 3 ? ExpStrategy::kD25 : ExpStrategy::kD15;
}

// Groups of a full-bandwidth channel whose bins end at `end`.
inline int exponent_groups(ExpStrategy strategy, int end) noexcept {
  switch (strategy) {
    case ExpStrategy::kD15: return (end - 1) / 3;
    case ExpStrategy::kD25: return (end + 2) / 6;
    case ExpStrategy::kD45: return (end + 8) / 12;
    default: return 0;
  }
}

// Groups of the coupling channel over bins [start, end).
inline int coupling_exponent_groups(ExpStrategy strategy, int start, int end) noexcept {
  const int size = exponent_group_size(strategy);
  return size == 0 ? 0 : (end - start) / (3 * size);
}

// absexp (or cplabsexp) in 4 bits, then each group code in 7.
void write_exponent_groups(BitWriter& w, const EncodedExponents& exponents);
// Fills first and every code of `codes`; a code above 124 contradicts the
// syntax (the whole field is still read).
[[nodiscard]] std::expected<void, DecodeError> read_exponent_groups(BitReader& r, std::uint8_t& first,
                                                                    std::span<std::uint8_t> codes);

}  // namespace ac3::syntax

// The bandwidth choice's peak fold in two steps, for an encoder that folds
// many blocks: magnitudes first, one exponent conversion at the end.
#pragma once

#include <span>

#include "kestrune/encoder.hpp"

namespace ac3::encoder {

// Raises loudest[i] to |coefficients[i]| where that is larger, a value that
// is not a number counting as an infinity, for every bin both spans hold.
// As the exponent falls as the magnitude grows, peaks folded over many
// blocks this way (from zeros) and then through accumulate_peak_exponents
// once are the peaks of folding every block in: one conversion instead of
// one per block.
void accumulate_magnitudes(std::span<const double> coefficients, std::span<double> loudest) noexcept;

}  // namespace ac3::encoder

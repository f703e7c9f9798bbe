// The step limit of the exponent coders, sixteen values at a time: shared
// by the exponent coders and the E-AC-3 strategy search's simulation.
#pragma once

#include <cstdint>

namespace ac3::foundations_detail {

// Lowers values of w[0..last] only, so that neighbours differ by at most
// 2: first upwards, then downwards, each value becoming the smallest of
// w[j] + 2 |k - j| over the values it has passed. `w` has room for 16 values
// past `last`, which may be overwritten.
void limit_exponent_steps(std::uint8_t* w, int last) noexcept;

}  // namespace ac3::foundations_detail

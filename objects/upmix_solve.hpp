// The 5 x 5 inversion of the upmix estimation.
#pragma once

#include <array>
#include <cstddef>

#include "kestrune/oba/upmix_estimation.hpp"

namespace ac3::oba::detail {

inline constexpr std::size_t kN = kUpmixBedChannels;
inline constexpr double kTiny = 1e-20;

// Gauss-Jordan elimination with partial pivoting (the first of equal
// largest magnitudes) on the augmented matrix [A | B], both halves of each
// row together: with B the identity, the right half becomes the inverse.
// False, the elimination stopped, when a pivot's magnitude is below 1e-20.
[[nodiscard]] bool invert_augmented(std::array<std::array<double, 2 * kN>, kN>& a) noexcept;

}  // namespace ac3::oba::detail

// The largest sample magnitude of a span, which the dynamic-range words
// peak measures share.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

namespace ac3::foundations_detail {

// The largest |x| (0 for an empty span; a NaN never counts), over four
// independent running maxima so that the loop does not wait on one
// comparison after another.
template <class T>
double magnitude_peak(std::span<const T> x) noexcept {
  std::array<T, 4> peak{};
  const T* p = x.data();
  const std::size_t whole = x.size() / 4;
  for (std::size_t q = 0; q < whole; ++q, p += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const T v = std::fabs(p[k]);
      peak[k] = v > peak[k] ? v : peak[k];
    }
  }
  for (std::size_t i = whole * 4; i < x.size(); ++i) peak[0] = std::max(peak[0], static_cast<T>(std::fabs(x[i])));
  return static_cast<double>(std::max({peak[0], peak[1], peak[2], peak[3]}));
}

}  // namespace ac3::foundations_detail

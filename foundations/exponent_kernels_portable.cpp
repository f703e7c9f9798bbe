// The exponent kernels a value at a time: the reference of the other tiers.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundations/exponent_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

// The upward pass keeps each value at most 2 above the one before it, and the downward pass starts
// from w[last]. For example, {10, 2, 9} becomes {10, 2, 4} going up, then {4, 2, 4} going down.
// With last = 0 neither loop runs.
void limit_steps(std::uint8_t* w, int last) noexcept {
  int run = w[0];
  for (int i = 1; i <= last; ++i) {
    run = std::min<int>(w[i], run + 2);
    w[i] = static_cast<std::uint8_t>(run);
  }
  for (int i = last - 1; i >= 0; --i) {
    run = std::min<int>(w[i], run + 2);
    w[i] = static_cast<std::uint8_t>(run);
  }
}

void lower(std::uint8_t* into, const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  for (int k = 0; k < n; ++k) into[k] = std::min(a[k], b[k]);
}

int distance(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  int sum = 0;
  for (int k = 0; k < n; ++k) sum += std::abs(int{a[k]} - int{b[k]});
  return sum;
}

void raise_magnitudes(double* peak, const double* x, int n) noexcept {
  for (int k = 0; k < n; ++k) peak[k] = std::max(peak[k], std::fabs(x[k]));
}

void group_minima(const std::uint8_t* e, int first, int n, int g, std::uint8_t* w) noexcept {
  int i = 1;
  for (int k = first; k < n; k += g, ++i) {
    std::uint8_t m = 24;
    for (int j = k; j < std::min(k + g, n); ++j) m = std::min(m, e[j]);
    w[i] = m;
  }
}

void expand(const std::uint8_t* w, int first, int n, int g, std::uint8_t* c) noexcept {
  for (int k = first, i = 1; k < n; ++i) {
    // The inner loop stops at n, so the last group may be written fewer than g times. With g = 2,
    // first = 1 and n = 6, w[3] lands only in c[5].
    for (int j = 0; j < g && k < n; ++j, ++k) c[k] = w[i];
  }
}

std::uint32_t block_loss(const std::uint8_t* row, const std::uint8_t* c, const std::uint8_t* w, int n) noexcept {
  std::uint32_t sum = 0;
  for (int k = 0; k < n; ++k) {
    // A coded exponent at or above the block's counts as no loss, and each bin's loss is capped at
    // its weight w[k].
    const int d = row[k] > c[k] ? row[k] - c[k] : 0;
    sum += static_cast<std::uint32_t>(std::min<int>(d, w[k]));
  }
  return sum;
}

std::uint32_t run_loss(const std::uint8_t* const* rows, int count, const std::uint8_t* c, const std::uint8_t* w,
                       int n) noexcept {
  std::uint32_t sum = 0;
  for (int b = 0; b < count; ++b) sum += block_loss(rows[b], c, w, n);
  return sum;
}

}  // namespace

// The initialisers follow the order of the ExponentKernels fields.
const ExponentKernels kPortableExponentKernels = {limit_steps, lower,      distance,   raise_magnitudes,
                                                  group_minima, expand,   block_loss, run_loss};

}  // namespace ac3::foundations_detail

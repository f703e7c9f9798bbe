// The fixed-point kernels one value at a time, written as their definitions
// read: the reference the vector kernels are held to.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundations/fixed_point_kernels_internal.hpp"

namespace ac3::foundations_detail {
namespace {

std::int32_t fixed25(double x) noexcept {
  if (std::isnan(x)) return 0;
  // std::round takes halves away from zero; infinities reach the clamps.
  return static_cast<std::int32_t>(std::clamp(std::round(x * 16777216.0), -16777216.0, 16777215.0));
}

std::uint8_t exponent_of(std::int32_t v) noexcept {
  const auto bits = static_cast<std::uint32_t>(v);
  const std::uint32_t magnitude = v < 0 ? 0u - bits : bits;
  return static_cast<std::uint8_t>(std::clamp(std::countl_zero(magnitude) - 8, 0, 24));
}

void to_fixed25(const double* in, std::int32_t* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = fixed25(in[i]);
}

void extract_exponents(const std::int32_t* in, std::uint8_t* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = exponent_of(in[i]);
}

void accumulate_peak_exponents(const double* in, std::uint8_t* peaks, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t e = std::isnan(in[i]) ? 0 : exponent_of(fixed25(in[i]));
    peaks[i] = std::min(peaks[i], e);
  }
}

void accumulate_magnitudes(const double* in, double* loudest, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::isnan(in[i]) ? HUGE_VAL : std::fabs(in[i]);
    loudest[i] = a > loudest[i] ? a : loudest[i];
  }
}

}  // namespace

constinit const FixedPointKernels kPortableFixedPointKernels = {
    to_fixed25,
    extract_exponents,
    accumulate_peak_exponents,
    accumulate_magnitudes,
};

}  // namespace ac3::foundations_detail

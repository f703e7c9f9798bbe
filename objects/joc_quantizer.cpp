// The coefficient quantiser of joint object coding.
#include <cmath>

#include "kestrune/oba/joc_payload.hpp"
#include "objects/joc_quantizer_internal.hpp"

namespace ac3::oba::joc {

std::int32_t quantize(double x, bool fine) noexcept {
  const detail::Quantiser& q = detail::quantiser(fine);
  const double steps = std::round(x / q.step);  // halves away from zero
  // NaN gives the index of 0.
  if (std::isnan(steps)) return q.zero;
  const double index = steps + q.zero;
  // Indices are clamped to 0 to count - 1; coarse example: x = 1.0 is 4.995 steps, rounds to 5,
  // index 53.
  if (index <= 0.0) return 0;
  if (index >= q.count - 1) return q.count - 1;
  return static_cast<std::int32_t>(index);
}

double dequantize(std::int32_t q, bool fine) noexcept {
  const detail::Quantiser& quant = detail::quantiser(fine);
  // The inverse, unclamped: coarse index 53 is 5 steps, 5 * 205 / 1024, about 1.001.
  return static_cast<double>(q - quant.zero) * quant.step;
}

}  // namespace ac3::oba::joc

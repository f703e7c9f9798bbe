// The coefficient quantiser of joint object coding.
#include <cmath>

#include "kestrune/oba/joc_payload.hpp"

namespace ac3::oba::joc {
namespace {

struct Quantiser {
  double step;
  std::int32_t zero;
  std::int32_t count;
};

constexpr Quantiser kCoarse{205.0 / 1024.0, 48, 96};
constexpr Quantiser kFine{205.0 / 2048.0, 96, 192};

}  // namespace

std::int32_t quantize(double x, bool fine) noexcept {
  const Quantiser& q = fine ? kFine : kCoarse;
  const double steps = std::round(x / q.step);  // halves away from zero
  if (std::isnan(steps)) return q.zero;
  const double index = steps + q.zero;
  if (index <= 0.0) return 0;
  if (index >= q.count - 1) return q.count - 1;
  return static_cast<std::int32_t>(index);
}

double dequantize(std::int32_t q, bool fine) noexcept {
  const Quantiser& quant = fine ? kFine : kCoarse;
  return static_cast<double>(q - quant.zero) * quant.step;
}

}  // namespace ac3::oba::joc

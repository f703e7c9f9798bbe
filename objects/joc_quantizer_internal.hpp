// The two coefficient quantisers of joint object coding, shared by the
// quantiser functions and the payload reader and writer, whose differential
// coding counts modulo the number of indices from the index of 0.
#pragma once

#include <cstdint>

namespace ac3::oba::joc::detail {

struct Quantiser {
  double step;          // the coefficient one index stands for
  std::int32_t zero;    // the index of 0
  std::int32_t count;   // the number of indices
};

inline constexpr Quantiser kCoarseQuantiser{205.0 / 1024.0, 48, 96};
inline constexpr Quantiser kFineQuantiser{205.0 / 2048.0, 96, 192};

[[nodiscard]] constexpr const Quantiser& quantiser(bool fine) noexcept {
  return fine ? kFineQuantiser : kCoarseQuantiser;
}

}  // namespace ac3::oba::joc::detail

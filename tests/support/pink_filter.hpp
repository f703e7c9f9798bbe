// Pink noise from white: a sum of first-order lowpass sections whose poles
// spread over the octaves (-3 dB per octave within 1 dB).
#pragma once

#include <array>

namespace ac3::test {

struct PinkFilter {
  std::array<double, 7> b{};

  // The next output for white input `w`; about 4 times the white level.
  double operator()(double w) noexcept {
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    const double v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    return v;
  }
};

}  // namespace ac3::test

// Public interface of namespace ac3::dsp: the 64-band complex-modulated QMF
// analysis and synthesis banks. Analysis followed by synthesis reproduces
// the input delayed by 576 samples with unit gain.
#pragma once

#include <array>
#include <span>

namespace ac3::dsp {

// Splits a signal, 64 samples per call, into 64 complex subband samples:
// X[k] = sum over n = 0..639 of p[n] * h[n] * e^(-i*pi*(2k+1)*n/128), h being
// the last 640 input samples (h[639] the newest) and p the prototype; subband
// k is centred on (k + 0.5) * fs / 128. One object per channel.
class QmfAnalysis {
 public:
  void reset() noexcept { history_.fill(0.0); }
  void push(std::span<const float, 64> in, std::span<double, 64> re_out,
            std::span<double, 64> im_out) noexcept;

 private:
  std::array<double, 640> history_{};
};

// Turns 64 complex subband samples per call back into 64 output samples by
// overlap-add of the modulated prototype. One object per channel.
class QmfSynthesis {
 public:
  void reset() noexcept { accumulator_.fill(0.0); }
  void pull(std::span<const double, 64> re, std::span<const double, 64> im,
            std::span<float, 64> out) noexcept;

 private:
  std::array<double, 640> accumulator_{};
};

// The 640 prototype coefficients both banks use. For every j = 0..63 the
// polyphase components (p[j + 128t]) and (p[j + 64 + 128t]), t = 0..4, form a
// power-complementary pair, which makes the banks perfectly reconstructing.
std::span<const double, 640> qmf_prototype() noexcept;

}  // namespace ac3::dsp

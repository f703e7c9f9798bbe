// The loudness of the input each transform reads, as the tests judge it:
// the energy the windowed input puts into the bins the channel decodes,
// from -50 dBFS on (steady input of mean square P puts P / 2 into a long
// transform's bins and into each short transform's alike). A switched
// block's first short transform (the even bins) reads the half before the
// block, its second (the odd bins) the block's own.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "kestrune/ac3/transform.hpp"

namespace ac3::test {

// The transform coefficients of the block whose own 256 samples start at
// sample `own` of `x` (samples before 0 taken as silence), as the encoders
// form them: a switched block's two short transforms interleaved.
inline std::array<double, 256> input_coefficients(const std::vector<float>& x, long own, bool switched) {
  std::array<double, 512> block{};
  const long from = own - 256;
  for (long n = 0; n < 512; ++n) {
    const long i = from + n;
    block[static_cast<std::size_t>(n)] = i < 0 || i >= static_cast<long>(x.size()) ? 0.0 : x[static_cast<std::size_t>(i)];
  }
  std::array<double, 512> windowed{};
  apply_analysis_window(block, windowed);
  std::array<double, 256> out{};
  if (!switched) {
    mdct512_forward(windowed, out, true);
    return out;
  }
  std::array<double, 128> first{};
  std::array<double, 128> second{};
  mdct256_forward_first(std::span<const double, 256>(windowed.data(), 256), first, true);
  mdct256_forward_second(std::span<const double, 256>(windowed.data() + 256, 256), second, true);
  for (int k = 0; k < 128; ++k) {
    out[static_cast<std::size_t>(2 * k)] = first[static_cast<std::size_t>(k)];
    out[static_cast<std::size_t>(2 * k + 1)] = second[static_cast<std::size_t>(k)];
  }
  return out;
}

// Which of a block's transforms read loud input: a long block's one (both
// flags alike), or a switched block's first (`before`) and second (`own`).
struct LoudTransforms {
  bool before = false;
  bool own = false;
};

// The loudness of the block at sample `own` of `x` over its bins 0..end-1.
inline LoudTransforms loud_transforms(const std::vector<float>& x, long own, bool switched, int end) {
  const std::array<double, 256> c = input_coefficients(x, own, switched);
  std::array<double, 2> energy{};
  for (int k = 0; k < end && k < 256; ++k) energy[static_cast<std::size_t>(k & 1)] += c[static_cast<std::size_t>(k)] * c[static_cast<std::size_t>(k)];
  constexpr double kLoud = 1e-5 / 2.0;
  if (!switched) {
    const bool loud = energy[0] + energy[1] >= kLoud;
    return {loud, loud};
  }
  return {energy[0] >= kLoud, energy[1] >= kLoud};
}

}  // namespace ac3::test

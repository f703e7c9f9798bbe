// Transform steps fused with their neighbours for the encoders' analysis and
// the decoders' synthesis: each gives the bits of the public steps it joins,
// without the windowed block in between.
#pragma once

#include <array>
#include <span>

#include "kestrune/ac3/transform.hpp"

namespace ac3 {

// The analysis window and the long forward transform in one:
// mdct512_forward(apply_analysis_window(in), fast = true), bit for bit,
// without the windowed block in between.
void mdct512_analysis(std::span<const double, 512> in, std::span<double, 256> out) noexcept;

// Four mdct512_analysis calls, bit for bit.
void mdct512_analysis_batch4(std::span<const double, 512> in0, std::span<const double, 512> in1,
                             std::span<const double, 512> in2, std::span<const double, 512> in3,
                             std::span<double, 256> out0, std::span<double, 256> out1,
                             std::span<double, 256> out2, std::span<double, 256> out3) noexcept;

// The overlap-add of a windowed inverse transform's output x with the delay
// line: pcm[n] = float(2 * (x[n] + delay[n])), then delay[n] = x[256 + n],
// n = 0..255.
void overlap_add_block(std::span<const double, 512> x, std::span<double, 256> delay,
                       std::span<float, 256> pcm) noexcept;

// imdct512_windowed with fast = true followed by overlap_add_block of its
// output, bit for bit, without the windowed block in between; and four of
// them side by side.
void imdct512_overlap_add(std::span<const double, 256> in, std::span<double, 256> delay,
                          std::span<float, 256> pcm) noexcept;
void imdct512_overlap_add_batch4(const std::array<std::span<const double, 256>, 4>& in,
                                 const std::array<std::span<double, 256>, 4>& delay,
                                 const std::array<std::span<float, 256>, 4>& pcm) noexcept;

}  // namespace ac3

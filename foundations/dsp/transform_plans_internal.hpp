// Tables of the forward and inverse transforms, each built on first use
// under the runtime's guarded initialisation of function-local statics and
// read-only afterwards. All values come from the exact quarter-wave table.
#pragma once

#include <array>
#include <cstdint>

#include "foundations/dsp/fft_internal.hpp"

namespace ac3::dsp_detail {

// FFT-path plan of a forward MDCT with M complex points (M = 128 for the
// 512-sample block, 64 for a 256-sample short block): the pre-rotation
// e^(-i*pi*k/(2M)) and post-rotation e^(-i*pi*(4k+1)/(8M)) as real and
// imaginary parts, and the tables of the M-point FFT. The inverse transforms
// share the FFT tables (and so the bit reversal) of the plan of their size.
template <int M>
struct MdctPlan {
  alignas(32) std::array<double, M> pre_cos{};
  alignas(32) std::array<double, M> pre_sin{};
  alignas(32) std::array<double, M> post_cos{};
  alignas(32) std::array<double, M> post_sin{};
  FftTables<M> fft;
};

const MdctPlan<128>& mdct512_plan() noexcept;
const MdctPlan<64>& mdct256_plan() noexcept;

// Rotations of the inverse transforms (A/52 7.9.4): xcos[k] = -cos(2*pi*(8k+1)/(8N)),
// xsin[k] = -sin(2*pi*(8k+1)/(8N)), N = 512 (M = 128) or N = 256 (M = 64).
// neg_xcos and neg_xsin hold the same values negated, so that a kernel can
// form c*(-z) as (-c)*z (the same product, bit for bit) without a negation.
template <int M>
struct ImdctRotation {
  alignas(32) std::array<double, M> xcos{};
  alignas(32) std::array<double, M> xsin{};
  alignas(32) std::array<double, M> neg_xcos{};
  alignas(32) std::array<double, M> neg_xsin{};
};

const ImdctRotation<128>& imdct512_rotation() noexcept;
const ImdctRotation<64>& imdct256_rotation() noexcept;

// The window of a long inverse transform with the signs of its
// de-interleaving folded in (window_long in imdct.cpp): -w[i] where the
// output i is a negated rotation output (even i below 384, odd i from 384
// on), w[i] elsewhere. (-y)*w and y*(-w) are the same product, bit for bit.
const std::array<double, 512>& imdct512_signed_window() noexcept;

// Direct-path matrices, row-major.
// Forward: row k holds cos(2*pi/(4N)*(2n+1)(2k+1) + pi/4*(2k+1)(1+alpha)), n = 0..N-1.
struct ForwardMatrix512 {
  alignas(32) std::array<double, 256 * 512> c;
  ForwardMatrix512() noexcept;
};
struct ForwardMatrix256 {
  alignas(32) std::array<double, 128 * 256> c;
  explicit ForwardMatrix256(int alpha) noexcept;
};
const ForwardMatrix512& mdct512_direct_matrix() noexcept;
const ForwardMatrix256& mdct256_first_direct_matrix() noexcept;   // alpha = -1
const ForwardMatrix256& mdct256_second_direct_matrix() noexcept;  // alpha = +1

// Inverse DFT of M points: c[r][k] = cos(2*pi*r*k/M), s[r][k] = sin(2*pi*r*k/M).
template <int M>
struct IdftMatrix {
  alignas(32) std::array<double, M * M> c;
  alignas(32) std::array<double, M * M> s;
  IdftMatrix() noexcept;
};
const IdftMatrix<128>& idft128_matrix() noexcept;
const IdftMatrix<64>& idft64_matrix() noexcept;

}  // namespace ac3::dsp_detail

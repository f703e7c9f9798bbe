// The noise generators' values many at a time, in one table of function
// pointers per SIMD tier, fetched with noise_kernels() once per call of
// draw_noise. The portable table is the reference every other table must
// equal bit for bit.
#pragma once

#include <cstdint>

namespace ac3::foundations_detail {

// out[0 .. n) = the next n values of the generator, each
// state = xorshift32(state), (state / (2^32 - 1) * 2 - 1) * scale; `state`
// left where n single steps leave it.
using NoiseDrawKernel = void (*)(std::uint32_t& state, double scale, double* out, int n) noexcept;

struct NoiseKernels {
  NoiseDrawKernel draw;
};

// The reference: one step after the other (noise_kernels_portable.cpp).
extern const NoiseKernels kPortableNoiseKernels;

// Four states side by side, two values to a 128-bit vector
// (noise_kernels_sse2.cpp), which every x86-64 processor runs; the AVX2
// tier uses it as well.
extern const NoiseKernels kSse2NoiseKernels;

// The table of this process's SIMD tier (kernel_dispatch.cpp).
const NoiseKernels& noise_kernels() noexcept;

}  // namespace ac3::foundations_detail

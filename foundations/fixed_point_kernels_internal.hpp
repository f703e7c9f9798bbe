// The fixed-point kernels of the encoders, gathered in one table of
// function pointers per SIMD tier: the 25-bit fixed-point form of
// coefficients, the exponents of fixed-point values, and the peaks the
// bandwidth choice folds over a frame's blocks. The callers fetch the active
// table with fixed_point_kernels() once per call of a whole block; the
// portable table is the reference every other table must equal bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ac3::foundations_detail {

struct FixedPointKernels {
  // out[i] = x * 2^24 rounded to the nearest integer, halves away from
  // zero, clamped to [-2^24, 2^24 - 1], with x = in[i]; not a number gives
  // 0. i = 0..n-1.
  void (*to_fixed25)(const double* in, std::int32_t* out, std::size_t n) noexcept;

  // out[i] = the exponent of in[i]: 23 - floor(log2 |in[i]|) clamped to
  // 0..24, 24 for 0 (the magnitude of -2^31 counts as 2^31). i = 0..n-1.
  void (*extract_exponents)(const std::int32_t* in, std::uint8_t* out, std::size_t n) noexcept;

  // peaks[i] = min(peaks[i], e) with e the exponent of to_fixed25 of in[i],
  // or 0 where in[i] is not a number. i = 0..n-1.
  void (*accumulate_peak_exponents)(const double* in, std::uint8_t* peaks, std::size_t n) noexcept;

  // loudest[i] = a > loudest[i] ? a : loudest[i], with a = |in[i]|, or
  // infinity where in[i] is not a number. i = 0..n-1.
  void (*accumulate_magnitudes)(const double* in, double* loudest, std::size_t n) noexcept;
};

// The reference: one value at a time, as defined above
// (fixed_point_kernels_portable.cpp).
extern const FixedPointKernels kPortableFixedPointKernels;

// Four values at a time on 128-bit vectors (fixed_point_kernels_sse2.cpp),
// which every x86-64 processor runs.
extern const FixedPointKernels kSse2FixedPointKernels;

// The SSE2 kernel that the AVX2 table shares.
void sse2_accumulate_magnitudes(const double* in, double* loudest, std::size_t n) noexcept;

#ifdef KESTRUNE_HAVE_AVX2
// Eight values at a time on 256-bit vectors (fixed_point_kernels_avx2.cpp).
// Only to be called where processor_runs_avx2().
extern const FixedPointKernels kAvx2FixedPointKernels;
#endif

// The table of this process's SIMD tier (kernel_dispatch.cpp). The first
// call fixes the tier.
const FixedPointKernels& fixed_point_kernels() noexcept;

}  // namespace ac3::foundations_detail

// The adaptive hybrid transform of many bins at once, for an encoder that
// needs each bin's six coefficients in 25-bit fixed point and the smallest
// of their exponents: one kernel, in one table per SIMD tier. The encoder
// fetches the active table with aht_row_kernels() once per channel; the
// portable table is the reference every other table must equal bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ac3::foundations_detail {

struct AhtRowKernels {
  // For bins i = 0..count-1 of x[0..5] (the six blocks' coefficients): the
  // six rows of aht_forward of (x[0][i], ..., x[5][i]), each converted as
  // to_fixed25_block converts it, into coefs[i], and minimum[i] lowered to
  // the smallest of their exponents as extract_exponents gives them.
  // (A vector kernel may start each row's sum from its first product in
  // place of 0.0 plus it: the two differ only in the sign of a zero, which
  // the fixed-point form drops.)
  void (*rows)(const std::array<const double*, 6>& x, std::size_t count, std::array<std::int32_t, 6>* coefs,
               std::uint8_t* minimum) noexcept;
};

// The reference: aht_forward and the portable fixed-point kernels, bin by
// bin (aht_row_kernels_portable.cpp).
extern const AhtRowKernels kPortableAhtRowKernels;

// Two bins at a time on 128-bit vectors (aht_row_kernels_sse2.cpp), which
// every x86-64 processor runs.
extern const AhtRowKernels kSse2AhtRowKernels;

#ifdef KESTRUNE_HAVE_AVX2
// Four bins at a time on 256-bit vectors (aht_row_kernels_avx2.cpp), the
// last through the SSE2 kernel. Only to be called where processor_runs_avx2().
extern const AhtRowKernels kAvx2AhtRowKernels;
#endif

// The table of this process's SIMD tier (kernel_dispatch.cpp). The first
// call fixes the tier.
const AhtRowKernels& aht_row_kernels() noexcept;

}  // namespace ac3::foundations_detail

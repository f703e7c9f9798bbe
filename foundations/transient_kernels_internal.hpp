// The filter sections of the transient detectors, several channels side by
// side, gathered in one table of function pointers per SIMD tier. The
// detectors fetch the active table with transient_kernels() once per pass
// over a block; the portable table is the reference every other table must
// equal bit for bit.
#pragma once

#include "kestrune/ac3/transient.hpp"

namespace ac3::foundations_detail {

using Biquad = TransientDetector::Biquad;

// The filter sections of kLanes channels on their blocks of 256 samples, one
// channel per lane: for each sample x of blocks[lane], in order,
// z = second[lane]->process(first[lane]->process(x)), which updates the
// histories of both sections; peaks[lane][q] is the largest |z| over samples
// 64 q .. 64 q + 63, from 0, as p = |z| > p ? |z| : p (NaN never counts).
template <int kLanes>
using FilterKernel = void (*)(Biquad* const (&first)[kLanes], Biquad* const (&second)[kLanes],
                              const float* const (&blocks)[kLanes], double (&peaks)[kLanes][4]) noexcept;

struct TransientKernels {
  FilterKernel<2> filter2;
  FilterKernel<4> filter4;
};

// The reference: one channel after the other through Biquad::process
// (transient_kernels_portable.cpp).
extern const TransientKernels kPortableTransientKernels;

// Two channels at a time on 128-bit vectors (transient_kernels_sse2.cpp),
// which every x86-64 processor runs; four channels are two such passes.
extern const TransientKernels kSse2TransientKernels;

// The SSE2 two-channel kernel, which the AVX2 table shares.
void sse2_filter2(Biquad* const (&first)[2], Biquad* const (&second)[2], const float* const (&blocks)[2],
                  double (&peaks)[2][4]) noexcept;

#ifdef KESTRUNE_HAVE_AVX2
// Four channels at a time on 256-bit vectors (transient_kernels_avx2.cpp).
// Only to be called where processor_runs_avx2().
extern const TransientKernels kAvx2TransientKernels;
#endif

// The table of this process's SIMD tier (kernel_dispatch.cpp). The first
// call fixes the tier.
const TransientKernels& transient_kernels() noexcept;

}  // namespace ac3::foundations_detail

// The SIMD tier: whether the AVX2 kernels run in place of the baseline ones
// that every x86-64 processor runs (the transforms' portable kernels, the
// SSE2 kernels of the bit allocation, the mantissas, the AHT rows, the
// fixed-point conversions and the transient detectors). Both tiers give the
// same output bits; the tier only changes speed.
//
// The tier is decided once per process, at the first call (which every
// function with an AVX2 kernel makes on each call), from the environment
// variable KESTRUNE_SIMD_TIER and the processor:
//   unset or "auto"  AVX2 when the processor runs it
//   "sse2"           baseline, without looking at the processor
//   "avx2"           AVX2; on a processor (or a build) without it, a message
//                    on standard error and the process aborts
//   anything else    a message on standard error, then as "auto"
// Changing the variable later has no effect. A build configured with
// KESTRUNE_AVX2=OFF treats every processor as lacking AVX2.
#pragma once

namespace ac3 {

// True when the AVX2 kernels are in use. Thread-safe; the first call decides.
bool use_avx2_kernels() noexcept;

// True when this build has the AVX2 kernels and the processor (with its
// operating system) runs them, whatever KESTRUNE_SIMD_TIER says.
bool processor_runs_avx2() noexcept;

}  // namespace ac3

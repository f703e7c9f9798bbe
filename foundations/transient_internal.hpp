// Transient detection of several channels in one pass.
#pragma once

#include <span>

#include "kestrune/ac3/transient.hpp"

namespace ac3 {

// For each k, results[k] = detectors[k].detect(the 256 samples at
// blocks[k]), with the same state changes; the channels' filters run side by
// side, which is faster than one detector after the other. Only the first
// min(sizes) entries are used.
void detect_transients(std::span<TransientDetector> detectors, std::span<const float* const> blocks,
                       std::span<bool> results) noexcept;

}  // namespace ac3

#ifdef KESTRUNE_HAVE_AVX2
namespace ac3::transient_detail {

// The filter sections of four detectors on their blocks of 256 samples, one
// channel per lane (transient_avx2.cpp): the histories of both sections are
// updated and peaks[lane][q] is the largest magnitude of the second
// section's output over samples 64 q .. 64 q + 63 (NaN never counts). Only
// to be called when use_avx2_kernels() is true.
void avx2_filter4(TransientDetector::Biquad* const (&first)[4], TransientDetector::Biquad* const (&second)[4],
                  const float* const (&blocks)[4], double (&peaks)[4][4]) noexcept;

}  // namespace ac3::transient_detail
#endif

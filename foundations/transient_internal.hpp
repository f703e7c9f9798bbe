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

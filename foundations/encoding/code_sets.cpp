/*
 * Implements the shared code-set helpers. Two bit-allocation code sets are compared field by
 * field. A frame's noise-to-signal score is averaged over its channel slots. The coupling leak
 * codes come from the PSD of the coupling channel's first exponent, less the fast and slow gains
 * of a code set.
 */
#include "foundations/encoding/code_sets.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kestrune/ac3/a52.hpp"

namespace ac3::encoding {

bool same_bit_allocation_codes(const BitAllocCodes& a, const BitAllocCodes& b) noexcept {
  return a.sdcycod == b.sdcycod && a.fdcycod == b.fdcycod && a.sgaincod == b.sgaincod && a.dbpbcod == b.dbpbcod &&
         a.floorcod == b.floorcod && a.fgaincod == b.fgaincod;
}

double noise_to_signal_db(std::span<const quality::BandNoise> records, int blocks) noexcept {
  // Without blocks no slot can be formed, so the score is the same -200 floor as a frame with no
  // signal.
  if (blocks <= 0) return -200.0;
  const std::size_t per_slot = static_cast<std::size_t>(blocks);
  double sum = 0.0;
  int counted = 0;
  // Only whole slots of `blocks` records are summed, so trailing records short of a full slot are
  // ignored.
  for (std::size_t first = 0; first + per_slot <= records.size(); first += per_slot) {
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t i = first; i < first + per_slot; ++i) {
      signal += records[i].signal_energy();
      noise += records[i].noise_energy();
    }
    // A silent slot neither adds to the sum nor counts towards the mean.
    if (signal > 0.0) {
      sum += noise / std::max(signal, 1e-300);
      ++counted;
    }
  }
  return counted > 0 ? 10.0 * std::log10(sum / counted) : -200.0;
}

CouplingLeakCodes coupling_leak_codes(int first_exponent, const BitAllocCodes& codes) noexcept {
  const int psd = a52::exponent_psd(first_exponent);
  // Rounded toward minus infinity: an arithmetic shift by 8.
  auto code = [&](int gain) { return std::clamp((psd - gain - 768) >> 8, 0, 7); };
  return {code(fast_gain(codes.fgaincod)), code(slow_gain(codes.sgaincod))};
}

}  // namespace ac3::encoding

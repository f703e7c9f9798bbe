// Dynamic range control of an AC-3 block: each channel's coefficients scaled
// by the gain of the words that govern it.
#include "ac3/decoder_internal.hpp"

namespace ac3::detail {

void apply_drc(FrameWork& w, double drc_scale, bool heavy_compression) noexcept {
  for (int ch = 0; ch < w.nch; ++ch) {
    // The second programme of 1+1 has its own words; the LFE follows the first.
    const bool second = w.acmod == Acmod::kDualMono && ch == 1;
    const double gain = second ? decoding::drc_gain(w.dynrng2, w.compr2, drc_scale, heavy_compression)
                               : decoding::drc_gain(w.dynrng, w.compr, drc_scale, heavy_compression);
    if (gain == 1.0) continue;
    for (double& c : w.slots[ch].coef) c *= gain;
  }
}

}  // namespace ac3::detail

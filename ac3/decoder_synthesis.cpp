// Inverse transform and overlap-add of one audio block.
#include <algorithm>

#include "ac3/decoder_state.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3::ac3dec {

void synthesise_block(FrameDecoder::State& st, int b, const std::array<float*, kMaxChannels>& pcm) noexcept {
  FrameWork& w = st.work;
  const bool fast = st.config.fast_imdct;
  const bool keep = st.config.concealment != 0 && b == kBlocks - 1;
  for (int ch = 0; ch < w.nch; ++ch) {
    std::array<double, 512>& x = st.transformed[ch];
    const std::span<const double, 256> coef(w.slots[ch].coef);
    if (ch < w.nfchans && w.blksw[ch]) {
      imdct256_pair_windowed(coef, x, fast);
    } else {
      imdct512_windowed(coef, x, fast);
    }
    std::array<double, 256>& delay = st.delay[ch];
    float* out = pcm[ch] + kBlockSamples * b;
    for (int n = 0; n < kBlockSamples; ++n) out[n] = static_cast<float>(2.0 * (x[n] + delay[n]));
    std::copy(x.begin() + kBlockSamples, x.end(), delay.begin());
    if (keep) st.conceal.fill_buffer()[ch] = x;
  }
}

}  // namespace ac3::ac3dec

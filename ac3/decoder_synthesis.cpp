// Inverse transform and overlap-add of one audio block.
#include <algorithm>

#include "ac3/decoder_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3::ac3dec {

void synthesise_block(FrameDecoder::State& st, int b, const std::array<float*, kMaxChannels>& pcm) noexcept {
  FrameWork& w = st.work;
  const bool fast = st.config.fast_imdct;
  const bool keep = st.config.concealment != 0 && b == kBlocks - 1;

  // Long blocks on the FFT path go four at a time (the same results as one
  // at a time); the rest one by one.
  std::array<int, kMaxChannels> batch{};
  int batched = 0;
  for (int ch = 0; ch < w.nch; ++ch) {
    const bool short_pair = ch < w.nfchans && w.blksw[ch];
    if (short_pair) {
      imdct256_pair_windowed(w.slots[ch].coef, st.transformed[ch], fast);
    } else if (fast) {
      batch[batched++] = ch;
    } else {
      imdct512_windowed(w.slots[ch].coef, st.transformed[ch], false);
    }
  }
  int done = 0;
  for (; done + 4 <= batched; done += 4) {
    const int* c = batch.data() + done;
    imdct512_windowed_batch4(w.slots[c[0]].coef, w.slots[c[1]].coef, w.slots[c[2]].coef, w.slots[c[3]].coef,
                             st.transformed[c[0]], st.transformed[c[1]], st.transformed[c[2]],
                             st.transformed[c[3]]);
  }
  for (; done < batched; ++done) imdct512_windowed(w.slots[batch[done]].coef, st.transformed[batch[done]], true);

  for (int ch = 0; ch < w.nch; ++ch) {
    const std::array<double, 512>& x = st.transformed[ch];
    std::array<double, 256>& delay = st.delay[ch];
    float* out = pcm[ch] + kBlockSamples * b;
    for (int n = 0; n < kBlockSamples; ++n) out[n] = static_cast<float>(2.0 * (x[n] + delay[n]));
    std::copy(x.begin() + kBlockSamples, x.end(), delay.begin());
    if (keep) st.conceal.fill_buffer()[ch] = x;
  }
}

}  // namespace ac3::ac3dec

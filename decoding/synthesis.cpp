// Inverse transform and overlap-add of one audio block.
#include <span>

#include "decoding/core.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3::decoding {

void synthesise_block(Synthesis& s, const SynthesisBlock& input, bool fast, int block,
                      const std::array<float*, kMaxChannels>& pcm, ChannelBlocks* keep) noexcept {
  // Long blocks on the FFT path go four at a time; the rest one by one.
  std::array<int, kMaxChannels> batch{};
  int batched = 0;
  for (int ch = 0; ch < input.channels; ++ch) {
    const BlockCoefficients& coef = *input.coef[ch];
    if ((input.short_blocks >> ch) & 1) {
      imdct256_pair_windowed(coef, s.transformed[ch], fast);
    } else if (fast) {
      batch[batched++] = ch;
    } else {
      imdct512_windowed(coef, s.transformed[ch], false);
    }
  }
  int done = 0;
  for (; done + 4 <= batched; done += 4) {
    const int* c = batch.data() + done;
    imdct512_windowed_batch4(*input.coef[c[0]], *input.coef[c[1]], *input.coef[c[2]], *input.coef[c[3]],
                             s.transformed[c[0]], s.transformed[c[1]], s.transformed[c[2]], s.transformed[c[3]]);
  }
  for (; done < batched; ++done) imdct512_windowed(*input.coef[batch[done]], s.transformed[batch[done]], true);

  for (int ch = 0; ch < input.channels; ++ch) {
    const WindowedBlock& x = s.transformed[ch];
    overlap_add_block(x, s.delay[ch], std::span<float, kBlockSamples>(pcm[ch] + kBlockSamples * block, kBlockSamples));
    if (keep) (*keep)[ch] = x;
  }
}

}  // namespace ac3::decoding

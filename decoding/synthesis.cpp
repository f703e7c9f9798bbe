// Inverse transform and overlap-add of one audio block.
#include <span>

#include "decoding/core.hpp"
#include "foundations/dsp/transform_fused_internal.hpp"
#include "kestrune/ac3/transform.hpp"

namespace ac3::decoding {

void synthesise_block(Synthesis& s, const SynthesisBlock& input, bool fast, int block,
                      const std::array<float*, kMaxChannels>& pcm, ChannelBlocks* keep) noexcept {
  auto pcm_of = [&](int ch) { return std::span<float, kBlockSamples>(pcm[ch] + kBlockSamples * block, kBlockSamples); };
  // Long blocks on the FFT path go four at a time; the rest one by one.
  // Unless the windowed outputs are kept, those long blocks go straight on
  // to the overlap-add.
  std::array<int, kMaxChannels> batch{};
  int batched = 0;
  std::uint8_t added = 0;  // bit ch: channel ch's overlap-add is done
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
    if (keep) {
      imdct512_windowed_batch4(*input.coef[c[0]], *input.coef[c[1]], *input.coef[c[2]], *input.coef[c[3]],
                               s.transformed[c[0]], s.transformed[c[1]], s.transformed[c[2]], s.transformed[c[3]]);
    } else {
      imdct512_overlap_add_batch4({*input.coef[c[0]], *input.coef[c[1]], *input.coef[c[2]], *input.coef[c[3]]},
                                  {s.delay[c[0]], s.delay[c[1]], s.delay[c[2]], s.delay[c[3]]},
                                  {pcm_of(c[0]), pcm_of(c[1]), pcm_of(c[2]), pcm_of(c[3])});
      for (int i = 0; i < 4; ++i) added |= static_cast<std::uint8_t>(1u << c[i]);
    }
  }
  for (; done < batched; ++done) {
    const int ch = batch[done];
    if (keep) {
      imdct512_windowed(*input.coef[ch], s.transformed[ch], true);
    } else {
      imdct512_overlap_add(*input.coef[ch], s.delay[ch], pcm_of(ch));
      added |= static_cast<std::uint8_t>(1u << ch);
    }
  }

  for (int ch = 0; ch < input.channels; ++ch) {
    if ((added >> ch) & 1) continue;
    const WindowedBlock& x = s.transformed[ch];
    overlap_add_block(x, s.delay[ch], pcm_of(ch));
    if (keep) (*keep)[ch] = x;
  }
}

}  // namespace ac3::decoding

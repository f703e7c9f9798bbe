// Concealment PCM: a fade of the last good block, or its tail followed by
// silence, continuing the overlap-add of the frames before.
#include <algorithm>
#include <cmath>

#include "decoding/core.hpp"

namespace ac3::decoding {

namespace {

// 10^(-1/6): -10/3 dB per block.
constexpr double kFadePerBlock = 0.6812920690579611;

}  // namespace

void conceal_frame(Synthesis& s, ConcealStore& store, Concealment mode, int blocks,
                   const std::array<float*, kMaxChannels>& pcm) noexcept {
  const int n = store.channels;
  ChannelBlocks& last = store.last_block();
  if (mode == Concealment::kFade) {
    for (int k = 0; k < blocks; ++k) {
      const double gain = std::pow(kFadePerBlock, k + 1);
      for (int c = 0; c < n; ++c) {
        float* block = pcm[c] + kBlockSamples * k;
        auto& delay = s.delay[c];
        for (int i = 0; i < kBlockSamples; ++i) {
          block[i] = static_cast<float>(2.0 * (last[c][i] * gain + delay[i]));
          delay[i] = last[c][kBlockSamples + i] * gain;
        }
      }
    }
    // A following concealed frame continues the same fade.
    const double carry = std::pow(kFadePerBlock, blocks);
    for (int c = 0; c < n; ++c) {
      for (double& v : last[c]) v *= carry;
    }
  } else {
    for (int c = 0; c < n; ++c) {
      float* samples = pcm[c];
      for (int i = 0; i < kBlockSamples; ++i) samples[i] = static_cast<float>(2.0 * s.delay[c][i]);
      std::fill(samples + kBlockSamples, samples + kBlockSamples * blocks, 0.0f);
      s.delay[c].fill(0.0);
      last[c].fill(0.0);
    }
  }
}

}  // namespace ac3::decoding

// Concealment: a damaged frame is replaced by a fade of the last good block,
// or by the last good block's tail followed by silence.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ac3/decoder_internal.hpp"

namespace ac3 {

namespace ac3dec {

namespace {

// 10^(-1/6): -10/3 dB per block.
constexpr double kFadePerBlock = 0.6812920690579611;

}  // namespace

void capture_good_frame(FrameDecoder::State& st, DecodedFrame& frame) {
  ConcealStore& store = st.conceal;
  store.stored = true;
  store.fill = 1 - store.fill;  // the buffers filled in block 5 become the last good block
  store.channels = fullbw_channel_count(frame.acmod) + (frame.lfe ? 1 : 0);
  // The header and blksw are kept, the PCM is not.
  std::vector<std::vector<float>> channels = std::move(frame.channels);
  store.frame = frame;
  frame.channels = std::move(channels);
  store.frame.channels.clear();
  store.frame.concealed = false;
}

}  // namespace ac3dec

std::expected<DecodedFrame, DecodeError> FrameDecoder::conceal(DecodeError error,
                                                               std::span<const std::span<float>> out) {
  using namespace ac3dec;
  State& st = *state_;
  const DecoderConfig& cfg = st.config;
  ConcealStore& store = st.conceal;
  if (cfg.concealment == 0 || !store.stored) return std::unexpected(error);

  const int n = store.channels;
  const DecodedFrame& stored = store.frame;
  std::size_t spans = static_cast<std::size_t>(n);
  std::array<float*, kMaxChannels> pcm{};
  DecodedFrame frame;
  if (out.empty()) {
    frame.channels.assign(static_cast<std::size_t>(n), std::vector<float>(kFrameSamples, 0.0f));
    for (int c = 0; c < n; ++c) pcm[c] = frame.channels[c].data();
  } else {
    const auto needed = output_spans_needed(cfg, stored, n, out);
    if (!needed) return std::unexpected(error);
    spans = *needed;
    for (int c = 0; c < n; ++c) pcm[c] = out[c].data();
  }
  std::vector<std::vector<float>> channels = std::move(frame.channels);
  frame = stored;
  frame.channels = std::move(channels);
  frame.dynrng.fill(0);
  frame.dynrng2.fill(0);
  frame.conceal_error = error;
  frame.conceal_muted = cfg.concealment != 1;
  frame.concealed = true;

  auto& last = store.last_block();
  if (cfg.concealment == 1) {
    for (int k = 0; k < kBlocks; ++k) {
      const double gain = std::pow(kFadePerBlock, k + 1);
      for (int c = 0; c < n; ++c) {
        float* block = pcm[c] + kBlockSamples * k;
        auto& delay = st.delay[c];
        for (int i = 0; i < kBlockSamples; ++i) {
          block[i] = static_cast<float>(2.0 * (last[c][i] * gain + delay[i]));
          delay[i] = last[c][kBlockSamples + i] * gain;
        }
      }
    }
    // A following concealed frame continues the same fade.
    const double carry = std::pow(kFadePerBlock, kBlocks);
    for (int c = 0; c < n; ++c) {
      for (double& v : last[c]) v *= carry;
    }
  } else {
    for (int c = 0; c < n; ++c) {
      float* samples = pcm[c];
      for (int i = 0; i < kBlockSamples; ++i) samples[i] = static_cast<float>(2.0 * st.delay[c][i]);
      std::fill(samples + kBlockSamples, samples + kFrameSamples, 0.0f);
      st.delay[c].fill(0.0);
      last[c].fill(0.0);
    }
  }

  apply_output_stage(st, frame, out, spans);
  return frame;
}

}  // namespace ac3

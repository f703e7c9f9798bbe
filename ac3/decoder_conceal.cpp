// Concealment: a damaged frame is replaced by a fade of the last good block,
// or by the last good block's tail followed by silence.
#include <algorithm>
#include <utility>

#include "ac3/decoder_internal.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3 {

namespace detail {

void capture_good_frame(FrameDecoder::State& st, DecodedFrame& frame) {
  ConcealStore& store = st.conceal;
  // The buffers filled in block 5 become the last good block.
  store.commit(fullbw_channel_count(frame.acmod) + (frame.lfe ? 1 : 0));
  // The header and blksw are kept, the PCM is not.
  std::vector<std::vector<float>> channels = std::move(frame.channels);
  store.frame = frame;
  frame.channels = std::move(channels);
  store.frame.channels.clear();
  store.frame.concealed = false;
}

}  // namespace detail

std::expected<DecodedFrame, DecodeError> FrameDecoder::conceal(DecodeError error,
                                                               std::span<const std::span<float>> out) {
  using namespace detail;
  State& st = *state_;
  const DecoderConfig& cfg = st.config;
  ConcealStore& store = st.conceal;
  if (cfg.concealment == 0 || !store.stored) return std::unexpected(error);

  const int n = store.channels;
  const DecodedFrame& stored = store.frame;
  DecodedFrame frame;
  std::vector<std::vector<float>> channels;
  const auto chosen = out.empty() ? std::optional(decoding::own_channels(channels, n, a52::kFrameSamples))
                                  : decoding::caller_spans(out, n,
                                                           output_channel_count(cfg.output, stored.acmod, stored.lfe),
                                                           a52::kFrameSamples);
  if (!chosen) return std::unexpected(error);
  frame = stored;
  frame.channels = std::move(channels);
  frame.dynrng.fill(0);
  frame.dynrng2.fill(0);
  frame.conceal_error = error;
  frame.conceal_muted = cfg.concealment != 1;
  frame.concealed = true;

  decoding::conceal_frame(st.synthesis, store,
                          cfg.concealment == 1 ? decoding::Concealment::kFade : decoding::Concealment::kMute, a52::kFrameBlocks,
                          chosen->pcm);
  apply_output_stage(st, frame, *chosen);
  return frame;
}

}  // namespace ac3

// Substitutes for lost substreams, made from the row's concealment record.
#include "eac3/decoder/decoder_state.hpp"

namespace ac3::eac3_decoder_detail {

std::optional<DecodedSubstream> conceal(Eac3Decoder::Impl& st, DecodeError error, int row) {
  ConcealRecord* record = st.conceal_records[static_cast<std::size_t>(row)].get();
  // With no record, or a record whose store holds no block yet, nothing is returned and the caller
  // passes the original error on.
  if (!record || !record->store.stored) return std::nullopt;
  DecodedSubstream substitute = record->substream;
  // Dynamic range, object metadata and object audio belong to a frame's own audio, so they are
  // dropped; the other header fields stay those of the last good substream.
  substitute.dynrng = {};
  substitute.dynrng2 = {};
  substitute.object_metadata.reset();
  substitute.object_audio.clear();
  const int blocks = eac3_blocks_per_syncframe(substitute.numblkscod);
  const int channels = record->store.channels;
  // The channel count comes from the store, and each channel starts as blocks * kBlockSamples
  // zeros for conceal_frame to fill.
  substitute.channels.assign(static_cast<std::size_t>(channels),
                             std::vector<float>(static_cast<std::size_t>(blocks * kBlockSamples), 0.0f));
  auto& delay = st.delay_buffers[static_cast<std::size_t>(row)];
  // A row that has no overlap state yet gets an empty one here.
  if (!delay) delay = std::make_unique<DelayBuffer>();
  std::array<float*, decoding::kMaxChannels> pcm{};
  for (int ch = 0; ch < channels; ++ch) pcm[ch] = substitute.channels[static_cast<std::size_t>(ch)].data();
  // The caller returns before this when concealment is 0, so mode 1 fades and any other mode
  // mutes.
  const bool fade = st.config.concealment == 1;
  decoding::conceal_frame(*delay, record->store, fade ? decoding::Concealment::kFade : decoding::Concealment::kMute,
                          blocks, pcm);
  substitute.concealed = Concealment{error, fade ? Concealment::kFaded : Concealment::kMuted};
  return substitute;
}

}  // namespace ac3::eac3_decoder_detail

// Where a frame's PCM goes, and the output stage over it.
#include <algorithm>

#include "decoding/core.hpp"

namespace ac3::decoding {

// Every channel is zeroed for the new frame, so whatever the previous frame left in the owned
// vectors is gone before synthesis writes into them.
Destination own_channels(std::vector<std::vector<float>>& owned, int channels, int samples) {
  // Each channel filled in place: no template vector to allocate and copy.
  owned.resize(static_cast<std::size_t>(channels));
  // count stays 0 here, which apply_output_stage reads as "use the owned channels".
  Destination d;
  for (int c = 0; c < channels; ++c) {
    owned[c].assign(static_cast<std::size_t>(samples), 0.0f);
    d.pcm[c] = owned[c].data();
  }
  return d;
}

std::optional<Destination> caller_spans(std::span<const std::span<float>> out, int channels, int outputs,
                                        int samples) noexcept {
  // The span count is the larger of decoded channels and outputs: a lone centre downmixed to two
  // outputs needs two spans though only one channel is decoded, and only the first `channels`
  // spans get a pcm pointer.
  const std::size_t count = static_cast<std::size_t>(std::max(channels, outputs));
  const std::size_t length = static_cast<std::size_t>(samples);
  if (count > static_cast<std::size_t>(kMaxChannels) || out.size() < count) return std::nullopt;
  Destination d;
  for (std::size_t i = 0; i < count; ++i) {
    // One short span refuses the whole destination; spans past count are never looked at.
    if (out[i].size() < length) return std::nullopt;
    d.spans[i] = out[i].first(length);
  }
  for (int c = 0; c < channels; ++c) d.pcm[c] = d.spans[c].data();
  d.count = count;
  return d;
}

void apply_output_stage(OutputStage& stage, const Destination& destination,
                        std::vector<std::vector<float>>& owned, Acmod acmod, bool lfe, const MixLevels& levels,
                        int dialnorm, std::optional<std::int32_t> dialnorm2) {
  // The owned path goes through the vector overload, which may resize the owned channels to the
  // stage's output count.
  if (destination.count == 0) {
    stage.apply(owned, acmod, lfe, levels, dialnorm, dialnorm2);
  } else {
    stage.apply(std::span<const std::span<float>>(destination.spans.data(), destination.count), acmod, lfe, levels,
                dialnorm, dialnorm2);
  }
}

}  // namespace ac3::decoding

// Encodes one frame of a tone with the installed library and decodes it back.
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "kestrune/ac3.hpp"

// Returns 1 if encoding fails or the decoded frame does not come back with two channels, so a
// broken install shows up as a failing exit status.
int main() {
  std::vector<std::vector<float>> pcm(2, std::vector<float>(1536));
  // Both channels get the same sine at a quarter of full scale, with 1536 samples each, the amount
  // handed to one encode_frame call.
  for (std::size_t i = 0; i < 1536; ++i) pcm[0][i] = pcm[1][i] = 0.25f * static_cast<float>(std::sin(0.05 * i));
  const std::vector<std::span<const float>> in(pcm.begin(), pcm.end());
  ac3::FrameEncoder encoder(ac3::EncoderConfig{});
  const auto frame = encoder.encode_frame(in);
  if (!frame) return 1;
  ac3::FrameDecoder decoder;
  const auto decoded = decoder.decode_frame(std::as_bytes(std::span(*frame)));
  if (!decoded || decoded->channels.size() != 2) return 1;
  std::printf("installed kestrune: %zu-byte frame decoded to %zu channels\n", frame->size(), decoded->channels.size());
  return 0;
}

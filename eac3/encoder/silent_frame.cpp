// Syncframes that decode to silence, put together without an encoder: no
// coding tool, every exponent at 24, SNR offset 0 (so every bap is 0) and
// no mantissas.
#include <array>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::eac3 {
namespace {

// The silent frame's record: no coding tool, one run of exponents 24 per
// slot over bandwidth code `chbwcod`, no mantissas.
FrameSyntax silent_syntax(const FrameConfig& config, int chbwcod, ExpStrategy strategy) {
  FrameSyntax frame;
  frame.chbwcod = chbwcod;
  // A run coarser than D15 over every block is not what a frame strategy
  // code implies.
  frame.expstre = strategy != ExpStrategy::kD15;
  const int nfchans = fullbw_channel_count(config.acmod);
  for (int ch = 0; ch < nfchans; ++ch) {
    frame.chansyntax.push_back(detail::quiet_slot(a52::channel_end_bin(chbwcod), strategy));
  }
  if (config.lfe) frame.chansyntax.push_back(detail::quiet_slot(a52::kLfeEndBin, ExpStrategy::kD15));
  return frame;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FrameError> build_silent_frame(const FrameConfig& config,
                                                                        std::span<const std::uint8_t> aux) {
  if (config.dialnorm < 1 || config.dialnorm > 31) return std::unexpected(FrameError::kInvalidDialnorm);
  if (auto valid = validate_frame_config(config); !valid) return std::unexpected(valid.error());
  if (config.vbr) return std::unexpected(FrameError::kInvalidBitrate);

  const int blocks = detail::blocks_of(config.numblkscod);
  const auto words = static_cast<std::uint32_t>(detail::frame_words_for_rate(config.bitrate_kbps, config.sample_rate, blocks));
  const int chbwcod = config.chbwcod < 0 ? 60 : config.chbwcod;
  auto full = assemble_syncframe(config, words, silent_syntax(config, chbwcod, ExpStrategy::kD15), aux);
  if (full || full.error() != FrameError::kInvalidBitrate) return full;
  // A short frame at a low rate cannot hold full-bandwidth D15 exponents,
  // but the configuration check has made sure it holds the smallest frame
  // (bandwidth code 0, D45 exponents), which decodes to the same silence;
  // the encoder's own frames narrow that far too when they must.
  return assemble_syncframe(config, words, silent_syntax(config, 0, ExpStrategy::kD45), aux);
}

}  // namespace ac3::eac3

// Syncframes that decode to silence, put together without an encoder: no
// coding tool, every exponent at 24, SNR offset 0 (so every bap is 0) and
// no mantissas.
#include <array>

#include "eac3/encoder/frame_size.hpp"
#include "eac3/encoder/syncframe_writer.hpp"
#include "kestrune/ac3/a52.hpp"

namespace ac3::eac3 {
namespace {

// One D15 run over `end` exponents of 24, covering every block.
ChannelSyntax silent_slot(int end) {
  static constexpr std::array<std::uint8_t, 256> kQuiet = [] {
    std::array<std::uint8_t, 256> e{};
    e.fill(24);
    return e;
  }();
  ChannelSyntax ch;
  ch.start_bin = 0;
  ch.end_bin = end;
  ch.runs.resize(1);
  RunSyntax& run = ch.runs[0];
  run.first_block = 0;
  run.strategy = ExpStrategy::kD15;
  encode_exponents(std::span(kQuiet).first(static_cast<std::size_t>(end)), ExpStrategy::kD15, run.exponents);
  ch.run_count = 1;
  return ch;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FrameError> build_silent_frame(const FrameConfig& config,
                                                                        std::span<const std::uint8_t> aux) {
  if (config.dialnorm < 1 || config.dialnorm > 31) return std::unexpected(FrameError::kInvalidDialnorm);
  if (auto valid = validate_frame_config(config); !valid) return std::unexpected(valid.error());
  if (config.vbr) return std::unexpected(FrameError::kInvalidBitrate);

  const int chbwcod = config.chbwcod < 0 ? 60 : config.chbwcod;
  FrameSyntax frame;
  frame.chbwcod = chbwcod;
  const int nfchans = fullbw_channel_count(config.acmod);
  for (int ch = 0; ch < nfchans; ++ch) frame.chansyntax.push_back(silent_slot(a52::channel_end_bin(chbwcod)));
  if (config.lfe) frame.chansyntax.push_back(silent_slot(a52::kLfeEndBin));

  const int blocks = detail::blocks_of(config.numblkscod);
  const auto words = static_cast<std::uint32_t>(detail::frame_words_for_rate(config.bitrate_kbps, config.sample_rate, blocks));
  return assemble_syncframe(config, words, frame, aux);
}

}  // namespace ac3::eac3

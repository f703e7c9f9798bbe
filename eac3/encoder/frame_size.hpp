// Bit rates as E-AC-3 frame sizes. A syncframe of `blocks` audio blocks
// spans blocks x 256 samples, so every conversion scales with the block
// count: a rate means the same bits per second whatever the frame length.
#pragma once

#include <cstdint>

#include "kestrune/ac3/types.hpp"

namespace ac3::eac3::detail {

inline constexpr int kMaxFrameWords = 2048;  // frmsiz is 11 bits: words - 1

inline constexpr int blocks_of(std::int32_t numblkscod) noexcept {
  constexpr int kBlocks[4] = {1, 2, 3, 6};
  return kBlocks[numblkscod & 3];
}

// floor(floor(blocks x kbps x 256000 / rate_Hz) / 16) in 64 bits; 0 for an
// unknown rate.
inline std::uint64_t frame_words_for_rate(std::uint64_t kbps, SampleRate rate, int blocks) noexcept {
  const unsigned hz = sample_rate_hz(rate);
  if (hz == 0) return 0;
  return static_cast<std::uint64_t>(blocks) * kbps * 256000u / hz / 16u;
}

}  // namespace ac3::eac3::detail

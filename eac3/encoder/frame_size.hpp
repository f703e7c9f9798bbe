// Bit rates as E-AC-3 frame sizes. A syncframe of `blocks` audio blocks
// spans blocks x 256 samples, so every conversion scales with the block
// count: a rate means the same bits per second whatever the frame length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrune/ac3/types.hpp"
#include "kestrune/eac3/encoder.hpp"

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

// The bits (without the 18 closing ones) of the smallest syncframe the
// configuration can code: the last rung of the step-down ladder with the
// side information nothing takes off at its largest and no aux bytes
// (smallest_frame.cpp). Every frame of the configuration, stepped down as
// far as it must, takes at most these bits plus its aux bytes' skip field.
// An independent substream counts a compr word always; a dependent one when
// `programme_compr` says its programme carries compr.
[[nodiscard]] std::uint64_t smallest_frame_bits(const FrameConfig& config, bool programme_compr = false);

// Whether the configuration's fewest words hold its smallest frame.
[[nodiscard]] bool smallest_frame_fits(const FrameConfig& config, bool programme_compr = false);

// The most aux bytes (at most 511) that every frame of a valid configuration
// carries: what its fewest words leave beside its smallest frame, less the
// skip field's flags (one a block) and length. A frame stepped down as far
// as it must then still fits (config_checks.cpp).
[[nodiscard]] std::size_t aux_capacity(const FrameConfig& config);

}  // namespace ac3::eac3::detail

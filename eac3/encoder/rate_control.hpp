// The arithmetic of the E-AC-3 rate control that stands apart from a
// frame's allocation: frame sizes from bit counts, the variable-frame-size
// cap and the long-term target's update.
#pragma once

#include <cstdint>
#include <optional>

#include "eac3/encoder/encoder_state.hpp"

namespace ac3::eac3::detail {

// A frame size in words, and the mantissa budget when the mantissas must
// be cut to fit it.
struct FrameWords {
  std::uint32_t words = 0;
  std::optional<std::int64_t> budget;
};

// The words a frame of `overhead` side-information bits and `mantissas`
// mantissa bits (plus the 18 closing bits) takes. Without `fixed`: its
// natural size, or nothing past 2048 words. With `fixed` (0 taken as 1,
// above 2048 as 2048): the natural size when it fits in `fixed`, else
// `fixed` words with the budget left for the mantissas, or nothing when not
// even the side information fits.
[[nodiscard]] std::optional<FrameWords> frame_words_for_bits(std::int64_t overhead, std::int64_t mantissas,
                                                             std::optional<std::uint32_t> fixed) noexcept;

// The cap of a variable frame: with an average, the room the long-term
// average leaves this frame (at most the maximum rate's size), raised to
// what the side information needs; without one, the maximum rate's size,
// or nothing.
[[nodiscard]] std::optional<std::uint32_t> vbr_frame_words(const EncoderState& s, std::int64_t overhead) noexcept;

// After a frame of `words` words is written: the ring of recent sizes takes
// it, and the quality target moves by 64 per unit of the frame's relative
// deviation from the average (not upwards after a frame the cap cut).
void update_vbr_state(VbrState& v, std::uint32_t words, bool constrained) noexcept;

}  // namespace ac3::eac3::detail

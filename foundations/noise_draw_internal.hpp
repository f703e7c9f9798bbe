// Many values at once of a noise generator of the decoders' form: a xorshift32
// state and (state / (2^32 - 1) * 2 - 1) * scale, as the dither has it.
#pragma once

#include <cstdint>

namespace ac3::foundations_detail {

// out[0..n) = the next n values, `state` left where n single steps would
// leave it; the same values bit for bit. Four states are carried side by
// side, each jumping four steps at once, so the serial xorshift chain no
// longer sets the pace.
void draw_noise(std::uint32_t& state, double scale, double* out, int n) noexcept;

}  // namespace ac3::foundations_detail

// The exponent coders writing into a caller's record, for the encoders.
#pragma once

#include <cstdint>
#include <span>

#include "kestrune/ac3/exponents.hpp"

namespace ac3 {

// encode_exponents and encode_coupling_exponents into `out`, whose code
// vector keeps its capacity: an encoder that codes every frame into the
// same records allocates nothing once they have grown.
void encode_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy, EncodedExponents& out);
void encode_coupling_exponents(std::span<const std::uint8_t> exponents, ExpStrategy strategy, EncodedExponents& out);

}  // namespace ac3

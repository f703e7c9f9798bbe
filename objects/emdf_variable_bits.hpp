// Reading variable_bits fields, shared by the EMDF container reader.
#pragma once

#include <cstdint>

#include "kestrune/ac3/bits.hpp"

namespace ac3::emdf::detail {

// A value read in variable_bits(n) form (1 <= n <= 16), computed in 64 bits
// so that callers can refuse values past 32 bits. Long chains of groups
// saturate at kVariableBitsOverflow instead of wrapping, so that a damaged
// field never turns into a small value.
inline constexpr std::uint64_t kVariableBitsOverflow = std::uint64_t{1} << 40;

[[nodiscard]] std::uint64_t read_variable_bits(BitReader& reader, int n) noexcept;

}  // namespace ac3::emdf::detail

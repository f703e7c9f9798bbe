// The fixed values of the EMDF container syntax, shared by the container
// reader and writer so that the two cannot drift apart.
#pragma once

#include <cstdint>

namespace ac3::emdf::detail {

inline constexpr std::uint32_t kSyncWord = 0x5838;
// A payload id from this value on is sent as the escape followed by the
// rest in variable_bits(5).
inline constexpr std::uint32_t kIdEscape = 31;

}  // namespace ac3::emdf::detail

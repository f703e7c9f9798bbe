// Channel counting of chanmap words, shared by the location and allocation code.
#pragma once

#include <bit>
#include <cstdint>

namespace ac3::foundations_detail {

// Bits 10, 9, 6, 5, 4 and 2 each name two locations.
inline constexpr std::uint16_t kPairBits = 0x0674;
inline constexpr std::uint16_t kLfeBit = 0x0001;
inline constexpr std::uint16_t kLfe2Bit = 0x0002;

// Locations named by the word, LFE and LFE2 included.
constexpr int channel_count(std::uint16_t chanmap) noexcept {
  return std::popcount(chanmap) + std::popcount(static_cast<std::uint16_t>(chanmap & kPairBits));
}

}  // namespace ac3::foundations_detail

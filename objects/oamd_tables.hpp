// Code tables of the object audio metadata payload, shared by its writer and
// reader.
#pragma once

#include <array>
#include <cstdint>

namespace ac3::oba::detail {

inline constexpr std::int32_t kRampDuration[4] = {0, 512, 1536, -1};  // -1: from the next field
inline constexpr std::array<std::int32_t, 16> kRampTable{32,   64,   128,  256,  320,  480,
                                                         1000, 1001, 1024, 1600, 1601, 1602,
                                                         1920, 2000, 2002, 2048};
inline constexpr std::array<std::int32_t, 4> kSampleOffsetTable{8, 16, 18, 24};
inline constexpr std::array<double, 16> kDistanceTable{1.1, 1.3, 1.6,  2.0,  2.5,  3.2,  4.0,  5.0,
                                                       6.3, 7.9, 10.0, 12.6, 15.8, 20.0, 25.1, 50.1};
inline constexpr double kAtInfinityDistance = 1.1;
inline constexpr std::array<double, 4> kDepthFactorTable{0.25, 0.5, 1.0, 2.0};

inline constexpr int kPositionSteps = 62;  // x and y
inline constexpr int kHeightSteps = 15;    // z
inline constexpr int kSizeSteps = 31;
inline constexpr int kPrioritySteps = 32;

// Element ids.
inline constexpr std::uint32_t kObjectElement = 1;
inline constexpr std::uint32_t kElement2 = 2;
inline constexpr std::uint32_t kElement5 = 5;

// The ten bits of a standard bed mask go on the wire from bit 0x001 to bit
// 0x200, a non-standard mask's 17 bits from bit 0 to bit 16: the reverse of
// their numeric order.
constexpr std::uint32_t reverse_bits(std::uint32_t value, int bits) noexcept {
  std::uint32_t out = 0;
  for (int i = 0; i < bits; ++i) out |= ((value >> i) & 1u) << (bits - 1 - i);
  return out;
}

}  // namespace ac3::oba::detail

// Bed channel labels: the channels a standard bed mask names, their texts
// and their places in the room.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrune/oba/program.hpp"

namespace ac3::oba {

enum class BedLabel : std::uint8_t {
  kL = 0,
  kR = 1,
  kC = 2,
  kLfe = 3,
  kLs = 4,
  kRs = 5,
  kLb = 6,
  kRb = 7,
  kTfl = 8,
  kTfr = 9,
  kTsl = 10,
  kTsr = 11,
  kTbl = 12,
  kTbr = 13,
  kLw = 14,
  kRw = 15,
  kLfe2 = 16,
};

// One row of the standard bed mask: a mask bit and the label (or pair of
// labels) it produces.
struct BedMaskRow {
  std::uint16_t mask_bit;
  std::uint8_t first;
  std::uint8_t second;
  std::uint8_t pair;
};

// The ten rows of the standard bed mask, from bit 0x200 (L/R) down to bit
// 0x001 (LFE2). Bits above 0x200 name no channel.
extern const BedMaskRow kBedMaskRows[10];

// The labels a standard mask names, in table order (a pair gives both).
[[nodiscard]] std::vector<BedLabel> bed_labels(std::uint16_t mask);

// The channel count of a standard mask: 2 per set pair bit, 1 per set
// single bit; at most 17.
[[nodiscard]] int bed_channel_count(std::uint16_t mask) noexcept;

// The label's text; "?" for values past kLfe2.
[[nodiscard]] std::string_view describe(BedLabel label) noexcept;

// The label's place in the room; the room centre for values past kLfe2.
[[nodiscard]] Position bed_label_position(BedLabel label) noexcept;

}  // namespace ac3::oba

// Bed channel labels and the standard bed mask.
#include "kestrune/oba/bed_labels.hpp"

#include <array>
#include <bit>

namespace ac3::oba {
namespace {

// The numeric value of a label, as kBedMaskRows stores it.
constexpr std::uint8_t label(BedLabel l) { return static_cast<std::uint8_t>(l); }

struct LabelInfo {
  std::string_view text;
  Position position;
};

// Indexed by the numeric value of BedLabel, so the entries must keep the enum's order; describe
// and bed_label_position read it. LFE and LFE2 share C's position.
constexpr std::array<LabelInfo, 17> kLabels{{
    {"L", {0.0, 0.0, 0.0}},
    {"R", {1.0, 0.0, 0.0}},
    {"C", {0.5, 0.0, 0.0}},
    {"LFE", {0.5, 0.0, 0.0}},
    {"Ls", {0.0, 0.5, 0.0}},
    {"Rs", {1.0, 0.5, 0.0}},
    {"Lb", {0.0, 1.0, 0.0}},
    {"Rb", {1.0, 1.0, 0.0}},
    {"Tfl", {0.0, 0.0, 1.0}},
    {"Tfr", {1.0, 0.0, 1.0}},
    {"Tsl", {0.0, 0.5, 1.0}},
    {"Tsr", {1.0, 0.5, 1.0}},
    {"Tbl", {0.0, 1.0, 1.0}},
    {"Tbr", {1.0, 1.0, 1.0}},
    {"Lw", {0.0, 0.25, 0.0}},
    {"Rw", {1.0, 0.25, 0.0}},
    {"LFE2", {0.5, 0.0, 0.0}},
}};

}  // namespace

// Rows run from bit 0x200 down, and bed_labels emits labels in this order; a pair flag of 1 adds
// the second label. Example: mask 0x3C0 gives L, R, C, LFE, Ls, Rs, which is 6 channels.
const BedMaskRow kBedMaskRows[10] = {
    {0x200, label(BedLabel::kL), label(BedLabel::kR), 1},
    {0x100, label(BedLabel::kC), label(BedLabel::kC), 0},
    {0x080, label(BedLabel::kLfe), label(BedLabel::kLfe), 0},
    {0x040, label(BedLabel::kLs), label(BedLabel::kRs), 1},
    {0x020, label(BedLabel::kLb), label(BedLabel::kRb), 1},
    {0x010, label(BedLabel::kTfl), label(BedLabel::kTfr), 1},
    {0x008, label(BedLabel::kTsl), label(BedLabel::kTsr), 1},
    {0x004, label(BedLabel::kTbl), label(BedLabel::kTbr), 1},
    {0x002, label(BedLabel::kLw), label(BedLabel::kRw), 1},
    {0x001, label(BedLabel::kLfe2), label(BedLabel::kLfe2), 0},
};

std::vector<BedLabel> bed_labels(std::uint16_t mask) {
  std::vector<BedLabel> labels;
  for (const BedMaskRow& row : kBedMaskRows) {
    // Bits outside the ten row bits, such as 0x400, are ignored here and in bed_channel_count.
    if ((mask & row.mask_bit) == 0) continue;
    labels.push_back(static_cast<BedLabel>(row.first));
    if (row.pair != 0) labels.push_back(static_cast<BedLabel>(row.second));
  }
  return labels;
}

int bed_channel_count(std::uint16_t mask) noexcept {
  int count = 0;
  for (const BedMaskRow& row : kBedMaskRows) {
    if ((mask & row.mask_bit) != 0) count += row.pair != 0 ? 2 : 1;
  }
  return count;
}

std::string_view describe(BedLabel label) noexcept {
  const auto index = static_cast<std::size_t>(label);
  // A value past the table gives "?" rather than reading out of range.
  return index < kLabels.size() ? kLabels[index].text : std::string_view{"?"};
}

Position bed_label_position(BedLabel label) noexcept {
  const auto index = static_cast<std::size_t>(label);
  // A value past the table gives a default Position.
  return index < kLabels.size() ? kLabels[index].position : Position{};
}

}  // namespace ac3::oba

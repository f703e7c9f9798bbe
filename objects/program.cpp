// The object count rule of a programme and the objects that joint object
// coding carries.
#include "kestrune/oba/program.hpp"

#include <bit>

#include "kestrune/oba/bed_labels.hpp"

namespace ac3::oba {
namespace {

// Object counts of the intermediate spatial format, indexed by isf_index.
constexpr std::int64_t kIsfObjects[6] = {4, 8, 10, 14, 15, 30};

// In dynamic-only programmes the bed reduces to the LFE, one object or none; otherwise a nonzero
// nonstandard mask counts its set bits among the low 17, else the standard bed's channels, plus
// every extra bed and the extra bed objects.
std::int64_t bed_count(const Program& program) noexcept {
  if (program.dynamic_only) return program.lfe ? 1 : 0;
  std::int64_t count = program.nonstandard_bed != 0
                           ? std::popcount(program.nonstandard_bed & 0x1FFFFu)
                           : bed_channel_count(program.bed);
  for (const std::uint16_t mask : program.extra_beds) count += bed_channel_count(mask);
  return count + program.extra_bed_objects;
}

std::int64_t isf_count(const Program& program) noexcept {
  // After the cast, the single test against 6 makes every index whose unsigned value is 6 or more
  // count no objects.
  const auto index = static_cast<std::uint32_t>(program.isf_index);
  return index < 6 ? kIsfObjects[index] : 0;
}

}  // namespace

std::int64_t bed_and_isf_count(const Program& program) noexcept {
  return bed_count(program) + isf_count(program);
}

std::int64_t object_count(const Program& program) noexcept {
  return bed_and_isf_count(program) + program.dynamic_objects;
}

// Every object index except the LFE channels of the standard bed. Example: bed labels L, R, C,
// LFE, Ls, Rs with three dynamic objects gives n = 9 and indices 0, 1, 2, 4, 5, then 6, 7, 8.
std::vector<std::int32_t> joc_object_indices(const Program& program) {
  const std::int64_t n = object_count(program);
  std::vector<std::int32_t> indices;
  std::int64_t next = 0;
  if (program.dynamic_only) {
    next = program.lfe ? 1 : 0;
  } else {
    const std::vector<BedLabel> labels = bed_labels(program.bed);
    // The bound by n keeps a bed label list longer than the object count from adding indices past
    // the last object.
    for (std::size_t i = 0; i < labels.size() && static_cast<std::int64_t>(i) < n; ++i) {
      if (labels[i] != BedLabel::kLfe && labels[i] != BedLabel::kLfe2) {
        indices.push_back(static_cast<std::int32_t>(i));
      }
    }
    next = static_cast<std::int64_t>(labels.size());
  }
  for (std::int64_t i = next; i < n; ++i) indices.push_back(static_cast<std::int32_t>(i));
  return indices;
}

}  // namespace ac3::oba

// The object element: per block timing, then per object and block the basic
// (gain, priority) and rendering (position, zone, size, screen, snap)
// information, each part either sent, kept from the previous block or
// restored to its default.
#include <algorithm>
#include <array>

#include "objects/oamd_object_element.hpp"
#include "objects/oamd_tables.hpp"

namespace ac3::oba::detail {
namespace {

// The block count is a 3-bit field plus one, so it runs from 1 to 8, and every block index used
// with gain_slot stays below this bound.
constexpr int kMaxBlocks = 8;

// Sets the rendering fields back to their defaults. The distance factor and
// the at-infinity flag change only when a distance is sent.
void restore_rendering(DynamicObject& o) noexcept {
  // A default-constructed object supplies each restored value; the three sizes are zeroed directly
  // instead.
  const DynamicObject defaults;
  o.position = defaults.position;
  o.zone_constraints = defaults.zone_constraints;
  o.enable_elevation = defaults.enable_elevation;
  o.width = o.depth = o.height = 0.0;
  o.use_screen_ref = defaults.use_screen_ref;
  o.screen_factor = defaults.screen_factor;
  o.depth_factor = defaults.depth_factor;
  o.snap = defaults.snap;
  o.distance_specified = defaults.distance_specified;
}

// Element-wide state: the gain most recently decoded at each block
// position, by any object (gain code 3 repeats it).
struct ElementState {
  // Zero-initialized and shared by all objects of one element, so a code 3 at a block that no
  // object has yet decoded gives 0.0.
  std::array<double, kMaxBlocks> gain_slot{};
};

double read_gain(BitReader& r, ElementState& state, int block) {
  double gain = 0.0;
  // Codes 0 and 1 give 0.0 and -49.0; code 2 reads a 6-bit g where 15 - g is used below 15 and 14
  // - g from 15 on, which skips zero: g = 0 gives 15, g = 14 gives 1, g = 15 gives -1 and g = 63
  // gives -49.
  switch (r.read(2)) {
    case 0: gain = 0.0; break;
    case 1: gain = -49.0; break;
    case 2: {
      const int g = static_cast<int>(r.read(6));
      gain = g < 15 ? 15.0 - g : 14.0 - g;
      break;
    }
    default: gain = state.gain_slot[static_cast<std::size_t>(block)]; break;
  }
  // Every code stores its result, including code 3, so a later object at the same block repeats
  // the most recent gain.
  state.gain_slot[static_cast<std::size_t>(block)] = gain;
  return gain;
}

double read_priority(BitReader& r) {
  // A set bit means full priority; otherwise a 5-bit code is divided by kPrioritySteps.
  if (r.read(1) != 0) return 1.0;
  return static_cast<double>(r.read(5)) / kPrioritySteps;
}

// Basic information of an active object: gain and priority.
void read_basic(BitReader& r, ElementState& state, int block, double& gain, double& priority) {
  std::uint32_t parts = 3;  // block 0: both follow
  if (block > 0) {
    // Code 0 resets both values, code 2 keeps both from the previous block, code 1 reads both, and
    // code 3 reads a mask where bit 0 selects gain and bit 1 priority; a mask of 0 reads nothing.
    switch (r.read(2)) {
      case 0: gain = 0.0; priority = 1.0; return;
      case 1: break;
      case 2: return;
      default: parts = r.read(2); break;
    }
  }
  if (parts & 1u) gain = read_gain(r, state, block);
  if (parts & 2u) priority = read_priority(r);
}

// Decodes 3-bit two's complement: 0 to 3 stay as they are, while 4 to 7 become -4 to -1, so 6
// gives -2.
double signed3(std::uint32_t v) noexcept { return v >= 4 ? static_cast<double>(v) - 8.0 : v; }

void read_position(BitReader& r, int block, DynamicObject& o) {
  // Block 0 reads no flag and always takes the absolute form.
  const bool differential = block > 0 && r.read(1) != 0;
  if (differential) {
    const double dx = signed3(r.read(3));
    const double dy = signed3(r.read(3));
    const double dz = signed3(r.read(3));
    // The deltas are added in steps of the same size as the absolute codes, then clamped: x and y
    // to [0, 1] and z to [-1, 1].
    o.position.x = std::clamp(o.position.x + dx / kPositionSteps, 0.0, 1.0);
    o.position.y = std::clamp(o.position.y + dy / kPositionSteps, 0.0, 1.0);
    o.position.z = std::clamp(o.position.z + dz / kHeightSteps, -1.0, 1.0);
  } else {
    // A code of 63 is capped to 62, so both axes reach at most 62 steps.
    o.position.x = std::min(r.read(6), 62u) / static_cast<double>(kPositionSteps);
    o.position.y = std::min(r.read(6), 62u) / static_cast<double>(kPositionSteps);
    // A sign bit is followed by a 4-bit magnitude; a clear sign bit negates the magnitude.
    const bool non_negative = r.read(1) != 0;
    const double z = r.read(4) / static_cast<double>(kHeightSteps);
    o.position.z = non_negative ? z : -z;
  }
  // The distance flag follows either position form; when it is clear, the earlier distance factor
  // and at-infinity flag are kept.
  o.distance_specified = r.read(1) != 0;
  if (o.distance_specified) {
    o.at_infinity = r.read(1) != 0;
    o.distance_factor = o.at_infinity ? kAtInfinityDistance : kDistanceTable[r.read(4)];
  }
}

// Rendering information of an active dynamic object. False on size code 3.
bool read_rendering(BitReader& r, int block, DynamicObject& o) {
  // Mask bits: 1 selects position, 2 selects zone and elevation, 4 selects size and 8 selects
  // screen reference; the snap bit is read whatever the mask is.
  std::uint32_t groups = 0xF;  // block 0: every group follows
  if (block > 0) {
    switch (r.read(2)) {
      case 0: restore_rendering(o); return true;
      case 1: break;
      case 2: return true;
      default: groups = r.read(4); break;
    }
  }
  if (groups & 1u) read_position(r, block, o);
  if (groups & 2u) {
    o.zone_constraints = static_cast<std::uint8_t>(r.read(3));
    o.enable_elevation = r.read(1) != 0;
  }
  if (groups & 4u) {
    // The sizes are cleared before the code is read, so code 0 means zero size.
    o.width = o.depth = o.height = 0.0;
    switch (r.read(2)) {
      case 0: break;
      case 1: o.width = o.depth = o.height = r.read(5) / static_cast<double>(kSizeSteps); break;
      case 2:
        o.width = r.read(5) / static_cast<double>(kSizeSteps);
        o.depth = r.read(5) / static_cast<double>(kSizeSteps);
        o.height = r.read(5) / static_cast<double>(kSizeSteps);
        break;
      // Size code 3 rejects the whole element.
      default: return false;
    }
  }
  if (groups & 8u) {
    o.use_screen_ref = r.read(1) != 0;
    if (o.use_screen_ref) {
      // The 3-bit code plus one, divided by 8, gives 0.125 for code 0 and 1.0 for code 7.
      o.screen_factor = (r.read(3) + 1) / 8.0;
      o.depth_factor = kDepthFactorTable[r.read(2)];
    } else {
      o.screen_factor = 0.0;
      o.depth_factor = 1.0;
    }
  }
  o.snap = r.read(1) != 0;
  return true;
}

void skip_additional_data(BitReader& r) {
  // A flag, then a 4-bit count plus one, in bytes: a count of 0 skips 8 bits and a count of 15
  // skips 128.
  if (r.read(1) != 0) r.skip((static_cast<std::int64_t>(r.read(4)) + 1) * 8);
}

}  // namespace

bool read_object_element(BitReader& r, std::int64_t objects, std::int64_t dynamic_objects,
                         DecodedProgram& decoded) {
  std::int32_t sample_offset = 0;
  // Sample offset code 3 rejects the element.
  switch (r.read(2)) {
    case 0: break;
    case 1: sample_offset = kSampleOffsetTable[r.read(2)]; break;
    case 2: sample_offset = static_cast<std::int32_t>(r.read(5)); break;
    default: return false;
  }
  const int blocks = static_cast<int>(r.read(3)) + 1;
  decoded.blocks.resize(static_cast<std::size_t>(blocks));
  for (int k = 0; k < blocks; ++k) {
    ObjectInfoBlock& block = decoded.blocks[static_cast<std::size_t>(k)];
    // Only the first block carries the sample offset.
    block.sample_offset = k == 0 ? sample_offset : 0;
    block.block_offset_factor = static_cast<std::int32_t>(r.read(6));
    // Codes 0 to 2 index a fixed table; code 3 then chooses by one bit between a 4-bit table index
    // and a raw 11-bit duration (0 to 2047).
    const std::uint32_t ramp = r.read(2);
    if (ramp < 3) {
      block.ramp_duration = kRampDuration[ramp];
    } else if (r.read(1) != 0) {
      block.ramp_duration = kRampTable[r.read(4)];
    } else {
      block.ramp_duration = static_cast<std::int32_t>(r.read(11));
    }
    // Each block holds one entry for each dynamic object only.
    block.objects.resize(static_cast<std::size_t>(dynamic_objects));
  }
  // The five reserved bits are present only when this flag is 0.
  if (r.read(1) == 0) r.skip(5);  // reserved bits

  ElementState state;
  // Objects before this index are non-dynamic: their bits are read so that parsing stays aligned,
  // but nothing about them is stored.
  const std::int64_t first_dynamic = objects - dynamic_objects;
  for (std::int64_t o = 0; o < objects; ++o) {
    const bool dynamic = o >= first_dynamic;
    // Created anew for each object, so values carry from block to block within one object but
    // never between objects.
    DynamicObject running;
    for (int k = 0; k < blocks; ++k) {
      // The flag is inverted: a 0 bit marks the object active in this block.
      const bool active = r.read(1) == 0;
      if (active) {
        read_basic(r, state, k, running.gain_db, running.priority);
        if (dynamic && !read_rendering(r, k, running)) return false;
      } else if (dynamic) {
        restore_rendering(running);
        running.gain_db = 0.0;
        running.priority = 1.0;
      }
      // Additional data is skipped for every object and block, active or not.
      skip_additional_data(r);
      if (dynamic) {
        DynamicObject& stored =
            decoded.blocks[static_cast<std::size_t>(k)].objects[static_cast<std::size_t>(o - first_dynamic)];
        stored = running;
        stored.active = active;
        // Cleared here so that only a following element 5 can set it.
        stored.element5_value = 0.0;
      }
    }
  }
  return true;
}

}  // namespace ac3::oba::detail

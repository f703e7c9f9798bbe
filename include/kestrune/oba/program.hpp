// The object programme model: the shape of an object programme, the
// per-block metadata of its dynamic objects, and what the object audio
// metadata reader returns. The object encoder fills these records, the
// metadata writer codes them and the reader and the E-AC-3 decoder hand them
// back. All records are plain values that own their vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ac3::oba {

// A place in the room. x runs from the left wall (0) to the right wall (1),
// y from the front wall (0) to the back wall (1), z from ear level (0) to the
// ceiling (1); negative z lies below ear level, down to -1. The default is
// the room centre.
struct Position {
  double x = 0.5;
  double y = 0.5;
  double z = 0.0;

  friend bool operator==(const Position&, const Position&) = default;
};

// The shape of a programme. Its objects are numbered from 0: first the bed
// objects (one per bed channel), then the objects of the intermediate
// spatial format (ISF), then the dynamic objects. Only dynamic objects carry
// a DynamicObject record.
struct Program {
  bool dynamic_only = true;   // dynamic objects only, plus an optional LFE object
  bool lfe = true;            // with dynamic_only: object 0 is an LFE object
  std::uint16_t bed = 0;      // standard bed mask of the first bed instance (10 bits)
  std::int32_t dynamic_objects = 0;
  bool bed_distribute = false;         // carried with the bed, not interpreted
  std::uint32_t nonstandard_bed = 0;   // 17-bit mask; when non-zero it replaces `bed` for counting
  std::vector<std::uint16_t> extra_beds;  // standard masks of later bed instances
  std::int32_t extra_bed_objects = 0;     // objects of later instances with non-standard masks
  std::int32_t isf_index = -1;  // 0..5: 4, 8, 10, 14, 15 or 30 ISF objects; other values: none

  friend bool operator==(const Program&, const Program&) = default;
};

// One dynamic object's metadata for one block.
struct DynamicObject {
  Position position;
  double gain_db = 0.0;
  double width = 0.0;   // the three size values, 0..1
  double depth = 0.0;
  double height = 0.0;
  double priority = 1.0;  // 0..1
  std::uint8_t zone_constraints = 0;  // 3-bit code (0..7), carried as is
  bool enable_elevation = true;
  bool snap = false;
  bool use_screen_ref = false;  // screen_factor and depth_factor were sent
  double screen_factor = 0.0;   // (code + 1) / 8 when sent
  double depth_factor = 1.0;    // 0.25, 0.5, 1.0 or 2.0 when sent
  bool at_infinity = false;
  double distance_factor = 0.0;
  bool distance_specified = false;
  bool active = true;           // false when sent as not active in this block
  double element5_value = 0.0;  // per-block value 0..1 of element 5

  friend bool operator==(const DynamicObject&, const DynamicObject&) = default;
};

// One block of object metadata within a payload.
struct ObjectInfoBlock {
  std::int32_t sample_offset = 0;        // samples; non-zero only in block 0
  std::int32_t block_offset_factor = 0;  // 6-bit code
  std::int32_t ramp_duration = 1536;     // samples
  std::vector<DynamicObject> objects;    // one per dynamic object, programme order

  friend bool operator==(const ObjectInfoBlock&, const ObjectInfoBlock&) = default;
};

// One configuration record of element 2. Raw codes; nothing interprets them.
struct Element2Config {
  bool use_default = true;
  bool disabled = false;
  std::optional<std::int32_t> code_a;  // 4-bit codes
  std::optional<std::int32_t> code_b;
  std::optional<std::int32_t> code_c;
  std::optional<std::pair<bool, std::int32_t>> signed_a;  // a flag bit and a 4-bit code
  std::optional<std::pair<bool, std::int32_t>> signed_b;

  friend bool operator==(const Element2Config&, const Element2Config&) = default;
};

// The data of an element of id 2. Raw codes; nothing interprets them.
struct Element2Data {
  std::int32_t mode = 0;         // 2-bit code
  std::int32_t config_mode = 0;  // 2-bit code
  std::vector<Element2Config> configs;  // six records when config_mode is 2, else empty
  std::vector<bool> object_flags;       // one per object of the programme when sent, else empty

  friend bool operator==(const Element2Data&, const Element2Data&) = default;
};

// What the object audio metadata reader returns.
struct DecodedProgram {
  Program program;
  std::vector<DynamicObject> objects;   // block 0's objects; size == program.dynamic_objects
  std::vector<ObjectInfoBlock> blocks;  // all blocks of the last object element (1 to 8)
  std::optional<Element2Data> element2;  // the last element of id 2, if any
  std::vector<std::int32_t> unknown_elements;  // ids of skipped elements, payload order

  friend bool operator==(const DecodedProgram&, const DecodedProgram&) = default;
};

// The number of objects of a programme: bed objects, then ISF objects, then
// dynamic objects. Every metadata function counts objects by this rule.
// A negative dynamic_objects or extra_bed_objects is outside its contract.
[[nodiscard]] std::int64_t object_count(const Program& program) noexcept;

// The number of bed and ISF objects, that is the index of the first dynamic
// object.
[[nodiscard]] std::int64_t bed_and_isf_count(const Program& program) noexcept;

// The indices, ascending, of the objects that the joint object coding
// payload carries: every object but the LFE objects of the first bed
// instance (or the LFE object of a dynamic-only programme).
[[nodiscard]] std::vector<std::int32_t> joc_object_indices(const Program& program);

}  // namespace ac3::oba

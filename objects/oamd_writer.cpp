// Writing object audio metadata payloads: the programme assignment and one
// object element of one block.
#include <algorithm>
#include <cmath>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/emdf/container.hpp"
#include "kestrune/oba/oamd.hpp"
#include "objects/oamd_tables.hpp"

namespace ac3::oba {
namespace {

using detail::reverse_bits;

// `v` clamped to [lo, hi]; a NaN takes `fallback` (which lies in [lo, hi]).
double clamp_or(double v, double lo, double hi, double fallback) noexcept {
  if (std::isnan(v)) return fallback;
  return std::clamp(v, lo, hi);
}

// The code of a value on [0, 1] in `steps` steps: clamped (a NaN taking
// `fallback`), scaled and rounded half away from zero.
std::uint32_t scaled(double v, double fallback, int steps) noexcept {
  return static_cast<std::uint32_t>(std::round(clamp_or(v, 0.0, 1.0, fallback) * steps));
}

// An object count n >= 1: n - 1 in 5 bits, or from 32 on the escape 31 and
// n - 32 in 7 bits.
void put_count(BitWriter& w, std::int64_t n) {
  if (n < 32) {
    w.put(static_cast<std::uint32_t>(n - 1), 5);
  } else {
    w.put(31, 5);
    w.put(static_cast<std::uint32_t>(n - 32), 7);
  }
}

void put_dynamic_object(BitWriter& w, const DynamicObject& o) {
  w.put(0, 1);  // active
  const double gain = std::round(clamp_or(o.gain_db, -49.0, 15.0, 0.0));
  if (gain == 0.0) {
    w.put(0, 2);
  } else {
    w.put(2, 2);
    w.put(static_cast<std::uint32_t>((gain > 0 ? 15.0 : 14.0) - gain), 6);
  }
  const std::uint32_t priority = scaled(o.priority, 1.0, detail::kPrioritySteps);
  if (priority > 31) {
    w.put(1, 1);
  } else {
    w.put(0, 1);
    w.put(priority, 5);
  }
  // Absolute position; no distance.
  w.put(scaled(o.position.x, 0.5, detail::kPositionSteps), 6);
  w.put(scaled(o.position.y, 0.5, detail::kPositionSteps), 6);
  const double z = clamp_or(o.position.z, -1.0, 1.0, 0.0);
  w.put(z < 0 ? 0u : 1u, 1);
  w.put(static_cast<std::uint32_t>(std::round(std::fabs(z) * detail::kHeightSteps)), 4);
  w.put(0, 1);
  // Zone group.
  w.put(o.zone_constraints, 3);
  w.put(o.enable_elevation ? 1u : 0u, 1);
  // Size group.
  if (o.width == 0.0 && o.depth == 0.0 && o.height == 0.0) {
    w.put(0, 2);
  } else if (o.width == o.depth && o.depth == o.height) {
    w.put(1, 2);
    w.put(scaled(o.width, 0.0, detail::kSizeSteps), 5);
  } else {
    w.put(2, 2);
    w.put(scaled(o.width, 0.0, detail::kSizeSteps), 5);
    w.put(scaled(o.depth, 0.0, detail::kSizeSteps), 5);
    w.put(scaled(o.height, 0.0, detail::kSizeSteps), 5);
  }
  w.put(0, 1);  // no screen reference
  w.put(o.snap ? 1u : 0u, 1);
  w.put(0, 1);  // no additional data
}

void put_object_element_body(BitWriter& w, std::int64_t bed_objects,
                             std::span<const DynamicObject> objects) {
  w.put(0, 2);  // sample offset code: 0
  w.put(0, 3);  // one block
  w.put(0, 6);  // block offset factor
  w.put(2, 2);  // ramp: 1536 samples
  w.put(1, 1);  // reserved absent
  for (std::int64_t i = 0; i < bed_objects; ++i) {
    w.put(0, 1);  // active
    w.put(0, 2);  // 0 dB
    w.put(1, 1);  // default priority
    w.put(0, 1);  // no additional data
  }
  for (const DynamicObject& o : objects) put_dynamic_object(w, o);
}

// ISF objects count in every programme, dynamic-only ones included, but no
// programme assignment this writer sends names them (a dynamic-only
// assignment has no field for them at all), so the object count would
// announce records that the reader cannot place. A bed mask is sent in its
// 10 bits, which a mask with a higher bit set does not fit.
bool expressible(const Program& p) noexcept {
  if (p.dynamic_objects < 0 || p.dynamic_objects > kMaxPayloadObjects) return false;
  if (p.isf_index >= 0 && p.isf_index <= 5) return false;
  if (p.dynamic_only) return true;
  return p.bed <= 0x3FF && p.nonstandard_bed == 0 && p.extra_beds.empty() && p.extra_bed_objects == 0;
}

// The codes the payload carries as they are: a zone constraint code past its
// 3 bits would be sent as another code.
bool codes_fit(std::span<const DynamicObject> objects) noexcept {
  return std::ranges::all_of(objects, [](const DynamicObject& o) { return o.zone_constraints <= 7; });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> build_payload(const Program& program,
                                                       std::span<const DynamicObject> objects) {
  if (!expressible(program)) return std::nullopt;
  const std::int64_t n = object_count(program);
  if (n < 1 || n > kMaxPayloadObjects) return std::nullopt;
  if (objects.size() < static_cast<std::size_t>(program.dynamic_objects)) return std::nullopt;
  objects = objects.first(static_cast<std::size_t>(program.dynamic_objects));
  if (!codes_fit(objects)) return std::nullopt;

  BitWriter w;
  w.put(0, 2);  // version
  put_count(w, n);
  if (program.dynamic_only) {
    w.put(1, 1);
    w.put(program.lfe ? 1u : 0u, 1);
  } else {
    const std::uint16_t bed = program.bed;
    const bool has_bed = bed != 0;
    w.put(0, 1);
    w.put((has_bed ? 1u : 0u) | (program.dynamic_objects > 0 ? 4u : 0u), 4);
    if (has_bed) {
      w.put(program.bed_distribute ? 1u : 0u, 1);
      w.put(0, 1);  // one bed instance
      const bool lfe_only = bed == 0x080;
      w.put(lfe_only ? 1u : 0u, 1);
      if (!lfe_only) {
        w.put(1, 1);  // standard assignment
        w.put(reverse_bits(bed, 10), 10);
      }
    }
    if (program.dynamic_objects > 0) put_count(w, program.dynamic_objects);
  }
  w.put(0, 1);  // no alternate data
  w.put(1, 4);  // one element

  // The body is written once to learn its length for the size field.
  BitWriter body;
  put_object_element_body(body, n - program.dynamic_objects, objects);
  const std::uint64_t length = body.bit_count();
  const std::uint64_t size = length / 8;  // the element is size + 1 bytes
  w.put(detail::kObjectElement, 4);
  emdf::put_variable_bits(w, static_cast<std::uint32_t>(size), 4);
  w.put(0, 1);  // discard flag
  put_object_element_body(w, n - program.dynamic_objects, objects);
  w.put(0, static_cast<int>((size + 1) * 8 - 1 - length));
  w.pad_to_byte();
  return std::move(w).bytes();
}

}  // namespace ac3::oba

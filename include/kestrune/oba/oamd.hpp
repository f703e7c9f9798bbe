// Object audio metadata (OAMD) payloads, EMDF payload id 11: the programme
// shape and, per object and block, gains, priorities, positions, sizes and
// rendering flags.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/oba/program.hpp"

namespace ac3::oba {

// The most objects, and dynamic objects, a payload can express.
inline constexpr std::int64_t kMaxPayloadObjects = 159;

// The payload of one frame: the programme and one block of metadata, record
// i of `objects` describing dynamic object i. Values out of range are
// clamped (positions to the room, gains to +15..-49 dB, sizes and priority
// to 0..1; a NaN takes the field's default). Two programme shapes can be
// written: dynamic-only programmes, and one bed instance given by `bed` plus
// dynamic objects, neither with ISF objects. Nothing is returned for
// anything else: another shape (a non-standard or second bed, extra bed
// objects, an isf_index of 0..5, dynamic-only programmes included), a bed
// mask past its 10 bits, no objects at all, more than 159 objects or
// dynamic objects, a negative count, fewer records than dynamic objects, or
// a zone_constraints code above 7 (3 bits) in one of them.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> build_payload(
    const Program& program, std::span<const DynamicObject> objects);

// The metadata of a payload, or nothing when it is not acceptable.
[[nodiscard]] std::optional<DecodedProgram> parse_payload(std::span<const std::uint8_t> payload);

}  // namespace ac3::oba

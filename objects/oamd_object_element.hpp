// Reading the object element of an object audio metadata payload.
#pragma once

#include <cstdint>

#include "kestrune/ac3/bits.hpp"
#include "kestrune/oba/program.hpp"

namespace ac3::oba::detail {

// Reads one object element body of a programme of `objects` objects, the
// last `dynamic_objects` of them dynamic, into `decoded.blocks`. False on a
// sample offset code 3 or a size code 3; running past the data shows in the
// reader's overrun flag.
[[nodiscard]] bool read_object_element(BitReader& reader, std::int64_t objects,
                                       std::int64_t dynamic_objects, DecodedProgram& decoded);

}  // namespace ac3::oba::detail

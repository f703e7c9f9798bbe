// Plain descriptions of the objects of a decoded metadata payload: one
// record per object that joint object coding carries, for one block.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "kestrune/oba/program.hpp"

namespace ac3::oba {

struct ObjectDescription {
  Position position;
  double width = 0.0;
  double depth = 0.0;
  double height = 0.0;
  double gain_db = 0.0;
  bool snap = false;
  bool active = true;
  std::string_view label;  // the bed label's text for a bed channel, else empty

  friend bool operator==(const ObjectDescription&, const ObjectDescription&) = default;
};

// One record per entry of joc_object_indices(decoded.program), in that
// order, for block `block` (a larger index selects the last block). Empty
// when the payload has no blocks. Labels view constant texts.
[[nodiscard]] std::vector<ObjectDescription> describe_objects(const DecodedProgram& decoded,
                                                              std::size_t block);

}  // namespace ac3::oba

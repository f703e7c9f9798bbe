// Object descriptions: bed channels at their labels' places, dynamic
// objects as the chosen block describes them.
#include <algorithm>

#include "kestrune/oba/bed_labels.hpp"
#include "kestrune/oba/description.hpp"

namespace ac3::oba {

std::vector<ObjectDescription> describe_objects(const DecodedProgram& decoded, std::size_t block) {
  std::vector<ObjectDescription> out;
  if (decoded.blocks.empty()) return out;
  // With no blocks the result is empty, bed channels included; a block past the end takes the last
  // one, so block 7 of three blocks reads blocks[2].
  const ObjectInfoBlock& chosen = decoded.blocks[std::min(block, decoded.blocks.size() - 1)];
  const std::int64_t beds_and_isf = bed_and_isf_count(decoded.program);
  const std::vector<BedLabel> labels = bed_labels(decoded.program.bed);

  const std::vector<std::int32_t> indices = joc_object_indices(decoded.program);
  out.reserve(indices.size());
  for (const std::int32_t i : indices) {
    ObjectDescription d;
    // Indices below the bed and ISF count take their label's place, and only where a label exists;
    // otherwise `d` stays default.
    if (i < beds_and_isf) {
      if (static_cast<std::size_t>(i) < labels.size()) {
        const BedLabel label = labels[static_cast<std::size_t>(i)];
        d.position = bed_label_position(label);
        d.label = describe(label);
      }
    } else {
      // Dynamic objects follow the beds: with a count of 6, index 8 reads chosen.objects[2].
      const auto j = static_cast<std::size_t>(i - beds_and_isf);
      if (j < chosen.objects.size()) {
        const DynamicObject& o = chosen.objects[j];
        d.position = o.position;
        d.width = o.width;
        d.depth = o.depth;
        d.height = o.height;
        d.gain_db = o.gain_db;
        d.snap = o.snap;
        d.active = o.active;
      }
    }
    // One description per index, in index order, even when nothing filled it.
    out.push_back(d);
  }
  return out;
}

}  // namespace ac3::oba

// The comparison rules the AC-3 and the E-AC-3 trace walks share: the
// order in which blocks are compared and where a walk stops, the delta bit
// allocation, and how a vector of values turns into rows. Each rule reports
// its rows through a callable, so that each walk keeps its own row type.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrune/ac3/bitalloc.hpp"

namespace ac3::verify::detail {

// At most this many element rows per vector: the first differing positions.
inline constexpr int kElementRowLimit = 4;

// The element rule: a count row (index -1) when the lengths differ, else a
// row for each of the first kElementRowLimit differing positions.
// `add_row(field, encoder, decoder, index)` receives the counts as
// std::size_t and the elements as T.
template <typename T, typename FieldT, typename AddRow>
void compare_elements(const std::vector<T>& e, const std::vector<T>& d, AddRow add_row, FieldT count_field,
                      FieldT element_field) {
  if (e.size() != d.size()) {
    add_row(count_field, e.size(), d.size(), std::int32_t{-1});
    return;
  }
  int added = 0;
  for (std::size_t i = 0; i < e.size() && added < kElementRowLimit; ++i) {
    // NaN never equals itself, so a NaN on either side is a difference.
    if (e[i] == d[i]) continue;
    add_row(element_field, e[i], d[i], static_cast<std::int32_t>(i));
    ++added;
  }
}

// Delta bit allocation: a segment-count row (index -1) when the counts
// differ, else a row for each differing offset, length and value, indexed
// by segment. `add_row(field, encoder, decoder, index)` receives the values
// as they are stored.
template <typename FieldT, typename AddRow>
void compare_delta(const DeltaBitAllocation& e, const DeltaBitAllocation& d, AddRow add_row) {
  if (e.nseg != d.nseg) {
    add_row(FieldT::kDeltnseg, e.nseg, d.nseg, std::int32_t{-1});
    return;
  }
  // The syntax carries at most eight segments; a count past that reads no
  // further than the arrays hold.
  const std::int32_t segments = std::clamp<std::int32_t>(e.nseg, 0, static_cast<std::int32_t>(e.offset.size()));
  for (std::int32_t s = 0; s < segments; ++s) {
    const auto i = static_cast<std::size_t>(s);
    if (e.offset[i] != d.offset[i]) add_row(FieldT::kDeltoffst, e.offset[i], d.offset[i], s);
    if (e.length[i] != d.length[i]) add_row(FieldT::kDeltlen, e.length[i], d.length[i], s);
    if (e.ba[i] != d.ba[i]) add_row(FieldT::kDeltba, e.ba[i], d.ba[i], s);
  }
}

// The blocks in order, up to the first that neither side reached: a
// "block reached" row where only one side did, else the rows of
// `compare_block(walk, e, d)`. The walk stops after the first block that
// leaves a row in `walk.out`. `walk.block` is set to each block compared.
template <typename Walk, typename Block, std::size_t N, typename FieldT, typename CompareBlock>
void compare_blocks(Walk& walk, const std::array<Block, N>& e, const std::array<Block, N>& d, FieldT reached_field,
                    CompareBlock compare_block) {
  for (std::size_t b = 0; b < N; ++b) {
    walk.block = static_cast<std::int32_t>(b);
    if (!e[b].reached && !d[b].reached) break;
    if (e[b].reached != d[b].reached) {
      walk.add(reached_field, e[b].reached, d[b].reached);
      break;
    }
    compare_block(walk, e[b], d[b]);
    if (!walk.out.empty()) break;
  }
}

}  // namespace ac3::verify::detail

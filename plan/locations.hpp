// Locations of coding modes and channel plans, shared by the layout
// functions and channel routing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/plan/layouts.hpp"

namespace ac3::plan::detail {

// The chanmap word of a coding mode's full-bandwidth channels; 0 for a
// value outside Table 5.8.
std::uint16_t front_word(Acmod acmod) noexcept;

// The table row of a layout; null for a value outside LayoutId.
const LayoutInfo* layout_info(LayoutId layout) noexcept;

// Whether a location is one of the two LFE channels.
constexpr bool is_lfe(eac3::chanmap::Location location) noexcept {
  return location == eac3::chanmap::Location::kLfe || location == eac3::chanmap::Location::kLfe2;
}

// Decoded locations of a chanmap word, in chanmap order.
std::vector<eac3::chanmap::Location> word_locations(std::uint16_t word);

// The coding mode's channels in chanmap order, then LFE when `lfe`.
std::vector<eac3::chanmap::Location> acmod_locations(Acmod acmod, bool lfe);

// The distinct rendered locations of a plan: the bed's, then each new
// location of the dependents in order, the LFE last.
std::vector<eac3::chanmap::Location> plan_locations(const eac3::chanmap::ChannelPlan& plan);

// Whether `channel`, one of `coded`, is a bed channel that a dependent
// substream carries again: the dependent's replaces it in the full
// rendering.
bool carried_again(const CodedChannel& channel, std::span<const CodedChannel> coded) noexcept;

}  // namespace ac3::plan::detail

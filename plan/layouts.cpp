/*
 * Maps layout ids, coding modes and chanmap words to channel locations, and a channel plan to its
 * coded channels, their display names and its count of distinct rendered locations. Layout lookups
 * by row or token go through kLayoutTable. bed_acmod, bed_lfe and the LayoutId overloads take each
 * layout's bed mode, LFE flag and dependent words from channel_plan_for.
 */
#include <algorithm>
#include <cstddef>

#include "foundations/chanmap_internal.hpp"
#include "kestrune/plan/layouts.hpp"
#include "plan/locations.hpp"

namespace ac3::plan {

using eac3::chanmap::ChannelPlan;
using eac3::chanmap::Location;

namespace detail {

std::uint16_t front_word(Acmod acmod) noexcept {
  const auto mode = static_cast<std::size_t>(acmod);
  // An acmod value past the end of the mask table yields 0, a word with no locations.
  return mode < a52_acmod_chanmap_masks.size() ? a52_acmod_chanmap_masks[mode] : 0;
}

const LayoutInfo* layout_info(LayoutId layout) noexcept {
  const auto row = static_cast<std::size_t>(layout);
  return row < kLayoutTable.size() ? &kLayoutTable[row] : nullptr;
}

std::vector<Location> word_locations(std::uint16_t word) {
  const eac3::chanmap::Layout slots = eac3::chanmap::chanmap_channel_slots(word);
  // Only the first count slots are decoded locations; the rest of the fixed array is ignored.
  return {slots.slots.begin(), slots.slots.begin() + slots.count};
}

std::vector<Location> acmod_locations(Acmod acmod, bool lfe) {
  return word_locations(static_cast<std::uint16_t>(front_word(acmod) | (lfe ? foundations_detail::kLfeBit : 0)));
}

std::vector<Location> plan_locations(const ChannelPlan& plan) {
  std::vector<Location> out = acmod_locations(plan.acmod, plan.lfe);
  bool lfe_last = false;
  // The LFE is lifted off the bed's list and appended after the dependents' locations, so it stays
  // last even when dependents add channels.
  if (!out.empty() && is_lfe(out.back())) {
    out.pop_back();
    lfe_last = true;
  }
  for (const std::uint16_t word : plan.dependents) {
    for (const Location location : word_locations(word)) {
      // A location the bed or an earlier dependent already has is skipped, so each appears once.
      if (std::find(out.begin(), out.end(), location) == out.end()) out.push_back(location);
    }
  }
  if (lfe_last) out.push_back(Location::kLfe);
  return out;
}

bool carried_again(const CodedChannel& channel, std::span<const CodedChannel> coded) noexcept {
  // Only an independent channel can be carried again; a dependent channel never counts.
  return channel.independent && std::any_of(coded.begin(), coded.end(), [&](const CodedChannel& other) {
           return !other.independent && other.location == channel.location;
         });
}

}  // namespace detail

std::optional<LayoutId> parse_layout(std::string_view text) noexcept {
  for (const LayoutInfo& row : kLayoutTable) {
    // Linear scan over the table; the first row whose token matches wins.
    if (row.token == text) return row.id;
  }
  return std::nullopt;
}

std::optional<LayoutId> layout_for_source(std::size_t channels) noexcept {
  switch (channels) {
    case 1: return LayoutId::kMono;
    case 2: return LayoutId::kStereo;
    // Three to six source channels all map to 5.1; 7, 9, 11 and more than 12 have no layout.
    case 3:
    case 4:
    case 5:
    case 6: return LayoutId::k51;
    case 8: return LayoutId::k71;
    case 10: return LayoutId::k514;
    case 12: return LayoutId::k714;
    default: return std::nullopt;
  }
}

ChannelPlan channel_plan_for(LayoutId layout) {
  switch (layout) {
    case LayoutId::kMono: return {Acmod::k1_0, false, {}};
    case LayoutId::kStereo: return {Acmod::k2_0, false, {}};
    case LayoutId::kDualMono: return {Acmod::kDualMono, false, {}};
    case LayoutId::k51: return {Acmod::k3_2, true, {}};
    case LayoutId::k71: return {Acmod::k3_2, true, {0x1A00}};
    case LayoutId::k512: return {Acmod::k3_2, true, {0x0010}};
    case LayoutId::k514: return {Acmod::k3_2, true, {0x0014}};
    case LayoutId::k714: return {Acmod::k3_2, true, {0x1A00, 0x0014}};
  }
  // A value outside the enumerators falls back to 2/0 without LFE, as resolve does for a failed
  // allocation.
  return {Acmod::k2_0, false, {}};
}

Acmod bed_acmod(LayoutId layout) { return channel_plan_for(layout).acmod; }

bool bed_lfe(LayoutId layout) { return channel_plan_for(layout).lfe; }

std::vector<CodedChannel> coded_channels(const ChannelPlan& plan) {
  std::vector<CodedChannel> out;
  // Bed channels come first with substream 0, then each dependent's channels with its 1-based
  // index. Unlike plan_locations, a location in both the bed and a dependent appears twice.
  for (const Location location : detail::acmod_locations(plan.acmod, plan.lfe)) out.push_back({location, true, 0});
  std::int32_t substream = 0;
  for (const std::uint16_t word : plan.dependents) {
    ++substream;
    for (const Location location : detail::word_locations(word)) out.push_back({location, false, substream});
  }
  return out;
}

std::vector<CodedChannel> coded_channels(LayoutId layout) { return coded_channels(channel_plan_for(layout)); }

std::vector<std::string> coded_channel_names(const ChannelPlan& plan) {
  const std::vector<CodedChannel> channels = coded_channels(plan);
  std::vector<std::string> names;
  names.reserve(channels.size());
  for (const CodedChannel& channel : channels) {
    std::string name{eac3::chanmap::location_name(channel.location)};
    // A bed channel that a dependent repeats is tagged " (bed)", which tells apart the two entries
    // that share a name.
    if (detail::carried_again(channel, channels)) name += " (bed)";
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> coded_channel_names(LayoutId layout) { return coded_channel_names(channel_plan_for(layout)); }

unsigned rendered_channel_count(const ChannelPlan& plan) noexcept {
  std::uint16_t word = detail::front_word(plan.acmod);
  if (plan.lfe) word |= foundations_detail::kLfeBit;
  // The words are ORed, so a location shared by the bed and a dependent counts once.
  for (const std::uint16_t dependent : plan.dependents) word |= dependent;
  return static_cast<unsigned>(foundations_detail::channel_count(word));
}

std::string layout_names(Codec codec) {
  std::string out;
  for (const LayoutInfo& row : kLayoutTable) {
    // For any codec other than E-AC-3, layouts that need dependent substreams are left out.
    if (codec != Codec::kEac3 && row.dependent_count != 0) continue;
    if (!out.empty()) out += " | ";
    out += row.token;
  }
  return out;
}

}  // namespace ac3::plan

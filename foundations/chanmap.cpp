/*
 * Converts between channel locations, their short names and chanmap words, and derives a coding
 * mode from a chanmap. kNames is indexed by the Location's underlying value, so name lookup,
 * parsing and the pair expansion all depend on that enum order. A pair location is always named by
 * its left member, and its right member is the next enum value.
 */
#include <array>
#include <cstddef>

#include "foundations/chanmap_internal.hpp"
#include "kestrune/chanmap.hpp"

namespace ac3::eac3::chanmap {
namespace {

// The order must follow Location: each left name of a pair (Lc, Lrs, Lsd, Lw, Vhl, Lts) sits
// directly before its partner.
constexpr std::array<std::string_view, 22> kNames = {
    "L",   "C",   "R",  "Ls", "Rs",  "Lc",  "Rc",  "Lrs", "Rrs", "Cs",   "Ts",
    "Lsd", "Rsd", "Lw", "Rw", "Vhl", "Vhr", "Vhc", "Lts", "Rts", "LFE2", "LFE"};

// The first location of each chanmap bit, indexed by 15 - bit; a pair bit
// also names the location that follows it.
constexpr std::array<Location, 16> kFirstOfBit = {
    Location::kL,   Location::kC,   Location::kR,    Location::kLs,  Location::kRs,   Location::kLc,
    Location::kLrs, Location::kCs,  Location::kTs,   Location::kLsd, Location::kLw,   Location::kVhl,
    Location::kVhc, Location::kLts, Location::kLfe2, Location::kLfe};

}  // namespace

std::string_view location_name(Location location) noexcept {
  const auto index = static_cast<std::size_t>(location);
  // An index past the table yields an empty view rather than a read out of bounds.
  return index < kNames.size() ? kNames[index] : std::string_view{};
}

std::optional<Location> parse_location(std::string_view name) noexcept {
  // The search is an exact, case-sensitive linear scan that returns the first match.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Location>(i);
  return std::nullopt;
}

Layout chanmap_channel_slots(std::uint16_t chanmap) noexcept {
  Layout layout;
  // The bits are walked from bit 15 down, so slots come out in kFirstOfBit order. For example,
  // 0x8400 (bit 15 and pair bit 10) gives L, Lc and Rc, with a count of 3.
  for (int bit = 15; bit >= 0; --bit) {
    const auto mask = static_cast<std::uint16_t>(1u << bit);
    if ((chanmap & mask) == 0) continue;
    const Location first = kFirstOfBit[static_cast<std::size_t>(15 - bit)];
    layout.slots[static_cast<std::size_t>(layout.count++)] = first;
    if (mask & foundations_detail::kPairBits)
      layout.slots[static_cast<std::size_t>(layout.count++)] =
          static_cast<Location>(static_cast<std::uint8_t>(first) + 1);
  }
  return layout;
}

std::optional<std::pair<Acmod, bool>> acmod_for_chanmap(std::uint16_t chanmap) noexcept {
  const bool has_lfe = (chanmap & foundations_detail::kLfeBit) != 0;
  const bool has_lfe2 = (chanmap & foundations_detail::kLfe2Bit) != 0;
  // A substream codes one LFE channel at most.
  if (has_lfe && has_lfe2) return std::nullopt;
  const bool lfe = has_lfe || has_lfe2;
  // The coding mode only sets the channel count; the chanmap places them.
  switch (foundations_detail::channel_count(chanmap) - (lfe ? 1 : 0)) {
    case 1: return std::pair{Acmod::k1_0, lfe};
    case 2: return std::pair{Acmod::k2_0, lfe};
    case 3: return std::pair{Acmod::k3_0, lfe};
    case 4: return std::pair{Acmod::k2_2, lfe};
    case 5: return std::pair{Acmod::k3_2, lfe};
    default: return std::nullopt;
  }
}

}  // namespace ac3::eac3::chanmap

// E-AC-3 channel locations (the chanmap word of A/52 Annex E) and the
// allocation of a programme's locations to an independent substream and
// its dependent substreams. Everything here is a pure function.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/ac3/types.hpp"

namespace ac3::eac3::chanmap {

// Loudspeaker locations in chanmap bit order, bit 15 (L) first. Six chanmap
// bits name a pair of locations each: Lc/Rc, Lrs/Rrs, Lsd/Rsd, Lw/Rw,
// Vhl/Vhr and Lts/Rts.
enum class Location : std::uint8_t {
  kL = 0,      // bit 15
  kC = 1,      // bit 14
  kR = 2,      // bit 13
  kLs = 3,     // bit 12
  kRs = 4,     // bit 11
  kLc = 5,     // bit 10 (pair)
  kRc = 6,     // bit 10 (pair)
  kLrs = 7,    // bit 9 (pair)
  kRrs = 8,    // bit 9 (pair)
  kCs = 9,     // bit 8
  kTs = 10,    // bit 7
  kLsd = 11,   // bit 6 (pair)
  kRsd = 12,   // bit 6 (pair)
  kLw = 13,    // bit 5 (pair)
  kRw = 14,    // bit 5 (pair)
  kVhl = 15,   // bit 4 (pair)
  kVhr = 16,   // bit 4 (pair)
  kVhc = 17,   // bit 3
  kLts = 18,   // bit 2 (pair)
  kRts = 19,   // bit 2 (pair)
  kLfe2 = 20,  // bit 1
  kLfe = 21,   // bit 0
};

// The locations a chanmap word names, in order. A word names at most 22.
struct Layout {
  std::array<Location, 24> slots{};  // entries past `count` are 0
  std::int32_t count = 0;
};

// One programme's substream structure.
struct ChannelPlan {
  Acmod acmod{};                          // the independent substream's coding mode
  bool lfe = false;                       // the independent substream carries the LFE
  std::vector<std::uint16_t> dependents;  // chanmap of each dependent substream, in order
};

enum class AllocationError : std::uint8_t {
  kTooManyLocations = 0,
  kNoFrontChannels = 1,
  kLfe2Alone = 2,
};

// "L", "C", ..., "LFE2", "LFE"; empty for a value outside 0..21.
std::string_view location_name(Location location) noexcept;

// The location of exactly this (case-sensitive) name.
[[nodiscard]] std::optional<Location> parse_location(std::string_view name) noexcept;

// The named locations from bit 15 down to bit 0, a pair bit giving its
// left location first.
Layout chanmap_channel_slots(std::uint16_t chanmap) noexcept;

// The coding mode and LFE flag of a dependent substream carrying `chanmap`:
// 1 to 5 full-bandwidth channels, with at most one of LFE and LFE2 as its
// LFE channel. Empty for any other word.
[[nodiscard]] std::optional<std::pair<Acmod, bool>> acmod_for_chanmap(std::uint16_t chanmap) noexcept;

// Splits a programme chanmap into the independent substream's coding mode
// and LFE flag, and dependent chanmaps of at most five full-bandwidth
// channels each (LFE2 joins the first dependent).
[[nodiscard]] std::expected<ChannelPlan, AllocationError> allocate(std::uint16_t chanmap);

std::string_view describe(AllocationError error) noexcept;

}  // namespace ac3::eac3::chanmap

// How a decoder folds a programme of any layout into the 5.1 bed it
// downmixes: which bed channel (or two) each location feeds and at what
// gain, and the bed's coding mode from the channels that hold something.
// The output stage downmixes through it and the heavy-compression guard
// bounds those downmixes through it, so the two cannot drift apart.
#pragma once

#include <array>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"

namespace ac3::foundations_detail {

// The bed's channels, in the order of their fold buffers.
enum BedChannel : int { kBedL = 0, kBedC = 1, kBedR = 2, kBedLs = 3, kBedRs = 4, kBedLfe = 5, kBedChannels = 6 };

struct BedShare {
  int bed = -1;  // -1: none
  double weight = 0.0;
};

// The bed channels a location feeds: the 5.1 locations themselves at full
// gain, outer and height locations at -3 dB into their nearest bed channel,
// a centre surround or top into both surrounds. A location outside the
// table feeds L at gain 0 (it marks L present and adds nothing).
constexpr std::array<BedShare, 2> bed_fold(eac3::chanmap::Location location) noexcept {
  using eac3::chanmap::Location;
  using a52::kMinus3dB;
  switch (location) {
    case Location::kL: return {BedShare{kBedL, 1.0}, BedShare{}};
    case Location::kC: return {BedShare{kBedC, 1.0}, BedShare{}};
    case Location::kR: return {BedShare{kBedR, 1.0}, BedShare{}};
    case Location::kLs: return {BedShare{kBedLs, 1.0}, BedShare{}};
    case Location::kRs: return {BedShare{kBedRs, 1.0}, BedShare{}};
    case Location::kLfe: return {BedShare{kBedLfe, 1.0}, BedShare{}};
    case Location::kLc:
    case Location::kLw:
    case Location::kVhl: return {BedShare{kBedL, kMinus3dB}, BedShare{}};
    case Location::kRc:
    case Location::kRw:
    case Location::kVhr: return {BedShare{kBedR, kMinus3dB}, BedShare{}};
    case Location::kVhc: return {BedShare{kBedC, kMinus3dB}, BedShare{}};
    case Location::kLrs:
    case Location::kLsd:
    case Location::kLts: return {BedShare{kBedLs, kMinus3dB}, BedShare{}};
    case Location::kRrs:
    case Location::kRsd:
    case Location::kRts: return {BedShare{kBedRs, kMinus3dB}, BedShare{}};
    case Location::kCs:
    case Location::kTs: return {BedShare{kBedLs, kMinus3dB}, BedShare{kBedRs, kMinus3dB}};
    case Location::kLfe2: return {BedShare{kBedLfe, kMinus3dB}, BedShare{}};
  }
  return {BedShare{kBedL, 0.0}, BedShare{}};
}

// The bed a decoder downmixes, from which of its channels hold something:
// its coding mode and each bed channel's place among its full-bandwidth
// channels (acmod order), -1 where the bed leaves it out. No L and no R
// make a lone centre; otherwise L and R with a centre and surrounds where
// any is present. The LFE is not placed.
struct BedShape {
  Acmod acmod = Acmod::k1_0;
  std::array<int, kBedChannels> position{-1, -1, -1, -1, -1, -1};
};

constexpr BedShape bed_shape(const std::array<bool, kBedChannels>& present) noexcept {
  BedShape shape;
  if (!present[kBedL] && !present[kBedR]) {
    shape.position[kBedC] = 0;
    return shape;
  }
  const bool centre = present[kBedC];
  const bool surround = present[kBedLs] || present[kBedRs];
  int p = 0;
  shape.position[kBedL] = p++;
  if (centre) shape.position[kBedC] = p++;
  shape.position[kBedR] = p++;
  if (surround) {
    shape.position[kBedLs] = p++;
    shape.position[kBedRs] = p++;
  }
  shape.acmod = centre ? (surround ? Acmod::k3_2 : Acmod::k3_0) : (surround ? Acmod::k2_2 : Acmod::k2_0);
  return shape;
}

}  // namespace ac3::foundations_detail

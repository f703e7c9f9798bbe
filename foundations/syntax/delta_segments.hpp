// Delta bit allocation as coded: the state code of a channel and the set of
// segments (deltnseg, then deltoffst, deltlen and deltba per segment), the
// same in AC-3 and E-AC-3 audio blocks.
#pragma once

#include <cstdint>
#include <expected>

#include "kestrune/ac3/bitalloc.hpp"
#include "kestrune/ac3/bits.hpp"
#include "kestrune/ac3/types.hpp"

namespace ac3::syntax {

// cpldeltbae / deltbae.
enum class DeltaState : std::uint8_t {
  kReuse = 0,  // the segments in force stay
  kNew = 1,    // a new set follows
  kNone = 2,   // no delta allocation from this block on
};

void write_delta_state(BitWriter& w, DeltaState state);
// Code 3 is reserved; reuse in the first block has nothing to reuse.
[[nodiscard]] std::expected<DeltaState, DecodeError> read_delta_state(BitReader& r, bool first_block);

void write_delta_segments(BitWriter& w, const DeltaBitAllocation& delta);
// A new set replaces the old one whole (entries past nseg read as zero). The
// running band starts at first_band and may not pass band 50.
[[nodiscard]] std::expected<void, DecodeError> read_delta_segments(BitReader& r, int first_band,
                                                                   DeltaBitAllocation& delta);

}  // namespace ac3::syntax

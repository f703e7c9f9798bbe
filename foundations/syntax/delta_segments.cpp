// Delta bit allocation as coded.
#include "foundations/syntax/delta_segments.hpp"

#include <cstddef>

#include "kestrune/ac3/a52.hpp"

namespace ac3::syntax {

// The state is sent as its enumerator value in 2 bits, so kReuse, kNew and kNone are codes 0, 1
// and 2.
void write_delta_state(BitWriter& w, DeltaState state) { w.put(static_cast<std::uint32_t>(state), 2); }

std::expected<DeltaState, DecodeError> read_delta_state(BitReader& r, bool first_block) {
  const std::uint32_t code = r.read(2);
  if (code == 3) return std::unexpected(DecodeError::kReservedValue);
  // Code 0 (reuse) is rejected in the first block, where no earlier set exists to reuse.
  if (first_block && code == 0) return std::unexpected(DecodeError::kInvalidStream);
  return static_cast<DeltaState>(code);
}

void write_delta_segments(BitWriter& w, const DeltaBitAllocation& d) {
  // deltnseg carries nseg minus one in 3 bits, so it covers 1 to 8 segments.
  w.put(static_cast<std::uint32_t>(d.nseg - 1), 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(d.nseg); ++i) {
    w.put(d.offset[i], 5);
    w.put(d.length[i], 4);
    w.put(d.ba[i], 3);
  }
}

std::expected<void, DecodeError> read_delta_segments(BitReader& r, int first_band, DeltaBitAllocation& d) {
  // Resetting first makes every entry past the new nseg read as zero.
  d = DeltaBitAllocation{};
  d.nseg = static_cast<std::int32_t>(r.read(3)) + 1;
  int band = first_band;
  bool valid = true;
  for (std::size_t s = 0; s < static_cast<std::size_t>(d.nseg); ++s) {
    d.offset[s] = static_cast<std::uint8_t>(r.read(5));
    d.length[s] = static_cast<std::uint8_t>(r.read(4));
    d.ba[s] = static_cast<std::uint8_t>(r.read(3));
    // Each offset counts from the end of the previous segment. From first_band 0, segments (10, 5)
    // and (3, 4) end at bands 15 and 22.
    band += d.offset[s] + d.length[s];
    // The error is only noted here, so every segment is still read and the reader ends after the
    // whole field.
    if (band > a52::kBands) valid = false;
  }
  if (!valid) return std::unexpected(DecodeError::kInvalidStream);
  return {};
}

}  // namespace ac3::syntax

// The channel locations an E-AC-3 substream configuration codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrune/ac3/types.hpp"
#include "kestrune/eac3/encoder.hpp"

namespace ac3::eac3::detail {

// Its chanmap, else those of its acmod (1+1 counting as L and R) and the LFE.
inline std::uint16_t locations_of(const FrameConfig& c) noexcept {
  if (c.chanmap) return *c.chanmap;
  std::uint16_t mask = a52_acmod_chanmap_masks[static_cast<std::size_t>(c.acmod) & 7];
  if (c.lfe) mask = static_cast<std::uint16_t>(mask | 0x0001u);
  return mask;
}

}  // namespace ac3::eac3::detail

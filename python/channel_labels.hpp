// Names of decoded channels, in the order the decoders deliver them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/ac3/types.hpp"
#include "kestrune/chanmap.hpp"

namespace kestrune::python {

// The labels of an audio coding mode's full-bandwidth channels in AC-3 order
// ("Ch1", "Ch2" for 1+1; "S" for a single surround), then "LFE" when `lfe`.
// A value that is no Acmod member gives no full-bandwidth labels.
std::vector<std::string> acmod_channel_labels(ac3::Acmod acmod, bool lfe);

// The labels of a chanmap word's locations, from its most significant bit
// down, a pair bit giving its left label first ("Lc", "Rc" for 0x0400).
std::vector<std::string> chanmap_channel_labels(std::uint16_t chanmap);

// The labels of a decoded E-AC-3 substream's channels: its chanmap's when it
// carries one, else those of the default chanmap of `acmod` plus the LFE.
std::vector<std::string> substream_channel_labels(const std::optional<std::uint16_t>& chanmap, ac3::Acmod acmod,
                                                  bool lfe);

// The labels of a decoded access unit's channels: its layout's locations in
// slot order; for a unit without a layout (1+1) the coding mode's labels,
// with "LFE" when the programme carries one, so that every decoded channel
// has its label.
std::vector<std::string> access_unit_channel_labels(const ac3::eac3::chanmap::Layout& layout, ac3::Acmod acmod,
                                                    bool lfe);

}  // namespace kestrune::python

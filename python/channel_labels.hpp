// Names of decoded channels, in the order the decoders deliver them.
#pragma once

#include <string>
#include <vector>

#include "kestrune/ac3/types.hpp"

namespace kestrune::python {

// The labels of an audio coding mode's full-bandwidth channels in AC-3 order
// ("Ch1", "Ch2" for 1+1; "S" for a single surround), then "LFE" when `lfe`.
// A value that is no Acmod member gives no full-bandwidth labels.
std::vector<std::string> acmod_channel_labels(ac3::Acmod acmod, bool lfe);

// chanmap_channel_labels (E-AC-3 substreams, chanmap words) and the location
// labels of access units join these with the E-AC-3 decoder's bindings.

}  // namespace kestrune::python

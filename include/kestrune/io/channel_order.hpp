// Channel orders between AC-3 (full-bandwidth channels in A/52 order, the
// LFE last) and WAVE speaker order (WAVE_FORMAT_EXTENSIBLE speaker bits,
// ascending).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "kestrune/ac3/types.hpp"

namespace ac3::io {

// Entry k: the AC-3 channel index that belongs at WAVE position k. Dual mono
// keeps its coded order. Pass as the order of write_wav_f32.
std::vector<std::size_t> wav_channel_order(Acmod acmod, bool lfe);

struct Ac3Layout {
  Acmod acmod = Acmod::k2_0;
  bool lfe = false;
  std::vector<std::size_t> order;  // AC-3 channel i is source channel order[i]
};

// The coding mode and channel order for 1 to 6 source channels in WAVE
// order (1: C; 2: L R; 3: L R C; 4: L R Ls Rs; 5: L R C Ls Rs;
// 6: L R C LFE Ls Rs); empty for any other count.
[[nodiscard]] std::optional<Ac3Layout> ac3_layout_for(std::size_t channels);

}  // namespace ac3::io

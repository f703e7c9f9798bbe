// The peak a decoder that applies compr can play from a frame: every coded
// channel as it comes out, and every downmix it may make of them at the
// stream's own mix levels. The heavy-compression guard measures this.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "foundations/mix_gains_internal.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/downmix.hpp"

namespace ac3::encoding {

using foundations_detail::DownmixGains;

// Peak level in dBFS of `history` (256 samples per channel, the block before
// the frame) followed by `channels` (the frame's samples), over every channel
// (the full-bandwidth ones in acmod order, then the LFE when `lfe`) and over
// the mono, Lo/Ro and Lt/Rt downmixes of the full-bandwidth channels at
// `gains`, A/52's matrices with no phase shift (each bounded by its rows'
// gains times the channels' peak). Rows missing from `history` are silence.
// 1+1, whose two programmes are never downmixed, counts its channels alone.
double programme_peak_dbfs(Acmod acmod, bool lfe, const DownmixGains& gains,
                           std::span<const std::array<double, 256>> history,
                           std::span<const std::span<const float>> channels) noexcept;

}  // namespace ac3::encoding

// The peak a decoder that applies compr can play from a frame: every coded
// channel as it comes out, and every downmix it may make of them at the
// stream's own mix levels. The heavy-compression guard measures this.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "foundations/mix_gains_internal.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/downmix.hpp"

namespace ac3::encoding {

using foundations_detail::DownmixGains;

// The largest of `reach(row, surround)` over the rows of every downmix a
// decoder makes of `acmod` at `gains`, A/52's matrices: mono, Lo and Ro with
// no surround row, Lt and Rt each with the surround sum it carries.
template <class Reach>
double largest_downmix_reach(Acmod acmod, const DownmixGains& gains, Reach reach) {
  const auto mono = meta::mono_downmix(acmod, gains.loro_centre, gains.loro_surround);
  const auto loro = meta::stereo_downmix(acmod, gains.loro_centre, gains.loro_surround);
  const auto ltrt = meta::ltrt_downmix(acmod, gains.ltrt_centre, gains.ltrt_surround);
  const std::array<double, 5>* none = nullptr;
  return std::max({reach(mono, none), reach(loro[0], none), reach(loro[1], none), reach(ltrt[0], &ltrt[2]),
                   reach(ltrt[1], &ltrt[2])});
}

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

// The peak a decoder that applies compr can play from a frame: every coded
// channel as it comes out, and every downmix it may make of them at the
// stream's own mix levels. The heavy-compression guard measures this.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "kestrune/ac3/a52.hpp"
#include "kestrune/ac3/types.hpp"
#include "kestrune/meta/bsi.hpp"
#include "kestrune/meta/downmix.hpp"

namespace ac3::encoding {

// The linear centre and surround gains of the Lo/Ro (and mono) and Lt/Rt
// downmixes, as a decoder takes them from the stream; the defaults are those
// of a stream that gives none.
struct DownmixGains {
  double loro_centre = 0.5946035575013605;  // -4.5 dB
  double loro_surround = 0.5;               // -6 dB
  double ltrt_centre = a52::kMinus3dB;
  double ltrt_surround = a52::kMinus3dB;
};

// AC-3: cmixlev and surmixlev set the Lo/Ro levels; Lt/Rt stays at -3 dB,
// its surround silent when surmixlev is.
DownmixGains ac3_downmix_gains(meta::CentreMixLevel centre, meta::SurroundMixLevel surround) noexcept;
// E-AC-3: the Annex E mixing metadata's four levels, the defaults without it.
DownmixGains eac3_downmix_gains(const std::optional<meta::MixMetadata>& metadata) noexcept;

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

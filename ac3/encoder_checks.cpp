// What encode_frame checks before it touches the PCM: the configuration, in
// a fixed order, and the caller's channel spans.
#include <algorithm>

#include "ac3/encoder_stages.hpp"
#include "kestrune/meta/bsi.hpp"

namespace ac3::detail {
namespace {

bool nominal_rate(std::int32_t kbps) noexcept {
  return std::find(a52_nominal_bitrates.begin(), a52_nominal_bitrates.end(), kbps) != a52_nominal_bitrates.end();
}

bool ac3_rate(SampleRate rate) noexcept {
  return rate == SampleRate::k48000 || rate == SampleRate::k44100 || rate == SampleRate::k32000;
}

bool valid_dialnorm(std::int32_t d) noexcept { return d >= 1 && d <= 31; }

}  // namespace

std::expected<void, FrameError> check_config(const EncoderConfig& c) noexcept {
  // An acmod outside Table 5.8 has no channel layout to code; like a rate
  // outside AC-3 it leaves no frmsizecod row to write.
  if (!nominal_rate(c.bitrate_kbps) || !ac3_rate(c.sample_rate) || static_cast<unsigned>(c.acmod) > 7) {
    return std::unexpected(FrameError::kInvalidBitrate);
  }
  if (!valid_dialnorm(c.dialnorm)) return std::unexpected(FrameError::kInvalidDialnorm);
  if (c.acmod == Acmod::kDualMono && !(c.dialnorm2 && valid_dialnorm(*c.dialnorm2))) {
    return std::unexpected(FrameError::kInvalidDialnorm);
  }
  if (!meta::valid_bsi_info(c.bsi)) return std::unexpected(FrameError::kInvalidBsi);
  if (c.alternate_bsi) {
    if (!meta::valid_alternate_bsi(*c.alternate_bsi)) return std::unexpected(FrameError::kInvalidBsi);
    if (c.bsi.timecod1 || c.bsi.timecod2) return std::unexpected(FrameError::kInvalidBsi);
  }
  // A chbwcod above 60 would reach past the 253 coded bins and a fgaincod
  // above 7 past its table and its 3-bit field: neither fits the syntax.
  if (c.chbwcod > 60 || c.fgaincod > 7) return std::unexpected(FrameError::kInvalidBsi);
  return {};
}

std::expected<void, FrameError> check_channels(Channels channels, int count) noexcept {
  if (count < 0 || channels.size() < static_cast<std::size_t>(count)) return std::unexpected(FrameError::kInvalidChannelMap);
  for (int ch = 0; ch < count; ++ch) {
    if (channels[static_cast<std::size_t>(ch)].size() < static_cast<std::size_t>(kFrameSamples)) {
      return std::unexpected(FrameError::kInvalidChannelMap);
    }
  }
  return {};
}

}  // namespace ac3::detail

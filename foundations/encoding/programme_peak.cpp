// The peak of a frame over its channels and the downmixes a decoder makes of
// them, the measure of the heavy-compression guard.
#include "foundations/encoding/programme_peak.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "foundations/mix_gains_internal.hpp"
#include "foundations/peak_internal.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::encoding {

namespace {

// The largest sum of gain magnitudes over the rows of every downmix of the
// full-bandwidth channels: mono, Lo, Ro, and Lt and Rt each with the surround
// sum they carry. No sample of a downmix is larger than this times the
// largest sample of the channels it mixes.
double downmix_reach(Acmod acmod, const DownmixGains& g) noexcept {
  const auto sum = [](const std::array<double, 5>& row) {
    double s = 0.0;
    for (double v : row) s += std::fabs(v);
    return s;
  };
  return largest_downmix_reach(acmod, g, [&](const std::array<double, 5>& row, const std::array<double, 5>* surround) {
    return surround != nullptr ? sum(row) + sum(*surround) : sum(row);
  });
}

}  // namespace

double programme_peak_dbfs(Acmod acmod, bool lfe, const DownmixGains& gains,
                           std::span<const std::array<double, 256>> history,
                           std::span<const std::span<const float>> channels) noexcept {
  // fullbw_channel_count is 0 outside 0..7, so an unknown mode reads nothing.
  const auto nf = static_cast<std::size_t>(fullbw_channel_count(acmod));
  const std::size_t counted = std::min(nf + (lfe ? 1 : 0), channels.size());
  double full_bandwidth = 0.0;
  double low_frequency = 0.0;
  for (std::size_t ch = 0; ch < counted; ++ch) {
    double& peak = ch < nf ? full_bandwidth : low_frequency;
    if (ch < history.size()) peak = std::max(peak, foundations_detail::magnitude_peak(std::span<const double>(history[ch])));
    peak = std::max(peak, foundations_detail::magnitude_peak(channels[ch]));
  }
  // The decoders' downmix rows are scaled to add up to at most 1 (A/52
  // §7.8), so every downmix sample stays within the loudest channel's and
  // the channels' peak guards the downmixes too; a row past 1 would raise
  // the bound with it. 1+1 has no downmix: its rows are all zero.
  const double reach = std::max(1.0, downmix_reach(acmod, gains));
  return meta::to_db(std::max(full_bandwidth * reach, low_frequency));
}

}  // namespace ac3::encoding

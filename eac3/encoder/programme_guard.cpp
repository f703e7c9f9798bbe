// The peak a decoder that applies compr can play from a frame of a whole
// programme of several substreams: every channel of the programme and every
// downmix the decoder makes of it. The heavy-compression guard of a
// programme with dependent substreams measures this beside the independent
// substream's own peak.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "eac3/encoder/encoder_state.hpp"
#include "eac3/encoder/locations.hpp"
#include "foundations/encoding/programme_peak.hpp"
#include "foundations/bed_fold_internal.hpp"
#include "foundations/peak_internal.hpp"
#include "kestrune/ac3/a52.hpp"
#include "kestrune/chanmap.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/meta/dynamic_range.hpp"

namespace ac3::eac3::detail {

using chanmap::Location;
using foundations_detail::bed_fold;
using foundations_detail::BedShare;
using foundations_detail::kBedChannels;

double whole_programme_peak_dbfs(std::span<const FrameConfig> substreams, const foundations_detail::DownmixGains& gains,
                                 std::span<const std::array<double, 256>> history, Channels channels,
                                 std::size_t frame) noexcept {
  constexpr std::size_t kLocations = 22;
  // The input channel each location of the programme plays: a later
  // substream's channel takes the place of an earlier one's, as in the
  // decoder's assembly of the unit.
  std::array<int, kLocations> source;
  source.fill(-1);
  std::size_t next = 0;
  for (const FrameConfig& c : substreams) {
    const chanmap::Layout own = chanmap::chanmap_channel_slots(locations_of(c));
    for (int j = 0; j < own.count; ++j, ++next) {
      const auto at = static_cast<std::size_t>(own.slots[static_cast<std::size_t>(j)]);
      if (at < kLocations && next < channels.size()) source[at] = static_cast<int>(next);
    }
  }

  double full_bandwidth = 0.0;
  double low_frequency = 0.0;
  std::array<bool, kBedChannels> present{};
  for (std::size_t l = 0; l < kLocations; ++l) {
    if (source[l] < 0) continue;
    const auto ch = static_cast<std::size_t>(source[l]);
    double peak = foundations_detail::magnitude_peak(channels[ch].first(std::min(frame, channels[ch].size())));
    if (ch < history.size()) peak = std::max(peak, foundations_detail::magnitude_peak(std::span<const double>(history[ch])));
    const auto location = static_cast<Location>(l);
    double& into = location == Location::kLfe || location == Location::kLfe2 ? low_frequency : full_bandwidth;
    into = std::max(into, peak);
    for (const BedShare& s : bed_fold(location)) {
      if (s.bed >= 0) present[static_cast<std::size_t>(s.bed)] = true;
    }
  }

  // The bed the decoder downmixes, its channels in acmod order.
  const foundations_detail::BedShape shape = foundations_detail::bed_shape(present);
  const Acmod bed = shape.acmod;
  const auto& position = shape.position;

  // The largest sum of gain magnitudes, location by location, over the rows
  // of every downmix of the bed (mono, Lo, Ro, and Lt and Rt each with the
  // surround sum they carry): no downmix sample is larger than this times
  // the largest sample of the full-bandwidth channels.
  const auto reach_of = [&](const std::array<double, 5>& row, const std::array<double, 5>* surround) {
    double sum = 0.0;
    for (std::size_t l = 0; l < kLocations; ++l) {
      const auto location = static_cast<Location>(l);
      if (source[l] < 0 || location == Location::kLfe || location == Location::kLfe2) continue;
      for (const BedShare& s : bed_fold(location)) {
        if (s.bed < 0 || position[static_cast<std::size_t>(s.bed)] < 0) continue;
        const auto p = static_cast<std::size_t>(position[static_cast<std::size_t>(s.bed)]);
        double gain = std::fabs(row[p]);
        if (surround != nullptr) gain += std::fabs((*surround)[p]);
        sum += gain * s.weight;
      }
    }
    return sum;
  };
  const double reach = std::max(1.0, encoding::largest_downmix_reach(bed, gains, reach_of));
  return meta::to_db(std::max(full_bandwidth * reach, low_frequency));
}

}  // namespace ac3::eac3::detail

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>

#include "foundations/mix_gains_internal.hpp"
#include "kestrune/io/channel_order.hpp"
#include "kestrune/plan/routing.hpp"
#include "kestrune/spatial/panning.hpp"
#include "plan/locations.hpp"

namespace ac3::plan {
namespace {

using eac3::chanmap::ChannelPlan;
using Loc = eac3::chanmap::Location;
using detail::is_lfe;

// WAVE_FORMAT_EXTENSIBLE speaker order with the chanmap locations in its
// positions; LFE2, Lsd, Rsd, Lw and Rw have none.
constexpr std::array<Loc, 17> kWavOrder = {
    Loc::kL,   Loc::kR,  Loc::kC,  Loc::kLfe, Loc::kLrs, Loc::kRrs, Loc::kLc,  Loc::kRc,  Loc::kCs,
    Loc::kLs,  Loc::kRs, Loc::kTs, Loc::kVhl, Loc::kVhc, Loc::kVhr, Loc::kLts, Loc::kRts,
};

// Source layouts by channel count, in WAVE order, for sources that do not
// match the plan.
std::optional<std::vector<Loc>> source_layout(std::size_t channels) {
  switch (channels) {
    case 1: return std::vector{Loc::kC};
    case 2: return std::vector{Loc::kL, Loc::kR};
    case 3: return std::vector{Loc::kL, Loc::kR, Loc::kC};
    case 4: return std::vector{Loc::kL, Loc::kR, Loc::kLs, Loc::kRs};
    case 5: return std::vector{Loc::kL, Loc::kR, Loc::kC, Loc::kLs, Loc::kRs};
    case 6: return std::vector{Loc::kL, Loc::kR, Loc::kC, Loc::kLfe, Loc::kLs, Loc::kRs};
    case 8: return std::vector{Loc::kL, Loc::kR, Loc::kC, Loc::kLfe, Loc::kLrs, Loc::kRrs, Loc::kLs, Loc::kRs};
    case 10:
      return std::vector{Loc::kL, Loc::kR, Loc::kC, Loc::kLfe, Loc::kLs, Loc::kRs, Loc::kVhl, Loc::kVhr, Loc::kLts,
                         Loc::kRts};
    case 12:
      return std::vector{Loc::kL,  Loc::kR,  Loc::kC,   Loc::kLfe, Loc::kLrs, Loc::kRrs,
                         Loc::kLs, Loc::kRs, Loc::kVhl, Loc::kVhr, Loc::kLts, Loc::kRts};
    default: return std::nullopt;
  }
}

std::vector<Loc> locations_in_wav_order(const std::vector<Loc>& locations) {
  std::vector<Loc> out;
  out.reserve(locations.size());
  for (const std::size_t index : wav_order(locations)) out.push_back(locations[index]);
  return out;
}

// A source without more full-bandwidth channels than a mono or stereo plan,
// or one of 8 or more channels, is not folded down.
bool fold_down(const ChannelPlan& plan, std::size_t sources, double centre, double surround, Routing& routing) {
  if (!plan.dependents.empty() || plan.lfe || (plan.acmod != Acmod::k1_0 && plan.acmod != Acmod::k2_0)) return false;
  const std::optional<io::Ac3Layout> layout = io::ac3_layout_for(sources);
  if (!layout) return false;
  const auto width = static_cast<std::size_t>(fullbw_channel_count(layout->acmod));
  const auto at = [&](std::size_t row, std::size_t c) -> double& { return routing.gains[row * sources + layout->order[c]]; };
  if (plan.acmod == Acmod::k1_0 && width >= 2) {
    const std::array<double, 5> k = meta::mono_downmix(layout->acmod, centre, surround);
    for (std::size_t c = 0; c < width; ++c) at(0, c) = k[c];
    return true;
  }
  if (plan.acmod == Acmod::k2_0 && width >= 3) {
    const auto rows = meta::stereo_downmix(layout->acmod, centre, surround);
    for (std::size_t c = 0; c < width; ++c) {
      at(0, c) = rows[0][c];
      at(1, c) = rows[1][c];
    }
    return true;
  }
  return false;
}

// No row may sum past full scale: a row whose absolute gains add up to more
// than 1 (one that mixes several sources) is divided by that sum. Rows are
// scaled one by one, never a substream together: the bed of a 7.1 or 7.1.4
// plan carries, in its replaced surrounds, a downmix of several sources,
// and scaling the whole bed by it would play the fronts and the LFE several
// dB below the dependent's surrounds in the full rendering. A channel that
// carries a single source at gain 1 so keeps it.
void normalise_rows(Routing& routing) {
  const auto sources = static_cast<std::size_t>(routing.sources);
  for (std::size_t k = 0; k < static_cast<std::size_t>(routing.outputs); ++k) {
    const auto row = std::span(routing.gains).subspan(k * sources, sources);
    double sum = 0.0;
    for (const double g : row) sum += std::abs(g);
    if (sum <= 1.0) continue;
    for (double& g : row) g /= sum;
  }
}

bool pan(const ChannelPlan& plan, const std::vector<Loc>& source, const std::vector<CodedChannel>& coded,
         Routing& routing) {
  const std::size_t sources = source.size();
  const std::vector<Loc> bed_locations = detail::acmod_locations(plan.acmod, plan.lfe);
  const std::vector<Loc> all_locations = detail::plan_locations(plan);
  const spatial::PanTargets bed = spatial::pan_targets(bed_locations);
  const spatial::PanTargets full = spatial::pan_targets(all_locations);
  // Bed channels that a dependent substream carries again: in the full
  // rendering the dependent's replaces them, so they carry the source panned
  // over the bed alone, a downmix for decoders that play only the bed.
  std::vector<bool> replaced(coded.size(), false);
  for (std::size_t k = 0; k < coded.size(); ++k) replaced[k] = detail::carried_again(coded[k], coded);
  const bool has_lrs = std::find(source.begin(), source.end(), Loc::kLrs) != source.end();
  const bool has_lsd = std::find(source.begin(), source.end(), Loc::kLsd) != source.end();
  std::vector<double> bed_gains(bed.directions.size());
  std::vector<double> full_gains(full.directions.size());
  for (std::size_t j = 0; j < sources; ++j) {
    if (is_lfe(source[j])) continue;
    const spatial::Direction d = spatial::direction_of(source[j], has_lrs, has_lsd);
    if (!spatial::pan_direction(d, bed.directions, bed_gains) || !spatial::pan_direction(d, full.directions, full_gains))
      return false;
    for (std::size_t k = 0; k < coded.size(); ++k) {
      if (is_lfe(coded[k].location)) continue;
      const spatial::PanTargets& targets = replaced[k] ? bed : full;
      const std::vector<double>& gains = replaced[k] ? bed_gains : full_gains;
      const auto found = std::find(targets.locations.begin(), targets.locations.end(), coded[k].location);
      if (found != targets.locations.end())
        routing.gains[k * sources + j] = gains[static_cast<std::size_t>(found - targets.locations.begin())];
    }
  }
  normalise_rows(routing);
  return true;
}

}  // namespace

bool Routing::is_permutation() const noexcept {
  if (sources != outputs || sources < 0) return false;
  const auto n = static_cast<std::size_t>(sources);
  if (gains.size() != n * n) return false;
  std::vector<bool> taken;
  taken.resize(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t present = 0;
    std::size_t source = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (gains[k * n + j] > 1e-9) {
        ++present;
        source = j;
      }
    }
    if (present != 1 || std::abs(gains[k * n + source] - 1.0) > 1e-9 || taken[source]) return false;
    taken[source] = true;
  }
  return true;
}

std::optional<Routing> route(const ChannelPlan& plan, std::size_t sources, meta::CentreMixLevel cmixlev,
                             meta::SurroundMixLevel surmixlev) {
  if (sources == 0) return std::nullopt;
  if (plan.acmod == Acmod::kDualMono) {
    if (sources != 2) return std::nullopt;
    return Routing{2, 2, {1.0, 0.0, 0.0, 1.0}};
  }
  std::vector<Loc> source;
  if (sources == rendered_channel_count(plan)) {
    source = locations_in_wav_order(detail::plan_locations(plan));
  } else if (auto layout = source_layout(sources)) {
    source = std::move(*layout);
  } else {
    return std::nullopt;
  }
  const std::vector<CodedChannel> coded = coded_channels(plan);
  Routing routing{static_cast<std::int32_t>(sources), static_cast<std::int32_t>(coded.size()),
                  std::vector<double>(coded.size() * sources, 0.0)};
  for (std::size_t k = 0; k < coded.size(); ++k) {
    if (!is_lfe(coded[k].location)) continue;
    for (std::size_t j = 0; j < sources; ++j) {
      if (is_lfe(source[j])) routing.gains[k * sources + j] = 1.0;
    }
  }
  const double centre = foundations_detail::centre_mix_gain(cmixlev);
  const double surround = foundations_detail::surround_mix_gain(surmixlev);
  if (fold_down(plan, sources, centre, surround, routing)) return routing;
  if (!pan(plan, source, coded, routing)) return std::nullopt;
  return routing;
}

std::optional<Routing> route(LayoutId layout, std::size_t sources, meta::CentreMixLevel cmixlev,
                             meta::SurroundMixLevel surmixlev) {
  return route(channel_plan_for(layout), sources, cmixlev, surmixlev);
}

bool render(const Routing& routing, std::span<const std::span<const float>> inputs,
            std::span<const std::span<float>> outputs, std::size_t samples) {
  if (routing.sources < 0 || routing.outputs < 0) return false;
  const auto sources = static_cast<std::size_t>(routing.sources);
  const auto rows = static_cast<std::size_t>(routing.outputs);
  if (inputs.size() < sources || outputs.size() < rows || routing.gains.size() != rows * sources) return false;
  for (std::size_t k = 0; k < rows; ++k) {
    if (outputs[k].size() < samples) return false;
  }
  for (std::size_t k = 0; k < rows; ++k) {
    const std::span<float> out = outputs[k].first(samples);
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t j = 0; j < sources; ++j) {
      const double gain = routing.gains[k * sources + j];
      if (gain == 0.0) continue;
      const std::size_t n = std::min(samples, inputs[j].size());
      for (std::size_t i = 0; i < n; ++i) out[i] += static_cast<float>(static_cast<double>(inputs[j][i]) * gain);
    }
  }
  return true;
}

std::vector<std::size_t> wav_order(std::span<const Loc> locations) {
  std::vector<std::size_t> order;
  order.reserve(locations.size());
  std::vector<bool> taken(locations.size(), false);
  for (const Loc wanted : kWavOrder) {
    const auto found = std::find(locations.begin(), locations.end(), wanted);
    if (found == locations.end()) continue;
    const auto index = static_cast<std::size_t>(found - locations.begin());
    order.push_back(index);
    taken[index] = true;
  }
  for (std::size_t i = 0; i < locations.size(); ++i) {
    if (!taken[i]) order.push_back(i);
  }
  return order;
}

std::vector<std::size_t> monitor_order(std::span<const Loc> locations, std::size_t channels) {
  if (!locations.empty()) return wav_order(locations);
  std::vector<std::size_t> order(channels);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

}  // namespace ac3::plan

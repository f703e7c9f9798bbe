// Channel routing: how the channels of a source (in WAVE speaker order, as
// a WAV file holds them) feed the coded channels of a channel plan. Sources
// wider than a mono or stereo plan fold down with the A/52 downmix
// coefficients; everything else is placed by amplitude panning at the
// locations' standard directions, each row that mixes several sources then
// scaled so that its gains cannot sum past full scale (a channel carrying
// one source keeps it at gain 1). LFE channels go to LFE channels at gain 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrune/chanmap.hpp"
#include "kestrune/meta/downmix.hpp"
#include "kestrune/plan/layouts.hpp"

namespace ac3::plan {

// A gain matrix, one row per coded channel (in coded_channels order), one
// column per source channel.
struct Routing {
  std::int32_t sources = 0;  // columns
  std::int32_t outputs = 0;  // rows
  std::vector<double> gains;  // row-major: source j to coded channel k at k x sources + j

  // Square, and every row takes one source at gain 1 (within 1e-9), no
  // source twice; gains of 1e-9 or less count as absent. False for a record
  // whose gains do not hold outputs x sources values.
  [[nodiscard]] bool is_permutation() const noexcept;
};

// The routing of `sources` channels into the plan's coded channels; nothing
// for zero sources, a 1+1 plan with other than two sources, or a count that
// is neither the plan's rendered channel count nor 1 to 6, 8, 10 or 12.
[[nodiscard]] std::optional<Routing> route(const eac3::chanmap::ChannelPlan& plan, std::size_t sources,
                                           meta::CentreMixLevel cmixlev, meta::SurroundMixLevel surmixlev);
[[nodiscard]] std::optional<Routing> route(LayoutId layout, std::size_t sources, meta::CentreMixLevel cmixlev,
                                           meta::SurroundMixLevel surmixlev);

// Writes `samples` samples of each of the routing's outputs: the sum of the
// inputs times their gains, each product formed in double and rounded to
// float; an input shorter than `samples` adds nothing past its end. False,
// with nothing written, unless there are at least `sources` inputs and
// `outputs` outputs, each output holds `samples` samples and the gains hold
// outputs x sources values.
[[nodiscard]] bool render(const Routing& routing, std::span<const std::span<const float>> inputs,
                          std::span<const std::span<float>> outputs, std::size_t samples);

// Indices into `locations` in WAVE speaker order (L, R, C, LFE, Lrs, Rrs,
// Lc, Rc, Cs, Ls, Rs, Ts, Vhl, Vhc, Vhr, Lts, Rts; the first occurrence of
// each), then every other index in ascending order.
std::vector<std::size_t> wav_order(std::span<const eac3::chanmap::Location> locations);

// wav_order of the locations; the identity over `channels` when there are
// none.
std::vector<std::size_t> monitor_order(std::span<const eac3::chanmap::Location> locations, std::size_t channels);

}  // namespace ac3::plan

// Joint object coding reconstruction: the checks, the coefficient layout and
// the continuity rules both domains share, and the entry point.
#include <algorithm>

#include "kestrune/oba/joc_reconstruction.hpp"
#include "objects/joc_reconstruction_internal.hpp"

namespace ac3::oba::joc {
namespace detail {

// Checks the record against the bed and works out where each object's coefficients start in the
// matrix; the state is not passed in, so a refused frame leaves it as it was.
std::optional<FrameLayout> frame_layout(std::span<const std::span<const float>> bed, const FrameParameters& p,
                                        Domain domain) noexcept {
  const bool qmf = domain == Domain::kQmf;
  if (p.num_objects < 0 || p.num_objects > kMaxObjects) return std::nullopt;
  // The QMF domain needs at least kQmfBedChannels bed channels and reads only that many; the MDCT
  // domain reads all num_bed_channels.
  const int min_channels = qmf ? kQmfBedChannels : 1;
  if (p.num_bed_channels < min_channels || p.num_bed_channels > kMaxBedChannels) return std::nullopt;
  const int read_channels = qmf ? kQmfBedChannels : p.num_bed_channels;
  if (bed.size() < static_cast<std::size_t>(read_channels)) return std::nullopt;
  for (int c = 0; c < read_channels; ++c) {
    if (bed[static_cast<std::size_t>(c)].size() < static_cast<std::size_t>(kFrameSamples)) return std::nullopt;
  }

  FrameLayout layout;
  layout.objects = p.num_objects;
  layout.channels = p.num_bed_channels;
  // The remembered coefficients are sized by the channels read, not by num_bed_channels.
  layout.state_channels = read_channels;
  const auto channels = static_cast<std::size_t>(p.num_bed_channels);
  std::size_t start = 0;
  if (p.objects.empty()) {
    // Without per-object records all objects share the frame's band index and have one data point;
    // with no objects the index is not checked.
    if (p.num_objects > 0 && (p.num_bands_idx < 0 || p.num_bands_idx >= kBandConfigurations)) return std::nullopt;
    for (int o = 0; o < p.num_objects; ++o) {
      ObjectLayout& ol = layout.object[static_cast<std::size_t>(o)];
      ol.band_map = slot_to_band(p.num_bands_idx);
      ol.bands = static_cast<std::size_t>(kBandCounts[static_cast<std::size_t>(p.num_bands_idx)]);
      ol.start = start;
      start += channels * ol.bands;
    }
  } else {
    if (p.objects.size() != static_cast<std::size_t>(p.num_objects)) return std::nullopt;
    for (int o = 0; o < p.num_objects; ++o) {
      const ObjectInfo& info = p.objects[static_cast<std::size_t>(o)];
      ObjectLayout& ol = layout.object[static_cast<std::size_t>(o)];
      ol.present = info.present;
      // Absent objects take no room; present ones take data points x channels x bands, in
      // parse_payload's order.
      if (!info.present) continue;
      if (info.num_bands_idx < 0 || info.num_bands_idx >= kBandConfigurations) return std::nullopt;
      if (info.num_dpoints < 1 || info.num_dpoints > 2) return std::nullopt;
      ol.band_map = slot_to_band(info.num_bands_idx);
      ol.bands = static_cast<std::size_t>(kBandCounts[static_cast<std::size_t>(info.num_bands_idx)]);
      ol.start = start;
      ol.shape.slope = info.slope;
      ol.shape.num_dpoints = info.num_dpoints;
      ol.shape.dpoint_offset = {info.dpoint_offset[0], info.dpoint_offset[1]};
      start += static_cast<std::size_t>(info.num_dpoints) * channels * ol.bands;
    }
  }
  // The matrix must cover every block; values beyond are ignored.
  if (p.matrix.size() < start) return std::nullopt;
  return layout;
}

void slot_coefficients(const FrameParameters& p, const FrameLayout& layout, int o, int c, RampStep step,
                       const double* earlier, const double* previous,
                       std::span<double, kFrequencySlots> out) noexcept {
  const ObjectLayout& ol = layout.object[static_cast<std::size_t>(o)];
  const auto channels = static_cast<std::size_t>(layout.channels);
  // This is channel c's row in data point 0; data point 1 lies one full channels x bands block
  // further on.
  const double* first = p.matrix.data() + ol.start + static_cast<std::size_t>(c) * ol.bands;
  const double* second = first + channels * ol.bands;  // only named by two-point objects
  // The stored values are slot by slot; the data points band by band.
  const auto values = [&](RampValue v, double* scratch) noexcept -> const double* {
    if (v == RampValue::kEarlier) return earlier;
    if (v == RampValue::kPrevious) return previous;
    const double* bands = v == RampValue::kFirst ? first : second;
    // Data points hold one value per band; band_map spreads them over the frequency slots.
    for (std::size_t k = 0; k < kFrequencySlots; ++k) scratch[k] = bands[ol.band_map[k]];
    return scratch;
  };
  // A held data point is expanded straight into out; only stored state, already per slot, needs
  // copying.
  if (step.from == step.to) {
    const double* a = values(step.from, out.data());
    if (a != out.data()) std::copy_n(a, kFrequencySlots, out.begin());
    return;
  }
  // Interpolation needs both ends as slot arrays, so each data point gets its own scratch.
  std::array<double, kFrequencySlots> scratch_a, scratch_b;
  const double* a = values(step.from, scratch_a.data());
  const double* b = values(step.to, scratch_b.data());
  interpolate_slots(a, b, step.fraction, out.data());
}

// Continuity needs state of the same size, a nonzero sequence and equal object and channel counts;
// the counts are compared besides the size because different counts can give one size.
bool continues_previous(const FrameParameters& p, FrameLayout& layout, ReconstructionState& state) {
  const std::size_t size = static_cast<std::size_t>(layout.objects) *
                           static_cast<std::size_t>(layout.state_channels) * kFrequencySlots;
  bool continues = false;
  if (state.previous_coefficients.size() != size) {
    // A size mismatch resets the state to zeros and the frame starts afresh.
    state.previous_coefficients.assign(size, 0.0);
  } else {
    continues = p.sequence != 0 && state.previous_object_count == layout.objects &&
                state.previous_channel_count == layout.state_channels;
  }
  // The result goes on every object's shape, which the ramp schedules read.
  for (int o = 0; o < layout.objects; ++o) layout.object[static_cast<std::size_t>(o)].shape.continues = continues;
  return continues;
}

void remember_frame(const FrameParameters& p, const FrameLayout& layout, ReconstructionState& state) {
  std::vector<double>& out = state.previous_coefficients;
  const auto channels = static_cast<std::size_t>(layout.state_channels);
  // The layout is object by object, channel by channel, kFrequencySlots values each, the size
  // continues_previous compares.
  out.resize(static_cast<std::size_t>(layout.objects) * channels * kFrequencySlots);
  for (int o = 0; o < layout.objects; ++o) {
    const ObjectLayout& ol = layout.object[static_cast<std::size_t>(o)];
    for (std::size_t c = 0; c < channels; ++c) {
      const std::span<double, kFrequencySlots> slots(
          out.data() + (static_cast<std::size_t>(o) * channels + c) * kFrequencySlots, kFrequencySlots);
      if (!ol.present) {
        // Absent objects are remembered as zeros.
        std::ranges::fill(slots, 0.0);
        continue;
      }
      // Holding the last data point never reads earlier or previous, so null pointers are passed.
      slot_coefficients(p, layout, o, static_cast<int>(c), hold(last_point(ol.shape)), nullptr, nullptr, slots);
    }
  }
  // These are the counts the next frame's continues_previous compares.
  state.previous_object_count = layout.objects;
  state.previous_channel_count = layout.state_channels;
}

}  // namespace detail

std::optional<std::vector<std::vector<float>>> reconstruct(std::span<const std::span<const float>> bed,
                                                           const FrameParameters& parameters,
                                                           ReconstructionState& state, bool fast_mdct,
                                                           bool fast_imdct, Domain domain) {
  std::optional<detail::FrameLayout> layout = detail::frame_layout(bed, parameters, domain);
  if (!layout) return std::nullopt;
  // One zeroed buffer of kFrameSamples per object is filled by the chosen domain; a refused layout
  // returns nothing before this.
  std::vector<std::vector<float>> objects(static_cast<std::size_t>(layout->objects),
                                          std::vector<float>(kFrameSamples, 0.0f));
  if (domain == Domain::kQmf) {
    detail::reconstruct_qmf(bed, parameters, *layout, state, objects);
  } else {
    detail::reconstruct_mdct(bed, parameters, *layout, state, fast_mdct, fast_imdct, objects);
  }
  return objects;
}

}  // namespace ac3::oba::joc

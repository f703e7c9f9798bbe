// The object encoder: panning into the bed, the upmix estimation, the
// metadata container and the bed's access-unit encoder.
#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "kestrune/dsp.hpp"
#include "kestrune/emdf.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba/object_encoder.hpp"
#include "kestrune/oba/oamd.hpp"
#include "kestrune/oba/upmix_estimation.hpp"
#include "kestrune/spatial/panning.hpp"
#include "objects/gain_ramp.hpp"

namespace ac3::oba {
namespace {

constexpr std::size_t kFrame = 1536;
constexpr std::size_t kPanChannels = 5;
constexpr std::size_t kBedSlots = 6;  // L, C, R, Ls, Rs, LFE: the A/52 order
constexpr std::size_t kLfeSlot = 5;
constexpr std::uint32_t kSequenceWrap = 1023;

eac3::AccessUnitConfig bed_config(const ObjectConfig& config, int objects) {
  eac3::AccessUnitConfig unit;
  eac3::FrameConfig& f = unit.independent;
  f.sample_rate = config.sample_rate;
  f.bitrate_kbps = config.bitrate_kbps;
  f.dialnorm = config.dialnorm;
  f.fast_mdct = config.fast_mdct;
  f.acmod = Acmod::k3_2;
  f.lfe = true;
  f.numblkscod = 3;
  if (config.emit_object_metadata) f.oba_complexity_index = objects + 1;
  return unit;
}

}  // namespace

struct ObjectEncoder::Impl {
  ObjectConfig config;
  std::int32_t object_count = 0;
  Program program;
  eac3::AccessUnitEncoder bed_encoder;
  joc::FrameParameters parameters;
  std::vector<std::array<double, kPanChannels>> previous_gains;  // pan order L, C, R, Ls, Rs
  std::vector<double> previous_lfe_gains;
  bool started = false;
  std::vector<std::vector<float>> bed;  // six slots of 1536 samples
  std::vector<dsp::QmfAnalysis> qmf_states;  // only in the QMF domain
  std::uint64_t frames_encoded = 0;
  // Working storage of the estimation, sized once.
  std::vector<PanGains> pan_gains;
  std::vector<std::array<double, kPanChannels>> current_gains;
  std::vector<double> current_lfe_gains;
  std::vector<double> energies;
  std::vector<DynamicObject> dynamic;

  Impl(const ObjectConfig& c, int n)
      : config(c), object_count(n), bed_encoder(bed_config(c, n)) {
    program.dynamic_only = true;
    program.lfe = true;
    program.dynamic_objects = n;
    program.isf_index = -1;
    const auto objects = static_cast<std::size_t>(n);
    const auto bands = static_cast<std::size_t>(joc::kBandCounts[static_cast<std::size_t>(c.num_bands_idx)]);
    parameters.num_objects = n;
    parameters.num_bed_channels = static_cast<std::int32_t>(kPanChannels);
    parameters.num_bands_idx = c.num_bands_idx;
    parameters.fine_quant = c.fine_quant;
    parameters.matrix.assign(objects * kPanChannels * bands, 0.0);
    previous_gains.assign(objects, {});
    previous_lfe_gains.assign(objects, 0.0);
    bed.assign(kBedSlots, std::vector<float>(kFrame, 0.0f));
    if (c.joc_domain == joc::Domain::kQmf) qmf_states.assign(objects, dsp::QmfAnalysis{});
    pan_gains.assign(objects, {});
    current_gains.assign(objects, {});
    current_lfe_gains.assign(objects, 0.0);
    energies.assign(objects * bands, 0.0);
    dynamic.assign(objects, DynamicObject{});
  }
};

namespace {

int checked_count(const ObjectConfig& config, int objects) {
  if (objects < 1) throw std::length_error("an object encoder takes at least one object");
  if (config.num_bands_idx < 0 || config.num_bands_idx >= joc::kBandConfigurations) {
    throw std::invalid_argument("the JOC band configuration is 0 to 7");
  }
  return objects;
}

}  // namespace

ObjectEncoder::ObjectEncoder(const ObjectConfig& config, int objects)
    : impl_(std::make_unique<Impl>(config, checked_count(config, objects))) {}
ObjectEncoder::~ObjectEncoder() = default;
ObjectEncoder::ObjectEncoder(ObjectEncoder&&) noexcept = default;
ObjectEncoder& ObjectEncoder::operator=(ObjectEncoder&&) noexcept = default;

std::expected<eac3::AccessUnit, FrameError> ObjectEncoder::encode_frame(
    std::span<const std::span<const float>> objects, std::span<const ObjectPlacement> placement) {
  Impl& s = *impl_;
  const auto n = static_cast<std::size_t>(s.object_count);
  if (objects.size() != n || placement.size() != n) return std::unexpected(FrameError::kInvalidObjectAudio);
  if (std::ranges::any_of(objects, [](std::span<const float> x) { return x.size() < kFrame; })) {
    return std::unexpected(FrameError::kInvalidObjectAudio);
  }
  // The metadata sends the zone constraints in 3 bits; refused here, before
  // the analysis filter banks move on, rather than by the payload writer.
  if (s.config.emit_object_metadata &&
      std::ranges::any_of(placement, [](const ObjectPlacement& p) { return p.zone_constraints > 7; })) {
    return std::unexpected(FrameError::kInvalidObjectAudio);
  }

  for (std::size_t o = 0; o < n; ++o) {
    const ObjectPlacement& p = placement[o];
    s.pan_gains[o] = spatial::pan_room(p.position.x, p.position.y);
    for (std::size_t i = 0; i < kPanChannels; ++i) s.current_gains[o][i] = s.pan_gains[o][i] * p.gain;
    s.current_lfe_gains[o] = p.gain * p.lfe_send;
  }
  if (!s.started) {
    s.previous_gains = s.current_gains;
    s.previous_lfe_gains = s.current_lfe_gains;
    s.started = true;
  }

  // The bed in the A/52 order L, C, R, Ls, Rs, LFE: pan gain i goes to slot i.
  for (std::vector<float>& slot : s.bed) std::ranges::fill(slot, 0.0f);
  for (std::size_t o = 0; o < n; ++o) {
    for (std::size_t i = 0; i < kPanChannels; ++i) {
      spatial::detail::add_ramped(objects[o], s.previous_gains[o][i], s.current_gains[o][i], s.bed[i]);
    }
    spatial::detail::add_ramped(objects[o], s.previous_lfe_gains[o], s.current_lfe_gains[o], s.bed[kLfeSlot]);
  }

  // The upmix estimation. The objects' spans were checked above and the
  // working storage is sized for the band configuration, so neither step
  // fails; if one did, the frame would carry a stale matrix, so it is refused.
  const auto map = joc::slot_to_band(s.config.num_bands_idx);
  const auto bands = static_cast<std::size_t>(joc::kBandCounts[static_cast<std::size_t>(s.config.num_bands_idx)]);
  for (std::size_t o = 0; o < n; ++o) {
    const std::span<double> e = std::span(s.energies).subspan(o * bands, bands);
    const bool measured = s.config.joc_domain == joc::Domain::kQmf
                              ? qmf_band_energy(objects[o], map, e, s.qmf_states[o])
                              : band_energy(objects[o], map, e, s.config.fast_mdct);
    if (!measured) return std::unexpected(FrameError::kInvalidObjectAudio);
    const double a2 = placement[o].gain * placement[o].gain;
    for (double& x : e) x *= a2;
  }
  if (!estimate_upmix(s.energies, s.pan_gains, bands, s.parameters.matrix)) {
    return std::unexpected(FrameError::kInvalidObjectAudio);
  }

  for (std::size_t o = 0; o < n; ++o) {
    const ObjectPlacement& p = placement[o];
    DynamicObject d;
    d.position = p.position;
    d.width = p.width;
    d.depth = p.depth;
    d.height = p.height;
    d.snap = p.snap;
    d.zone_constraints = p.zone_constraints;
    d.enable_elevation = p.enable_elevation;
    s.dynamic[o] = d;
  }
  s.parameters.sequence =
      s.frames_encoded == 0 ? 0u : static_cast<std::uint32_t>((s.frames_encoded - 1) % kSequenceWrap) + 1u;

  std::vector<std::uint8_t> aux;
  if (s.config.emit_object_metadata) {
    const std::optional<std::vector<std::uint8_t>> oamd = build_payload(s.program, s.dynamic);
    const std::optional<std::vector<std::uint8_t>> joc_bytes = joc::build_payload(s.parameters);
    if (!oamd || !joc_bytes) return std::unexpected(FrameError::kInvalidObjectAudio);
    const std::array<emdf::Payload, 2> payloads{emdf::Payload{emdf::kObjectMetadataId, *oamd},
                                                emdf::Payload{emdf::kJointObjectCodingId, *joc_bytes}};
    aux = emdf::build_container(payloads, 0);
  }

  std::array<std::span<const float>, kBedSlots> channels;
  for (std::size_t i = 0; i < kBedSlots; ++i) channels[i] = s.bed[i];
  std::expected<eac3::AccessUnit, FrameError> unit =
      s.bed_encoder.encode_access_unit(channels, aux);
  if (!unit) return unit;
  s.previous_gains = s.current_gains;
  s.previous_lfe_gains = s.current_lfe_gains;
  ++s.frames_encoded;
  return unit;
}

LatencyBudget ObjectEncoder::bed_latency() const noexcept { return impl_->bed_encoder.latency(); }

LatencyBudget ObjectEncoder::latency() const noexcept {
  LatencyBudget budget = impl_->bed_encoder.latency();
  if (impl_->config.emit_object_metadata) {
    budget.transform_samples += impl_->config.joc_domain == joc::Domain::kQmf ? joc::kQmfObjectDelay
                                                                             : joc::kMdctObjectDelay;
  }
  return budget;
}

std::int32_t ObjectEncoder::dynamic_object_count() const noexcept { return impl_->object_count; }
const Program& ObjectEncoder::program() const noexcept { return impl_->program; }
std::span<const std::vector<float>> ObjectEncoder::bed() const noexcept { return impl_->bed; }
const joc::FrameParameters& ObjectEncoder::parameters() const noexcept { return impl_->parameters; }

}  // namespace ac3::oba

// The object encoder: panning into the bed, the upmix estimation, the
// metadata container and the bed's access-unit encoder.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kestrune/dsp.hpp"
#include "kestrune/emdf.hpp"
#include "kestrune/joc.hpp"
#include "kestrune/oba/object_encoder.hpp"
#include "kestrune/oba/oamd.hpp"
#include "kestrune/oba/upmix_estimation.hpp"
#include "kestrune/spatial/panning.hpp"
#include "objects/band_powers.hpp"
#include "objects/gain_ramp.hpp"

namespace ac3::oba {
namespace {

constexpr std::size_t kFrame = 1536;
constexpr std::size_t kPanChannels = 5;
constexpr std::size_t kBedSlots = 6;  // L, C, R, Ls, Rs, LFE: the A/52 order
constexpr std::size_t kLfeSlot = 5;
constexpr std::uint32_t kSequenceWrap = 1023;
// The bed carries the object complexity index, the objects and the
// programme's LFE, in 1 to 16.
constexpr int kMostObjectsWithMetadata = 15;
// The coarsest joint object coding: one parameter band, the coarse quantiser.
constexpr std::int32_t kCoarsestBands = 0;

// Whether a frame of samples holds a NaN or an infinity, as every frame's
// objects and bed are scanned: the exponent bits of each sample plus one
// exponent step reach the sign bit only where they are all set, and a loop
// of a fixed count without an early exit is one the compiler vectorises.
bool any_not_finite(std::span<const float, kFrame> x) noexcept {
  constexpr std::uint32_t kExponent = 0x7f800000u;
  constexpr std::uint32_t kStep = 0x00800000u;
  std::uint32_t hit = 0;
  for (const float v : x) hit |= (std::bit_cast<std::uint32_t>(v) & kExponent) + kStep;
  return (hit & 0x80000000u) != 0;
}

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

// Every object dynamic, beside the LFE.
Program object_program(int objects) {
  Program program;
  program.dynamic_only = true;
  program.lfe = true;
  program.dynamic_objects = objects;
  program.isf_index = -1;
  return program;
}

// How one unit's joint object coding is quantised.
struct JocCoding {
  std::int32_t num_bands_idx;
  bool fine_quant;
};

// The next coarser coding: the coarse quantiser, then one band
// configuration fewer; nothing past one band.
std::optional<JocCoding> coarser(JocCoding c) noexcept {
  if (c.fine_quant) return JocCoding{c.num_bands_idx, false};
  if (c.num_bands_idx > kCoarsestBands) return JocCoding{c.num_bands_idx - 1, false};
  return std::nullopt;
}

// The EMDF container of one unit: the OAMD payload and the JOC payload of
// `parameters`. Empty when the JOC payload cannot be written.
std::vector<std::uint8_t> container(const std::vector<std::uint8_t>& oamd, const joc::FrameParameters& parameters) {
  const std::optional<std::vector<std::uint8_t>> joc_bytes = joc::build_payload(parameters);
  if (!joc_bytes) return {};
  const std::array<emdf::Payload, 2> payloads{emdf::Payload{emdf::kObjectMetadataId, oamd},
                                              emdf::Payload{emdf::kJointObjectCodingId, *joc_bytes}};
  return emdf::build_container(payloads, 0);
}

// The largest container `objects` objects take at the coarsest coding: one
// band of coefficients each coded with the coarse book's longest word (the
// first band is coded against zero), and object metadata with every size
// value sent. Only the coefficients and the size group vary in length.
// Nothing when the payloads of that many objects cannot be written.
std::optional<std::size_t> coarsest_container_bytes(int objects) {
  const auto n = static_cast<std::size_t>(objects);
  DynamicObject widest;
  widest.width = 0.25;
  widest.depth = 0.5;
  widest.height = 0.75;
  const std::vector<DynamicObject> dynamic(n, widest);
  const std::optional<std::vector<std::uint8_t>> oamd = build_payload(object_program(objects), dynamic);
  if (!oamd) return std::nullopt;

  const std::span<const joc::CodeWord> book = joc::coefficient_codebook(false, false);
  std::size_t longest = 0;
  for (std::size_t d = 1; d < book.size(); ++d) {
    if (book[d].length > book[longest].length) longest = d;
  }
  const std::int32_t zero = joc::quantize(0.0, false);
  joc::FrameParameters p;
  p.num_objects = objects;
  p.num_bed_channels = static_cast<std::int32_t>(kPanChannels);
  p.num_bands_idx = kCoarsestBands;
  p.fine_quant = false;
  p.sequence = kSequenceWrap;
  p.matrix.assign(n * kPanChannels,
                  joc::dequantize((zero + static_cast<std::int32_t>(longest)) % static_cast<std::int32_t>(book.size()),
                                  false));
  const std::vector<std::uint8_t> bytes = container(*oamd, p);
  if (bytes.empty()) return std::nullopt;
  return bytes.size();
}

// No bed rate plans past the largest frame: 2048 words of 1536 samples at
// 48 kHz (less at the lower sample rates).
constexpr std::uint32_t kHighestBedRate = 1024;

std::string objects_named(int objects) {
  return fmt::format("{} object{}", objects, objects == 1 ? "" : "s");
}

// The lowest bed rate from `from` kbit/s on at which `bed` plans and its
// frames carry `need` aux bytes beside the bed's smallest frame, if any.
std::optional<std::uint32_t> lowest_rate_carrying(eac3::AccessUnitConfig bed, std::uint32_t from, std::size_t need) {
  for (std::uint32_t kbps = from; kbps <= kHighestBedRate; ++kbps) {
    bed.independent.bitrate_kbps = kbps;
    if (eac3::plan_access_unit(bed) && eac3::aux_capacity(bed) >= need) return kbps;
  }
  return std::nullopt;
}

// The lowest and the highest rate at which `bed` plans, if any does.
struct RateRange {
  std::uint32_t lowest;
  std::uint32_t highest;
};
std::optional<RateRange> planning_rates(eac3::AccessUnitConfig bed) {
  std::optional<RateRange> range;
  for (std::uint32_t kbps = 1; kbps <= kHighestBedRate; ++kbps) {
    bed.independent.bitrate_kbps = kbps;
    if (!eac3::plan_access_unit(bed)) continue;
    if (!range) range = RateRange{kbps, kbps};
    range->highest = kbps;
  }
  return range;
}

// The largest container `objects` objects take, or nothing without object
// metadata.
std::optional<std::size_t> container_need(const ObjectConfig& config, int objects) {
  if (!config.emit_object_metadata) return std::nullopt;
  const std::optional<std::size_t> coarsest = coarsest_container_bytes(objects);
  if (!coarsest) {
    throw std::invalid_argument(fmt::format("the object metadata of {} cannot be written", objects_named(objects)));
  }
  return coarsest;
}

// A bed the access-unit encoder would refuse: refused here, with the
// reason, and for a rate the range of rates that works, rather than with
// every frame.
void check_bed_plans(const ObjectConfig& config, int objects) {
  eac3::AccessUnitConfig bed = bed_config(config, objects);
  const auto plan = eac3::plan_access_unit(bed);
  if (plan) return;
  if (plan.error() == FrameError::kInvalidDialnorm) {
    throw std::invalid_argument(fmt::format("the bed's dialnorm is 1 to 31, not {}", config.dialnorm));
  }
  const std::optional<RateRange> rates =
      plan.error() == FrameError::kInvalidBitrate ? planning_rates(bed) : std::nullopt;
  if (!rates) throw std::invalid_argument(fmt::format("the bed cannot be coded: {}", describe(plan.error())));
  std::string range = fmt::format("a 5.1 bed at {} Hz takes {} to {} kbit/s", sample_rate_hz(config.sample_rate),
                                  rates->lowest, rates->highest);
  if (const std::optional<std::size_t> need = container_need(config, objects)) {
    const std::optional<std::uint32_t> least = lowest_rate_carrying(bed, rates->lowest, *need);
    range += least ? fmt::format(", and carries the container of {} from {} kbit/s", objects_named(objects), *least)
                   : fmt::format(", and none of them carries the container of {}", objects_named(objects));
  }
  throw std::invalid_argument(fmt::format("a bed of {} kbit/s cannot be coded ({}): {}", config.bitrate_kbps,
                                          describe(plan.error()), range));
}

// With object metadata, at most 15 objects.
void check_object_count(const ObjectConfig& config, int objects) {
  if (objects < 1) throw std::length_error("an object encoder takes at least one object");
  if (config.emit_object_metadata && objects > kMostObjectsWithMetadata) {
    throw std::length_error(fmt::format(
        "an object encoder with object metadata takes at most {} objects, not {}: the object complexity index "
        "the bed carries counts the objects and the LFE, and stops at 16",
        kMostObjectsWithMetadata, objects));
  }
}

// With object metadata, a bed (that plans) whose every frame carries the
// objects' container at the coarsest coding beside the bed's own smallest
// frame.
void check_container_fits(const ObjectConfig& config, int objects) {
  const std::optional<std::size_t> needed = container_need(config, objects);
  if (!needed) return;
  const std::size_t need = *needed;
  const eac3::AccessUnitConfig bed = bed_config(config, objects);
  const std::size_t room = eac3::aux_capacity(bed);
  if (need <= room) return;
  // The capacity grows with the rate.
  const std::optional<std::uint32_t> least = lowest_rate_carrying(bed, config.bitrate_kbps + 1, need);
  const std::string remedy = least ? fmt::format("a bed of {} kbit/s or more carries it", *least)
                                   : std::string("no bed rate carries it");
  throw std::invalid_argument(fmt::format(
      "a bed of {} kbit/s carries {} bytes of object metadata in every frame beside its own smallest frame, and the "
      "container of {} takes up to {} bytes at its coarsest (one parameter band, the coarse quantiser): {}",
      config.bitrate_kbps, room, objects_named(objects), need, remedy));
}

}  // namespace

std::optional<PlacementField> non_finite_field(const ObjectPlacement& p) noexcept {
  const std::array<PlacementField, 5> fields{{{"gain", p.gain},
                                              {"lfe_send", p.lfe_send},
                                              {"position.x", p.position.x},
                                              {"position.y", p.position.y},
                                              {"position.z", p.position.z}}};
  for (const PlacementField& f : fields) {
    if (!std::isfinite(f.value)) return f;
  }
  return std::nullopt;
}

std::optional<std::size_t> non_finite_sample(std::span<const float> object) noexcept {
  const std::span<const float> frame = object.first(std::min(object.size(), kFrame));
  // A frame of finite samples, the common case, is told in one pass.
  if (frame.size() == kFrame && !any_not_finite(frame.first<kFrame>())) return std::nullopt;
  const auto at = std::ranges::find_if(frame, [](float v) { return !std::isfinite(v); });
  if (at == frame.end()) return std::nullopt;
  return static_cast<std::size_t>(at - frame.begin());
}

struct ObjectEncoder::Impl {
  ObjectConfig config;
  std::int32_t object_count = 0;
  Program program;
  eac3::AccessUnitEncoder bed_encoder;
  // Each object's powers of the last frame, detail::kFramePowers a object,
  // from which the band energies of any band configuration add up.
  std::vector<double> powers;
  // The last unit's parameters and bed, which parameters() and bed() give,
  // and the frame's own, estimated and panned into the working copies and
  // taken over only when its unit is coded, so that a refused frame leaves
  // the last unit's in place.
  joc::FrameParameters parameters;
  joc::FrameParameters parameters_next;
  std::vector<std::array<double, kPanChannels>> previous_gains;  // pan order L, C, R, Ls, Rs
  std::vector<double> previous_lfe_gains;
  bool started = false;  // a unit has been coded: the gains ramp from the last one's
  std::vector<std::vector<float>> bed;  // six slots of 1536 samples
  std::vector<std::vector<float>> bed_next;
  std::vector<dsp::QmfAnalysis> qmf_states;  // only in the QMF domain
  // The filter banks as a frame that may yet be refused after its analysis
  // leaves them, taken over only when its unit is coded (see encode_frame).
  std::vector<dsp::QmfAnalysis> qmf_next;
  std::uint64_t frames_encoded = 0;
  std::optional<OutOfRange> out_of_range;  // of the last frame offered
  // Working storage of the estimation, sized once.
  std::vector<PanGains> pan_gains;
  std::vector<std::array<double, kPanChannels>> current_gains;
  std::vector<double> current_lfe_gains;
  std::vector<double> energies;
  std::vector<DynamicObject> dynamic;

  Impl(const ObjectConfig& c, int n)
      : config(c), object_count(n), program(object_program(n)), bed_encoder(bed_config(c, n)) {
    const auto objects = static_cast<std::size_t>(n);
    const auto bands = static_cast<std::size_t>(joc::kBandCounts[static_cast<std::size_t>(c.num_bands_idx)]);
    parameters.num_objects = n;
    parameters.num_bed_channels = static_cast<std::int32_t>(kPanChannels);
    parameters.num_bands_idx = c.num_bands_idx;
    parameters.fine_quant = c.fine_quant;
    parameters.matrix.assign(objects * kPanChannels * bands, 0.0);
    parameters_next = parameters;
    previous_gains.assign(objects, {});
    previous_lfe_gains.assign(objects, 0.0);
    bed.assign(kBedSlots, std::vector<float>(kFrame, 0.0f));
    bed_next = bed;
    if (c.joc_domain == joc::Domain::kQmf) {
      qmf_states.assign(objects, dsp::QmfAnalysis{});
      qmf_next.assign(objects, dsp::QmfAnalysis{});
    }
    pan_gains.assign(objects, {});
    current_gains.assign(objects, {});
    current_lfe_gains.assign(objects, 0.0);
    powers.assign(objects * detail::kFramePowers, 0.0);
    energies.assign(objects * bands, 0.0);
    dynamic.assign(objects, DynamicObject{});
  }

  // The upmix matrix of the frame measured under `coding`, into
  // `parameters_next`, from each object's powers with its gain. The working
  // storage, sized for the configured bands, holds any coarser coding.
  bool estimate(std::span<const ObjectPlacement> placement, JocCoding coding) {
    const auto n = static_cast<std::size_t>(object_count);
    const auto map = joc::slot_to_band(coding.num_bands_idx);
    const auto bands = static_cast<std::size_t>(joc::kBandCounts[static_cast<std::size_t>(coding.num_bands_idx)]);
    const std::size_t row = config.joc_domain == joc::Domain::kQmf ? detail::kQmfPowerRow : detail::kMdctPowerRow;
    const std::span<double> e_all = std::span(energies).first(n * bands);
    for (std::size_t o = 0; o < n; ++o) {
      const std::span<double> e = e_all.subspan(o * bands, bands);
      const std::span<const double, detail::kFramePowers> p(powers.data() + o * detail::kFramePowers,
                                                             detail::kFramePowers);
      detail::add_band_powers(p, row, map, e);
      const double a2 = placement[o].gain * placement[o].gain;
      for (double& x : e) x *= a2;
    }
    joc::FrameParameters& p = parameters_next;
    p.num_bands_idx = coding.num_bands_idx;
    p.fine_quant = coding.fine_quant;
    p.matrix.resize(n * kPanChannels * bands);
    // Energies past the double range (a gain so large that its square
    // times the object's power overflows) would give every object of the
    // band a NaN coefficient: such a frame is not coded.
    return estimate_upmix(e_all, pan_gains, bands, p.matrix) &&
           std::ranges::all_of(p.matrix, [](double u) { return std::isfinite(u); });
  }

  // After `estimate` under `coding` failed: the object of the largest
  // energy in the first band whose coefficients it left not finite.
  OutOfRange energies_out_of_range(JocCoding coding) const noexcept {
    const auto n = static_cast<std::size_t>(object_count);
    const auto bands = static_cast<std::size_t>(joc::kBandCounts[static_cast<std::size_t>(coding.num_bands_idx)]);
    const std::vector<double>& m = parameters_next.matrix;
    const auto bad = std::ranges::find_if(m, [](double u) { return !std::isfinite(u); });
    const std::size_t band = bad == m.end() ? 0 : static_cast<std::size_t>(bad - m.begin()) % bands;
    OutOfRange out;
    out.where = OutOfRange::Where::kEnergies;
    double loudest = -1.0;
    for (std::size_t o = 0; o < n; ++o) {
      const double e = energies[o * bands + band];
      if (e > loudest) {  // a NaN, of a gain squared past the range over silence, adds nothing
        loudest = e;
        out.object = o;
      }
    }
    return out;
  }

  // The frame's bed, into `bed_next`, in the A/52 order L, C, R, Ls, Rs,
  // LFE, pan gain i into slot i: each object's gains ramp over the frame
  // from the last unit's to the current ones, or with `ramp` false stay at
  // the current ones.
  void pan_into_bed(std::span<const std::span<const float>> objects, bool ramp) noexcept {
    const auto& from = ramp ? previous_gains : current_gains;
    const auto& from_lfe = ramp ? previous_lfe_gains : current_lfe_gains;
    for (std::vector<float>& slot : bed_next) std::ranges::fill(slot, 0.0f);
    for (std::size_t o = 0; o < objects.size(); ++o) {
      for (std::size_t i = 0; i < kPanChannels; ++i) {
        spatial::detail::add_ramped(objects[o], from[o][i], current_gains[o][i], bed_next[i]);
      }
      spatial::detail::add_ramped(objects[o], from_lfe[o], current_lfe_gains[o], bed_next[kLfeSlot]);
    }
  }

  // A unit coded moves the gain ramps and the frame count on, the filter
  // banks where their analysis ran on the copy `qmf_next`, and takes over
  // the frame's bed and parameters. The slots are swapped one by one, so
  // that the span bed() gives stays valid.
  std::expected<eac3::AccessUnit, FrameError> coded(std::expected<eac3::AccessUnit, FrameError> unit,
                                                    bool analysed_on_copy) {
    if (!unit) return unit;
    std::swap_ranges(bed.begin(), bed.end(), bed_next.begin());
    std::swap(parameters, parameters_next);
    previous_gains = current_gains;
    previous_lfe_gains = current_lfe_gains;
    started = true;
    if (analysed_on_copy) std::swap(qmf_states, qmf_next);
    ++frames_encoded;
    return unit;
  }
};

namespace {

int checked_count(const ObjectConfig& config, int objects) {
  check_object_count(config, objects);
  if (config.num_bands_idx < 0 || config.num_bands_idx >= joc::kBandConfigurations) {
    throw std::invalid_argument("the JOC band configuration is 0 to 7");
  }
  check_bed_plans(config, objects);
  check_container_fits(config, objects);
  return objects;
}

// Whether the bed left the float range. Every sample and placement was
// checked finite before the pan, so a sample of the bed that is not finite
// is one that a finite gain or LFE send carried past the range, or loud
// objects summed (an infinity, or the NaN of opposite infinities added).
bool bed_overflows(std::span<const std::vector<float>> bed) noexcept {
  return std::ranges::any_of(bed, [](const std::vector<float>& slot) {
    return any_not_finite(std::span<const float, kFrame>(slot.data(), kFrame));
  });
}

// The first sample at which the bed leaves the float range, in the first
// channel that does there.
OutOfRange bed_out_of_range(std::span<const std::vector<float>> bed) noexcept {
  OutOfRange out;
  out.sample = kFrame;
  for (std::size_t c = 0; c < bed.size(); ++c) {
    const auto first = std::ranges::find_if(bed[c], [](float v) { return !std::isfinite(v); });
    const auto at = static_cast<std::size_t>(first - bed[c].begin());
    if (at < out.sample) {
      out.sample = at;
      out.channel = c;
      out.value = *first;
    }
  }
  return out;
}

// With every gain within 2^64 (its square within the float range) the
// energies, powers of float samples times the gains squared, stay far
// inside the double range whatever the samples; past it they can overflow.
bool energies_may_overflow(std::span<const ObjectPlacement> placement) noexcept {
  return std::ranges::any_of(placement, [](const ObjectPlacement& p) { return std::fabs(p.gain) > 0x1p64; });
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
  s.out_of_range.reset();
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
  // One object's placement that cannot be coded would silence the bed and
  // every object with it: the frame is refused before anything moves on.
  if (std::ranges::any_of(placement, [](const ObjectPlacement& p) { return non_finite_field(p).has_value(); })) {
    return std::unexpected(FrameError::kInvalidObjectAudio);
  }
  // A sample that is not finite, whatever its object's gain, would stay in
  // the object's QMF analysis filter bank and silence the object in the
  // frames after, and a NaN panned into the bed would spoil this unit too:
  // refused in either domain, as a placement that is not finite is, before
  // anything moves on.
  if (std::ranges::any_of(objects, [](std::span<const float> x) { return non_finite_sample(x).has_value(); })) {
    return std::unexpected(FrameError::kInvalidObjectAudio);
  }

  for (std::size_t o = 0; o < n; ++o) {
    const ObjectPlacement& p = placement[o];
    s.pan_gains[o] = spatial::pan_room(p.position.x, p.position.y);
    for (std::size_t i = 0; i < kPanChannels; ++i) s.current_gains[o][i] = s.pan_gains[o][i] * p.gain;
    s.current_lfe_gains[o] = p.gain * p.lfe_send;
  }
  // The first unit's gains do not ramp: they start where they end.
  s.pan_into_bed(objects, s.started);
  bool overflows = bed_overflows(s.bed_next);
  // A huge gain coded over an object's silence would carry the next frames'
  // samples past the float range as they ramp from it; such a frame starts
  // at its own gains instead, so that it alone is not refused for it.
  if (overflows && s.started) {
    s.pan_into_bed(objects, false);
    overflows = bed_overflows(s.bed_next);
  }
  // A bed past the float range would silence its channels and, through the
  // estimation, every object: refused before the filter banks move on.
  if (overflows) {
    s.out_of_range = bed_out_of_range(s.bed_next);
    return std::unexpected(FrameError::kInvalidObjectAudio);
  }

  // The upmix estimation. The objects' spans were checked above and the
  // working storage is sized for the band configuration, so the analysis
  // does not fail; the estimation refuses a frame whose energies overflow.
  // Where they may, the QMF analysis runs on a copy of the filter banks,
  // so that such a frame leaves them as they were.
  const bool on_copy = s.config.joc_domain == joc::Domain::kQmf && energies_may_overflow(placement);
  if (on_copy) s.qmf_next = s.qmf_states;
  std::vector<dsp::QmfAnalysis>& banks = on_copy ? s.qmf_next : s.qmf_states;
  for (std::size_t o = 0; o < n; ++o) {
    const std::span<double, detail::kFramePowers> p(s.powers.data() + o * detail::kFramePowers,
                                                    detail::kFramePowers);
    const bool measured = s.config.joc_domain == joc::Domain::kQmf
                              ? detail::qmf_powers(objects[o], p, banks[o])
                              : detail::mdct_powers(objects[o], p, s.config.fast_mdct);
    if (!measured) return std::unexpected(FrameError::kInvalidObjectAudio);
  }
  const JocCoding configured{s.config.num_bands_idx, s.config.fine_quant};
  if (!s.estimate(placement, configured)) {
    s.out_of_range = s.energies_out_of_range(configured);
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
  s.parameters_next.sequence =
      s.frames_encoded == 0 ? 0u : static_cast<std::uint32_t>((s.frames_encoded - 1) % kSequenceWrap) + 1u;

  std::array<std::span<const float>, kBedSlots> channels;
  for (std::size_t i = 0; i < kBedSlots; ++i) channels[i] = s.bed_next[i];
  if (!s.config.emit_object_metadata) return s.coded(s.bed_encoder.encode_access_unit(channels, {}), on_copy);

  const std::optional<std::vector<std::uint8_t>> oamd = build_payload(s.program, s.dynamic);
  if (!oamd) return std::unexpected(FrameError::kInvalidObjectAudio);
  std::vector<std::uint8_t> aux = container(*oamd, s.parameters_next);
  if (aux.empty()) return std::unexpected(FrameError::kInvalidObjectAudio);
  std::expected<eac3::AccessUnit, FrameError> unit = s.bed_encoder.encode_access_unit(channels, aux);
  // A container that the unit cannot carry (over 511 bytes, or more than
  // the bed's frame leaves beside its audio stepped down as far as it goes)
  // takes the next coarser coding that is smaller than every container
  // refused so far. A frame that does not fit with some container fits with
  // none larger, and the coarsest fits every frame (checked when the encoder
  // was built), so every unit is coded.
  JocCoding coding = configured;
  std::size_t refused = aux.size();
  while (!unit && unit.error() == FrameError::kInvalidObjectAudio) {
    const std::optional<JocCoding> next = coarser(coding);
    if (!next) break;
    coding = *next;
    if (!s.estimate(placement, coding)) {
      s.out_of_range = s.energies_out_of_range(coding);
      return std::unexpected(FrameError::kInvalidObjectAudio);
    }
    aux = container(*oamd, s.parameters_next);
    if (aux.empty()) return std::unexpected(FrameError::kInvalidObjectAudio);
    if (aux.size() >= refused) continue;
    unit = s.bed_encoder.encode_access_unit(channels, aux);
    if (!unit) refused = aux.size();
  }
  return s.coded(std::move(unit), on_copy);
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
std::optional<OutOfRange> ObjectEncoder::out_of_range() const noexcept { return impl_->out_of_range; }

}  // namespace ac3::oba

// The object encoder: mono objects with a placement per frame become one
// E-AC-3 access unit per 1536-sample frame -- a 5.1 bed into which every
// object is panned, plus, in an EMDF container in the bed's skip field, the
// object audio metadata and the joint object coding parameters with which a
// decoder recovers the objects from the bed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestrune/ac3/types.hpp"
#include "kestrune/eac3/encoder_access_unit.hpp"
#include "kestrune/oba/joc_domain.hpp"
#include "kestrune/oba/joc_payload.hpp"
#include "kestrune/oba/program.hpp"

namespace ac3::oba {

struct ObjectConfig {
  SampleRate sample_rate = SampleRate::k48000;  // of the bed
  std::uint32_t bitrate_kbps = 448;             // of the bed substream
  std::int32_t dialnorm = 31;                   // of the bed
  std::int32_t num_bands_idx = 4;               // JOC band configuration, 0 to 7 (see encode_frame)
  bool fine_quant = false;                      // JOC fine quantiser
  bool emit_object_metadata = true;             // carry the OAMD and JOC payloads in the bed
  bool fast_mdct = true;  // FFT-based forward MDCT for the bed and the MDCT-domain band energies
  // Domain of the band energies, and whose delay latency() reports.
  joc::Domain joc_domain = joc::Domain::kQmf;
};

// One object's placement for one frame.
struct ObjectPlacement {
  Position position;       // x left 0 to right 1, y front 0 to back 1; z only in the metadata
  double gain = 1.0;       // linear, in the bed and in the upmix estimation
  double lfe_send = 0.0;   // linear send to the LFE, on top of `gain`
  double width = 0.0;      // metadata only, as the next five
  double depth = 0.0;
  double height = 0.0;
  bool snap = false;
  std::uint8_t zone_constraints = 0;  // 0..7
  bool enable_elevation = true;
};

// A field of a placement, by name ("gain", "lfe_send", "position.x",
// "position.y" or "position.z"), and its value.
struct PlacementField {
  std::string_view name;
  double value;
};

// The first of the fields `gain`, `lfe_send`, `position.x`, `position.y`
// and `position.z` of `placement` that is not finite (NaN or infinite), if
// any. ObjectEncoder::encode_frame refuses a frame with such a placement: a
// gain or LFE send that is not finite would fill every bed channel with it,
// and a position that is not finite has no pan. `width`, `depth` and
// `height` are not looked at: they reach only the metadata, which clamps
// each to 0..1, sending a NaN or -inf as 0 and +inf as 1.
[[nodiscard]] std::optional<PlacementField> non_finite_field(const ObjectPlacement& placement) noexcept;

// The index of the first of the frame's samples of `object` (its first
// 1536, or all of a shorter span) that is not finite (NaN or infinite), if
// any. ObjectEncoder::encode_frame refuses a frame with such a sample, in
// any object, whatever its gain and in either domain: in the QMF domain it
// would stay in the object's analysis filter bank, silencing the object in
// the frames after, and a NaN panned into the bed would spoil the frame's
// unit too.
[[nodiscard]] std::optional<std::size_t> non_finite_sample(std::span<const float> object) noexcept;

// Where a frame of finite samples and placements left the range it is
// computed in, which is why ObjectEncoder::encode_frame refused it.
struct OutOfRange {
  enum class Where : std::uint8_t {
    kBed,       // the objects times their gains and LFE sends, summed into a bed channel
    kEnergies,  // an object's band energies in the upmix estimation
  };
  Where where = Where::kBed;
  // kBed: the first sample of the frame at which a bed channel leaves the
  // float range, the first such channel (0 to 5: L, C, R, Ls, Rs, LFE), and
  // its value there (an infinity, or the NaN of opposite infinities summed).
  std::size_t sample = 0;
  std::size_t channel = 0;
  float value = 0.0f;
  // kEnergies: the object of the largest energy (its powers times its gain
  // squared) in the first parameter band that the double range could not
  // hold.
  std::size_t object = 0;
};

class ObjectEncoder {
 public:
  // An encoder for `objects` objects. Throws std::length_error for fewer
  // than one object, or with object metadata for more than 15 (the object
  // complexity index the bed carries counts the objects and the LFE, and
  // stops at 16); std::invalid_argument for a band configuration outside 0
  // to 7, for a bed the access-unit encoder would refuse (a rate outside
  // what a 5.1 bed at the sample rate takes, a dialnorm outside 1 to 31:
  // the message gives the reason and, for a rate, the range that works),
  // or, with object metadata, for a bed rate whose frames cannot carry the
  // objects' EMDF container beside the bed at the coarsest joint object
  // coding (one parameter band, the coarse quantiser, every coefficient at
  // its longest code): the message names the bed rate from which they can.
  // A moved-from encoder may only be destroyed or assigned to.
  ObjectEncoder(const ObjectConfig& config, int objects);
  ~ObjectEncoder();
  ObjectEncoder(ObjectEncoder&&) noexcept;
  ObjectEncoder& operator=(ObjectEncoder&&) noexcept;
  ObjectEncoder(const ObjectEncoder&) = delete;
  ObjectEncoder& operator=(const ObjectEncoder&) = delete;

  // Codes one frame: `objects` holds one span of at least 1536 samples per
  // object, in construction order, `placement` one placement per object.
  // kInvalidObjectAudio for spans of another count or a short object, with
  // object metadata a zone_constraints code above 7 (it has 3 bits), for a
  // non_finite_sample in any object, whatever its gain, and for a frame
  // that would silence the bed and every object: a placement with a
  // non_finite_field, or finite gains and LFE sends that carry the objects
  // past the float range (about 3.4e38) in the bed they are panned into (an
  // object's samples times its gain or LFE send, or loud objects summed in
  // one channel: at a quarter of full scale, a gain from about 1.4e39 where
  // the object is panned into one channel alone), or their energies past
  // the double range in the estimation.
  // Such a frame is refused rather than coded: nothing moves on (the filter
  // banks, the gain ramps, the frame count), bed() and parameters() hold
  // what they held before the call, and the next frame is coded as if it
  // had not been offered; out_of_range() tells where a frame refused for
  // the range left it. A frame that leaves the range only as its gains ramp
  // from the last unit's (a huge gain that was coded over an object's
  // silence) takes its own gains from its first sample instead of ramping
  // to them, and is coded. Otherwise the access unit, or the bed encoder's
  // error, after which the gain ramps, the frame count, bed() and
  // parameters() stay as they were.
  // A unit whose container as configured does not fit (over the 511 aux
  // bytes a frame carries, or more than the bed's frame leaves beside its
  // audio) is coded with coarser joint object coding: the coarse quantiser,
  // then one band configuration fewer at a time, down to the first coding
  // that fits, which parameters() then holds. Every unit of an encoder that
  // was built is coded; units that fit as configured are coded as
  // configured.
  [[nodiscard]] std::expected<eac3::AccessUnit, FrameError> encode_frame(
      std::span<const std::span<const float>> objects, std::span<const ObjectPlacement> placement);

  // The delay from object input to reconstructed object output, and to the
  // bed of a decoder that ignores the objects.
  [[nodiscard]] LatencyBudget latency() const noexcept;
  [[nodiscard]] LatencyBudget bed_latency() const noexcept;

  [[nodiscard]] std::int32_t dynamic_object_count() const noexcept;
  [[nodiscard]] const Program& program() const noexcept;
  // The six bed buffers of the last frame coded, L, C, R, Ls, Rs, LFE
  // (silence before the first); a refused frame leaves them as they were.
  [[nodiscard]] std::span<const std::vector<float>> bed() const noexcept;
  // The JOC parameters of the last frame coded, in the coding it was sent
  // with (zero coefficients before the first); a refused frame leaves them
  // as they were.
  [[nodiscard]] const joc::FrameParameters& parameters() const noexcept;
  // Where the last frame offered left the float or double range, if that is
  // why encode_frame refused it; nothing when it was coded or refused for
  // another cause.
  [[nodiscard]] std::optional<OutOfRange> out_of_range() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ac3::oba

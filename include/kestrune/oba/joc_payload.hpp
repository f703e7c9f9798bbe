// Joint object coding (JOC) parameters: one frame's upmix matrix that
// recovers each dynamic object from the decoded bed, per object, bed channel
// and parameter band; its quantiser; and the bit-packed payload (EMDF
// payload id 14) with its writer and reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ac3::oba::joc {

inline constexpr int kMaxObjects = 16;

// What the payload says about one object (filled by the reader only).
struct ObjectInfo {
  bool present = true;              // the object has coefficients in this frame
  std::int32_t num_bands_idx = 4;   // 0 to 7
  bool fine_quant = false;
  bool sparse = false;              // one bed channel per band
  bool slope = false;               // data points take effect at dpoint_offset
  std::int32_t num_dpoints = 1;     // 1 or 2; 0 for an absent object
  std::array<std::int32_t, 2> dpoint_offset{0, 0};  // slot offsets 1 to 32 when slope

  friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// One frame of JOC parameters.
//
// Coefficient layout in `matrix`: one block per present object in object
// order; within a block data point by data point, then bed channel by bed
// channel, then band by band (band fastest). When `objects` is empty every
// object has one data point and the frame's band count, so object o,
// channel c, band b is entry (o * num_bed_channels + c) * bands + b.
struct FrameParameters {
  std::int32_t num_objects = 0;       // 1 to 16
  std::int32_t num_bed_channels = 5;  // 5 from the encoder; 5 or 7 from a payload
  std::int32_t num_bands_idx = 4;     // band configuration when `objects` is empty
  bool fine_quant = false;            // quantiser when `objects` is empty
  std::uint32_t sequence = 0;         // 0 to 1023; 0: no continuity with the last frame
  std::int32_t dmx_config_idx = 0;    // 0 to 4 (0 as written)
  double clip_gain = 1.0;             // carried, not applied
  std::vector<ObjectInfo> objects;    // one per object as read; empty from the encoder
  std::vector<double> matrix;

  friend bool operator==(const FrameParameters&, const FrameParameters&) = default;
};

// The quantiser index of a coefficient: coarse steps of 205/1024 around
// index 48 (0 to 95), fine steps of 205/2048 around index 96 (0 to 191),
// halves rounded away from zero, clamped to the index range. A NaN
// quantises to the zero index.
[[nodiscard]] std::int32_t quantize(double x, bool fine) noexcept;

// The coefficient of a quantiser index: (q - zero index) * step.
[[nodiscard]] double dequantize(std::int32_t q, bool fine) noexcept;

// The payload of a frame in the encoder's form: every object present with
// the frame's band configuration and quantiser, dense coding, one data
// point. With a non-empty `objects` (a record as read) each entry must be
// present with the frame's band configuration, and data point 1 is written.
// Nothing is returned for a record the payload cannot carry: no objects or
// more than 16, a bed channel count other than 5, a band configuration
// outside 0 to 7, a sequence of 1024 or more, or a matrix too short for the
// layout.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> build_payload(const FrameParameters& p);

// The parameters of a payload, or nothing when it is rejected.
[[nodiscard]] std::optional<FrameParameters> parse_payload(std::span<const std::uint8_t> data);

}  // namespace ac3::oba::joc

// How a joint object coding coefficient moves within a frame. At each time
// position (an MDCT block or a QMF slot) the coefficient is one of the
// values it can take -- the earlier frame's, the previous frame's, or one of
// the current frame's data points -- or a point on the straight line between
// two of them. The schedules depend only on the object's continuity and data
// point shape, so the reconstruction computes a step once per object and time
// position and applies it to every bed channel and frequency slot.
#pragma once

#include <array>
#include <cstdint>

namespace ac3::oba::joc::detail {

enum class RampValue : std::uint8_t {
  kEarlier,   // the frame before the previous one (QMF domain)
  kPrevious,  // the previous frame's final value
  kFirst,     // data point 0
  kSecond,    // data point 1 (the last data point of a two-point object)
};

// value = from + (to - from) * fraction
struct RampStep {
  RampValue from = RampValue::kFirst;
  RampValue to = RampValue::kFirst;
  double fraction = 0.0;

  friend bool operator==(const RampStep&, const RampStep&) = default;
};

// What the schedules read of an object: whether the frame continues the
// previous one, and its data point shape.
struct RampShape {
  bool continues = false;
  bool slope = false;    // data points take effect at the offsets
  int num_dpoints = 1;   // 1 or 2
  std::array<int, 2> dpoint_offset{0, 0};
};

// A step that holds one value.
constexpr RampStep hold(RampValue v) noexcept { return RampStep{v, v, 0.0}; }

// The last data point of the frame.
constexpr RampValue last_point(const RampShape& s) noexcept {
  return s.num_dpoints >= 2 ? RampValue::kSecond : RampValue::kFirst;
}

// The step with `slope` set: the previous value until the position `u`
// reaches the first offset, then data point 0, then data point 1 from the
// second offset.
constexpr RampStep sloped(const RampShape& s, int u) noexcept {
  if (u < s.dpoint_offset[0]) return hold(RampValue::kPrevious);
  if (s.num_dpoints >= 2 && u >= s.dpoint_offset[1]) return hold(RampValue::kSecond);
  return hold(RampValue::kFirst);
}

// MDCT domain: block b (0 to 5) sits at t = 4b + 3 in units of 64 samples.
// A continuing one-point object moves from the previous value to data
// point 0 in steps of one sixth, reaching it in block 5; a two-point object
// reaches data point 0 in block 2 and data point 1 in block 5.
constexpr RampStep mdct_ramp_step(const RampShape& s, int block) noexcept {
  const int t = 4 * block + 3;
  if (!s.continues) return hold(last_point(s));
  if (s.slope) return sloped(s, t);
  if (s.num_dpoints < 2) return RampStep{RampValue::kPrevious, RampValue::kFirst, (t + 1) / 24.0};
  if (t <= 11) return RampStep{RampValue::kPrevious, RampValue::kFirst, (t + 1) / 12.0};
  return RampStep{RampValue::kFirst, RampValue::kSecond, (t - 11) / 12.0};
}

// QMF domain, slot s (0 to 23) of 64 samples. Coefficients move along
// 24-slot ramps from slot 9 of one frame to slot 8 of the next: slots 0 to 8
// finish the ramp that the previous frame began (from the earlier value to
// the previous one), slots 9 to 23 begin the next.
constexpr RampStep qmf_ramp_step(const RampShape& s, int slot) noexcept {
  if (slot <= 8) {
    if (!s.continues) return hold(RampValue::kFirst);
    return RampStep{RampValue::kEarlier, RampValue::kPrevious, (slot + 16) / 24.0};
  }
  if (!s.continues) return hold(last_point(s));
  if (s.slope) return sloped(s, slot - 9);
  if (s.num_dpoints < 2) return RampStep{RampValue::kPrevious, RampValue::kFirst, (slot - 8) / 24.0};
  if (slot <= 20) return RampStep{RampValue::kPrevious, RampValue::kFirst, (slot - 8) / 12.0};
  return RampStep{RampValue::kFirst, RampValue::kSecond, (slot - 20) / 12.0};
}

}  // namespace ac3::oba::joc::detail

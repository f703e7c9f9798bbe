// Pairwise amplitude panning: a source's azimuth falls between two
// neighbouring loudspeakers of a ring, those two share it by the tangent law
// with their power normalised to one, and every other loudspeaker gets 0.
//
// Angles are in degrees. Azimuth 0 is straight ahead and grows toward the
// left: +30 is front left, -30 (or 330) front right, 180 straight behind.
// Elevation is measured upward from the horizontal plane; 90 is overhead.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "kestrune/chanmap.hpp"

namespace ac3::spatial {

struct Direction {
  double azimuth = 0.0;    // degrees, 0 front, positive toward the left
  double elevation = 0.0;  // degrees above the horizontal plane

  friend bool operator==(const Direction&, const Direction&) = default;
};

// Loudspeakers to pan among: one direction per location, in the order given.
struct PanTargets {
  std::vector<eac3::chanmap::Location> locations;
  std::vector<Direction> directions;
};

// Gains of the five-loudspeaker ring C 0, L 30, Ls 110, Rs 250, R 330, in
// the order L, C, R, Ls, Rs. A NaN or infinite azimuth gives five zeros.
[[nodiscard]] std::array<double, 5> pan_azimuth(double azimuth) noexcept;

// pan_azimuth of a room position: x from 0 (left) to 1 (right), y from 0
// (front) to 1 (back); the room centre (0.5, 0.5) is straight ahead.
[[nodiscard]] std::array<double, 5> pan_room(double x, double y) noexcept;

// Pans `azimuth` over the loudspeakers at the azimuths of `ring` and writes
// one gain per loudspeaker, in the ring's order, into the first ring.size()
// elements of `gains`; a single loudspeaker takes everything. False, with
// `gains` untouched, when `gains` is shorter than the ring.
[[nodiscard]] bool pan_ring(double azimuth, std::span<const double> ring, std::span<double> gains) noexcept;

// The standard direction of a location; `has_lrs` and `has_lsd` tell whether
// the layout it belongs to has Lrs and Lsd (surrounds sit at +-90 beside rear
// surrounds without side surrounds, else at +-110).
[[nodiscard]] Direction direction_of(eac3::chanmap::Location location, bool has_lrs, bool has_lsd) noexcept;

// The standard directions of the locations other than LFE and LFE2, in order.
[[nodiscard]] PanTargets pan_targets(std::span<const eac3::chanmap::Location> locations);

// Pans a direction over targets split into a horizontal ring (elevation
// below 22.5) and an upper ring; the elevation only shares the power between
// the rings (all on the horizontal ring at 0 or below, all on the upper ring
// at 45 or above), within a ring only azimuths count. Writes one gain per
// target into the first targets.size() elements of `gains`; gains below
// 1e-9 become 0. False, with `gains` untouched, when `gains` is shorter than
// the targets.
[[nodiscard]] bool pan_direction(Direction direction, std::span<const Direction> targets,
                                 std::span<double> gains) noexcept;

// The direction of a room position seen from its centre: x and y as for
// pan_room, z the height (0 floor level, 1 ceiling); the middle of each wall
// is at distance 1.
[[nodiscard]] Direction position_direction(double x, double y, double z) noexcept;

}  // namespace ac3::spatial

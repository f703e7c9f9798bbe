// Pairwise amplitude panning by the tangent law.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kestrune/spatial/panning.hpp"

namespace ac3::spatial {
namespace {

using eac3::chanmap::Location;

// Pi over 180.
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Targets at this elevation or higher form the upper ring in pan_direction.
constexpr double kUpperRingElevation = 22.5;
// Smaller gains are zeroed, and a ring whose weight is below this is not panned at all.
constexpr double kGainFloor = 1e-9;

// The azimuth on [0, 360): the floating remainder by 360, plus 360 when
// negative.
double wrap(double azimuth) noexcept {
  const double h = std::fmod(azimuth, 360.0);
  return h < 0.0 ? h + 360.0 : h;
}

struct PairGains {
  double lower = 0.0;
  double upper = 0.0;
};

// The gains of the loudspeakers at t (lower) and r (upper) for a source at
// h, t <= h < r, all in degrees on the same turn.
PairGains pair_law(double h, double t, double r) noexcept {
  // At 180 degrees or more the tangent solve degenerates, so the angle is mapped linearly onto a
  // cosine/sine crossfade. Example: t = 110, r = 250, h = 180 gives phi = pi/4 and both gains
  // 0.7071.
  if (r - t >= 180.0) {
    const double phi = (h - t) / (r - t) * std::numbers::pi / 2.0;
    return {std::cos(phi), std::sin(phi)};
  }
  const double hr = h * kRadiansPerDegree;
  const double tr = t * kRadiansPerDegree;
  const double rr = r * kRadiansPerDegree;
  // d is sin(r - t); a = sin(r - h)/d and b = sin(h - t)/d make a*unit(t) + b*unit(r) point at h.
  // Example: t = 0, r = 30, h = 15 gives a = b = 0.5176, normalised to 0.7071 each.
  const double d = std::cos(tr) * std::sin(rr) - std::sin(tr) * std::cos(rr);
  double a = (std::sin(rr) * std::cos(hr) - std::cos(rr) * std::sin(hr)) / d;
  double b = (std::cos(tr) * std::sin(hr) - std::sin(tr) * std::cos(hr)) / d;
  // Negative gains are clamped before normalising to unit power; if both end up zero, both gains
  // are zero.
  if (a < 0.0) a = 0.0;
  if (b < 0.0) b = 0.0;
  const double n = std::sqrt(a * a + b * b);
  if (n > 0.0) return {a / n, b / n};
  return {};
}

// Pans `azimuth` over the members of a ring and adds weight times each
// member's gain to gains[i]. `azimuth_of(i)` gives loudspeaker i's azimuth
// and `member(i)` whether it belongs to the ring, for i below `count`.
//
// The pair is the greatest wrapped loudspeaker azimuth not above the source
// and the smallest one above it; when either is missing, the last and the
// first loudspeaker across 360 degrees.
template <class AzimuthOf, class Member>
void ring_pan(double azimuth, std::size_t count, AzimuthOf azimuth_of, Member member, double weight,
              std::span<double> gains) noexcept {
  std::size_t members = 0, only = 0;
  // The value count means no such loudspeaker has been found yet.
  std::size_t lower = count, upper = count, first = count, last = count;
  const double h = wrap(azimuth);
  for (std::size_t i = 0; i < count; ++i) {
    if (!member(i)) continue;
    ++members;
    only = i;
    const double s = wrap(azimuth_of(i));
    // The >= tests keep the later index among equal azimuths for lower and last; the strict <
    // tests keep the earlier one for upper and first.
    if (s <= h && (lower == count || s >= wrap(azimuth_of(lower)))) lower = i;
    if (s > h && (upper == count || s < wrap(azimuth_of(upper)))) upper = i;
    if (first == count || s < wrap(azimuth_of(first))) first = i;
    if (last == count || s >= wrap(azimuth_of(last))) last = i;
  }
  if (members == 0) return;
  if (members == 1) {
    // A lone member takes the whole weight, whatever the azimuth.
    gains[only] += weight * 1.0;
    return;
  }
  double t, r, source = h;
  if (lower != count && upper != count) {
    t = wrap(azimuth_of(lower));
    r = wrap(azimuth_of(upper));
  } else {
    // The pair wraps across 0 degrees. Example: members at 30, 110, 250, 330 and a source at 10
    // have no lower member, so t = 330, r = 390, and the source becomes 370.
    lower = last;
    upper = first;
    t = wrap(azimuth_of(last));
    r = wrap(azimuth_of(first)) + 360.0;
    if (source < t) source += 360.0;
  }
  const PairGains g = pair_law(source, t, r);
  // Gains are added, not stored, so pan_direction can sum two rings into one span.
  gains[lower] += weight * g.lower;
  gains[upper] += weight * g.upper;
}

}  // namespace

// The fixed layout is C at 0, L at 30, Ls at 110, Rs at 250 and R at 330 degrees, positive to the
// left. The last pair uses 360 for C so that r > t. A non-finite azimuth yields all zeros.
std::array<double, 5> pan_azimuth(double azimuth) noexcept {
  std::array<double, 5> gains{};
  if (!std::isfinite(azimuth)) return gains;
  const double h = wrap(azimuth);
  // Output slots in the order L, C, R, Ls, Rs.
  constexpr int kL = 0, kC = 1, kR = 2, kLs = 3, kRs = 4;
  struct Pair {
    double t, r;
    int lower, upper;
  };
  const Pair pair = h < 30.0    ? Pair{0.0, 30.0, kC, kL}
                    : h < 110.0 ? Pair{30.0, 110.0, kL, kLs}
                    : h < 250.0 ? Pair{110.0, 250.0, kLs, kRs}
                    : h < 330.0 ? Pair{250.0, 330.0, kRs, kR}
                                : Pair{330.0, 360.0, kR, kC};
  const PairGains g = pair_law(h, pair.t, pair.r);
  gains[static_cast<std::size_t>(pair.lower)] = g.lower;
  gains[static_cast<std::size_t>(pair.upper)] = g.upper;
  return gains;
}

std::array<double, 5> pan_room(double x, double y) noexcept {
  // y = 0 is the front and x = 0 the left. Example: (0.5, 0) gives 0 degrees (centre), and (0,
  // 0.5) gives 90, between L and Ls.
  const double azimuth = (x == 0.5 && y == 0.5) ? 0.0 : std::atan2(0.5 - x, 0.5 - y) / kRadiansPerDegree;
  return pan_azimuth(azimuth);
}

// Every entry of gains is zeroed, including any past the ring's size, and each ring entry is a
// member with weight 1.
bool pan_ring(double azimuth, std::span<const double> ring, std::span<double> gains) noexcept {
  if (gains.size() < ring.size()) return false;
  std::fill(gains.begin(), gains.end(), 0.0);
  ring_pan(
      azimuth, ring.size(), [&](std::size_t i) { return ring[i]; }, [](std::size_t) { return true; }, 1.0, gains);
  return true;
}

Direction direction_of(Location location, bool has_lrs, bool has_lsd) noexcept {
  // The surrounds sit at 90 degrees only when the layout has Lrs without Lsd; otherwise at 110.
  const double surround = has_lrs && !has_lsd ? 90.0 : 110.0;
  switch (location) {
    case Location::kL: return {30.0, 0.0};
    case Location::kC: return {0.0, 0.0};
    case Location::kR: return {-30.0, 0.0};
    case Location::kLs: return {surround, 0.0};
    case Location::kRs: return {-surround, 0.0};
    case Location::kLc: return {15.0, 0.0};
    case Location::kRc: return {-15.0, 0.0};
    case Location::kLrs: return {150.0, 0.0};
    case Location::kRrs: return {-150.0, 0.0};
    case Location::kCs: return {180.0, 0.0};
    case Location::kTs: return {180.0, 90.0};
    case Location::kLsd: return {90.0, 0.0};
    case Location::kRsd: return {-90.0, 0.0};
    case Location::kLw: return {60.0, 0.0};
    case Location::kRw: return {-60.0, 0.0};
    case Location::kVhl: return {45.0, 45.0};
    case Location::kVhr: return {-45.0, 45.0};
    case Location::kVhc: return {0.0, 45.0};
    case Location::kLts: return {135.0, 45.0};
    case Location::kRts: return {-135.0, 45.0};
    case Location::kLfe2:
    // LFE channels fall through to the front direction.
    case Location::kLfe: break;
  }
  return {0.0, 0.0};
}

PanTargets pan_targets(std::span<const Location> locations) {
  // Both flags come from the whole list before any direction is taken, because each surround's
  // azimuth depends on them.
  const bool has_lrs = std::ranges::find(locations, Location::kLrs) != locations.end();
  const bool has_lsd = std::ranges::find(locations, Location::kLsd) != locations.end();
  PanTargets targets;
  for (Location l : locations) {
    // Skipping LFE keeps locations and directions parallel, with both shorter than the input when
    // an LFE is present.
    if (l == Location::kLfe || l == Location::kLfe2) continue;
    targets.locations.push_back(l);
    targets.directions.push_back(direction_of(l, has_lrs, has_lsd));
  }
  return targets;
}

bool pan_direction(Direction direction, std::span<const Direction> targets, std::span<double> gains) noexcept {
  if (gains.size() < targets.size()) return false;
  std::fill(gains.begin(), gains.end(), 0.0);
  const auto in_upper_ring = [](const Direction& d) { return d.elevation >= kUpperRingElevation; };
  const auto upper = [&](std::size_t i) { return in_upper_ring(targets[i]); };
  const auto horizontal = [&](std::size_t i) { return !upper(i); };
  const bool has_upper = std::ranges::any_of(targets, in_upper_ring);
  const bool has_horizontal = !std::ranges::all_of(targets, in_upper_ring);
  // No targets: success with every gain zero.
  if (!has_upper && !has_horizontal) return true;

  double horizontal_weight = 1.0, upper_weight = 0.0;
  if (has_upper && has_horizontal) {
    // Source elevation, clamped to 0..45 degrees, crossfades the rings. Example: 22.5 degrees
    // gives e = 0.5 and both weights 0.7071. At 45 degrees the horizontal weight, cos(pi/2), falls
    // below the floor, so that ring is skipped. With one ring only, it gets weight 1 whatever the
    // elevation.
    const double e = std::min(1.0, std::max(0.0, direction.elevation / 45.0));
    const double phi = e * std::numbers::pi / 2.0;
    horizontal_weight = std::cos(phi);
    upper_weight = std::sin(phi);
  } else if (has_upper) {
    horizontal_weight = 0.0;
    upper_weight = 1.0;
  }
  const auto azimuth_of = [&](std::size_t i) { return targets[i].azimuth; };
  if (has_horizontal && horizontal_weight > kGainFloor) {
    ring_pan(direction.azimuth, targets.size(), azimuth_of, horizontal, horizontal_weight, gains);
  }
  if (has_upper && upper_weight > kGainFloor) {
    ring_pan(direction.azimuth, targets.size(), azimuth_of, upper, upper_weight, gains);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (gains[i] < kGainFloor) gains[i] = 0.0;
  }
  return true;
}

Direction position_direction(double x, double y, double z) noexcept {
  // Horizontal distance from the room centre, doubled so that an edge midpoint is 1. Example: r =
  // 1, z = 1 gives elevation 45 degrees; the centre with z > 0 gives 90.
  const double r = 2.0 * std::sqrt((0.5 - y) * (0.5 - y) + (0.5 - x) * (0.5 - x));
  if (z == 0.0 && r == 0.0) return {0.0, 0.0};
  return {std::atan2(0.5 - x, 0.5 - y) / kRadiansPerDegree, std::atan2(z, r) / kRadiansPerDegree};
}

}  // namespace ac3::spatial

/*
 * Checks the spatial panners against tables of expected gains. pan_azimuth gives five gains in the
 * order L, C, R, Ls, Rs. pan_room turns a room position into one of those azimuths. pan_ring and
 * pan_direction fill a caller's span in the order of the loudspeakers given, or return false and
 * leave it as it was when the span is too short. direction_of and pan_targets give the directions
 * those panners take, per channel location.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kestrune/spatial.hpp"

namespace ac3::spatial {
namespace {

using eac3::chanmap::Location;
using Gains = std::array<double, 5>;
// The square root of one half: two loudspeakers at this gain share the power equally, since 0.5 +
// 0.5 = 1.
constexpr double kHalf = 0.7071067811865476;
constexpr double kTol = 1e-12;

// The size check is an ASSERT, so on a mismatch the loop never indexes past the shorter span; it
// returns from this helper only, and the calling test goes on.
void expect_gains(std::span<const double> got, std::span<const double> want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], kTol) << what << " gain " << i;
}

TEST(SpatialPanning, AzimuthTable) {
  struct Case {
    double azimuth;
    Gains gains;  // L, C, R, Ls, Rs
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 330 and 390 check that azimuths wrap by 360 onto R and L. 70 lies halfway between L at 30 and
  // Ls at 110, so each gets kHalf. 15 lies halfway between L and C. NaN and the infinities give no
  // sound at all.
  for (const Case& c : {Case{0, {0, 1, 0, 0, 0}}, Case{30, {1, 0, 0, 0, 0}}, Case{-30, {0, 0, 1, 0, 0}},
                        Case{330, {0, 0, 1, 0, 0}}, Case{390, {1, 0, 0, 0, 0}}, Case{110, {0, 0, 0, 1, 0}},
                        Case{-110, {0, 0, 0, 0, 1}}, Case{70, {kHalf, 0, 0, kHalf, 0}},
                        Case{180, {0, 0, 0, kHalf, kHalf}}, Case{15, {kHalf, kHalf, 0, 0, 0}},
                        Case{-15, {0, kHalf, kHalf, 0, 0}}, Case{-1e-300, {0, 1, 0, 0, 0}},
                        Case{nan, {0, 0, 0, 0, 0}}, Case{inf, {0, 0, 0, 0, 0}}, Case{-inf, {0, 0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.azimuth);
    expect_gains(pan_azimuth(c.azimuth), c.gains, "pan_azimuth");
  }
  // A sweep in steps of 0.37 degrees, well past one turn either way, checks that no gain is
  // negative and that the squares always sum to 1.
  for (double az = -400.0; az <= 400.0; az += 0.37) {
    double power = 0.0;
    for (double g : pan_azimuth(az)) {
      EXPECT_GE(g, 0.0);
      power += g * g;
    }
    EXPECT_NEAR(power, 1.0, 1e-12) << az;
  }
}

TEST(SpatialPanning, RoomPositions) {
  // x runs from left (0) to right (1) and y from front (0) to back (1). So the front left corner
  // is azimuth 45, the right wall at mid depth is -90, and the middle of the front wall is
  // straight ahead.
  expect_gains(pan_room(0.5, 0.5), Gains{0, 1, 0, 0, 0}, "centre");
  expect_gains(pan_room(0.0, 0.0), pan_azimuth(45.0), "front left corner");
  EXPECT_GT(pan_room(0.0, 0.0)[0], 0.0);
  EXPECT_GT(pan_room(0.0, 0.0)[3], 0.0);
  expect_gains(pan_room(1.0, 0.5), pan_azimuth(-90.0), "right wall");
  EXPECT_GT(pan_room(1.0, 0.5)[2], 0.0);
  EXPECT_GT(pan_room(1.0, 0.5)[4], 0.0);
  expect_gains(pan_room(0.5, 0.0), Gains{0, 1, 0, 0, 0}, "front wall");
  expect_gains(pan_room(0.5, 1.0), pan_azimuth(180.0), "back wall");
}

TEST(SpatialPanning, Rings) {
  std::vector<double> g(2);
  for (double az : {0.0, 90.0, -170.0}) {
    // A ring of one loudspeaker takes everything, whatever its own azimuth or the source's.
    ASSERT_TRUE(pan_ring(az, std::vector<double>{123.0}, std::span(g).first(1)));
    EXPECT_EQ(g[0], 1.0) << az;
  }
  const std::vector<double> front{30.0, -30.0};
  ASSERT_TRUE(pan_ring(0.0, front, g));  // tangent law across 360
  expect_gains(g, std::vector<double>{kHalf, kHalf}, "front pair, azimuth 0");
  ASSERT_TRUE(pan_ring(180.0, front, g));  // the 300-degree gap: sine law
  expect_gains(g, std::vector<double>{kHalf, kHalf}, "front pair, azimuth 180");
  ASSERT_TRUE(pan_ring(30.0, front, g));
  expect_gains(g, std::vector<double>{1.0, 0.0}, "front pair, azimuth 30");

  // The five-loudspeaker ring of pan_azimuth, given in another order.
  const std::vector<double> five{110.0, 0.0, -30.0, 30.0, 250.0};  // Ls, C, R, L, Rs
  std::vector<double> ring_gains(6, 7.0);                            // longer than the ring: all zeroed
  for (double az : {0.0, 15.0, 70.0, 180.0, 300.0, 345.0}) {
    // The gains come back in the ring's order, so they are the pan_azimuth gains rearranged. 250
    // is the same as -110, which is Rs.
    ASSERT_TRUE(pan_ring(az, five, ring_gains));
    const Gains p = pan_azimuth(az);
    expect_gains(ring_gains, std::vector<double>{p[3], p[1], p[2], p[0], p[4], 0.0}, "five");
  }

  // An empty ring still succeeds and zeroes every slot.
  ASSERT_TRUE(pan_ring(10.0, {}, ring_gains));
  expect_gains(ring_gains, std::vector<double>(6, 0.0), "empty ring");
  std::vector<double> short_gains{5.0};
  // The span holds fewer gains than the ring has loudspeakers: false, and the gain is left
  // untouched.
  EXPECT_FALSE(pan_ring(0.0, front, short_gains));
  EXPECT_EQ(short_gains[0], 5.0);
}

TEST(SpatialPanning, Directions) {
  struct Case {
    Location location;
    bool has_lrs, has_lsd;
    Direction want;
  };
  // Ls and Rs sit at ±110 unless rear surrounds are present (has_lrs), which pulls them to ±90.
  // With side surrounds as well (has_lsd) they return to ±110. LFE channels and unknown locations
  // give {0, 0}.
  for (const Case& c : {Case{Location::kL, false, false, {30, 0}}, Case{Location::kC, false, false, {0, 0}},
                        Case{Location::kR, false, false, {-30, 0}}, Case{Location::kLs, false, false, {110, 0}},
                        Case{Location::kLs, true, false, {90, 0}}, Case{Location::kRs, true, false, {-90, 0}},
                        Case{Location::kRs, true, true, {-110, 0}}, Case{Location::kLc, false, false, {15, 0}},
                        Case{Location::kRrs, false, false, {-150, 0}}, Case{Location::kCs, false, false, {180, 0}},
                        Case{Location::kTs, false, false, {180, 90}}, Case{Location::kRsd, false, false, {-90, 0}},
                        Case{Location::kLw, false, false, {60, 0}}, Case{Location::kVhr, false, false, {-45, 45}},
                        Case{Location::kVhc, false, false, {0, 45}}, Case{Location::kLts, false, false, {135, 45}},
                        Case{Location::kLfe, false, false, {0, 0}}, Case{Location::kLfe2, true, true, {0, 0}},
                        Case{static_cast<Location>(99), false, false, {0, 0}}}) {
    EXPECT_EQ(direction_of(c.location, c.has_lrs, c.has_lsd), c.want) << static_cast<int>(c.location);
  }

  const std::vector<Location> seven{Location::kL,  Location::kR,  Location::kC,   Location::kLfe,
                                    Location::kLs, Location::kRs, Location::kLrs, Location::kRrs};
  // The LFE is dropped and the order of the rest is kept. Lrs and Rrs are present, so Ls and Rs
  // take ±90 here but ±110 in the five-channel layout below.
  const PanTargets t = pan_targets(seven);
  EXPECT_EQ(t.locations, (std::vector<Location>{Location::kL, Location::kR, Location::kC, Location::kLs,
                                                Location::kRs, Location::kLrs, Location::kRrs}));
  ASSERT_EQ(t.directions.size(), 7u);
  EXPECT_EQ(t.directions[3], (Direction{90, 0}));
  EXPECT_EQ(t.directions[4], (Direction{-90, 0}));
  const std::vector<Location> five{Location::kL, Location::kR, Location::kC, Location::kLs, Location::kRs};
  EXPECT_EQ(pan_targets(five).directions[3], (Direction{110, 0}));

  // The third argument is height: at 1 the direction is straight up, and x = 0 gives azimuth 90
  // (left).
  EXPECT_EQ(position_direction(0.5, 0.5, 0.0), (Direction{0, 0}));
  const Direction up = position_direction(0.5, 0.5, 1.0);
  EXPECT_NEAR(up.azimuth, 0.0, kTol);
  EXPECT_NEAR(up.elevation, 90.0, kTol);
  const Direction left = position_direction(0.0, 0.5, 0.0);
  EXPECT_NEAR(left.azimuth, 90.0, kTol);
  EXPECT_NEAR(left.elevation, 0.0, kTol);
}

TEST(SpatialPanning, PanDirectionSplitsPowerBetweenRings) {
  // L, R, Ls, Rs on the horizontal ring; Vhl, Vhr above.
  const std::vector<Direction> targets{{30, 0}, {-30, 0}, {110, 0}, {-110, 0}, {45, 45}, {-45, 45}};
  std::vector<double> g(targets.size());
  // The power of the targets in [from, to): 0..4 is the horizontal ring, 4..6 the upper one.
  auto ring_power = [&](std::size_t from, std::size_t to) {
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i) p += g[i] * g[i];
    return p;
  };
  struct Case {
    double elevation, horizontal, upper;
  };
  // At elevation 0 or below, the horizontal ring takes all the power, and at 45 or above the upper
  // ring takes it all. 22.5 is halfway, so each ring gets 0.5.
  for (const Case& c : {Case{0, 1, 0}, Case{-20, 1, 0}, Case{45, 0, 1}, Case{80, 0, 1}, Case{22.5, 0.5, 0.5}}) {
    ASSERT_TRUE(pan_direction({30.0, c.elevation}, targets, g));
    EXPECT_NEAR(ring_power(0, 4), c.horizontal, 1e-12) << c.elevation;
    EXPECT_NEAR(ring_power(4, 6), c.upper, 1e-12) << c.elevation;
  }
  ASSERT_TRUE(pan_direction({30.0, 22.5}, targets, g));
  // Azimuth 30 falls exactly on L, so L carries the horizontal ring's whole 0.5 of power, at gain
  // sqrt(0.5).
  EXPECT_NEAR(g[0], kHalf, 1e-12);  // L at weight 0.7071
  EXPECT_EQ(g[1], 0.0);

  // Only a horizontal ring: the elevation plays no part.
  const std::vector<Direction> flat(targets.begin(), targets.begin() + 4);
  std::vector<double> a(4), b(4);
  ASSERT_TRUE(pan_direction({70.0, 0.0}, flat, a));
  ASSERT_TRUE(pan_direction({70.0, 80.0}, flat, b));
  EXPECT_EQ(a, b);
  EXPECT_NEAR(a[0], kHalf, 1e-12);
  EXPECT_NEAR(a[2], kHalf, 1e-12);

  // Only an upper ring takes everything; Ts counts by its azimuth.
  const std::vector<Direction> high{{45, 45}, {-45, 45}, {180, 90}};
  std::vector<double> h(3);
  // Ts at {180, 90} is placed on the upper ring by its azimuth 180, so a source at 180 goes to it
  // alone.
  ASSERT_TRUE(pan_direction({180.0, 0.0}, high, h));
  expect_gains(h, std::vector<double>{0, 0, 1}, "upper ring only");

  std::vector<double> none{3.0};
  // With no targets the call succeeds and every slot becomes zero.
  ASSERT_TRUE(pan_direction({0.0, 0.0}, {}, none));
  EXPECT_EQ(none[0], 0.0);
  std::vector<double> short_gains(3, 4.0);
  // Three slots for four targets: false, and the span keeps its values.
  EXPECT_FALSE(pan_direction({0.0, 0.0}, flat, short_gains));
  EXPECT_EQ(short_gains, std::vector<double>(3, 4.0));
}

}  // namespace
}  // namespace ac3::spatial

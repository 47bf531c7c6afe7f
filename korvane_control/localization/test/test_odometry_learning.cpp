// What the tags teach about odometry: the wheels' distance scale learned from sightings at the
// end of long straight stretches (a simulated drive whose odometry overstates the distance,
// in any map -> odom turn, and the stretches that must teach nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "korvane_localization/odometry_learning.hpp"

using namespace korvane_localization;

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Odometry reports 2.5 % more than the robot drove.
constexpr double kOverstated = 1.025;

// A robot driving straight along `heading` (odometry's axes) with map -> odom turned by
// `map_odom_yaw`. The truth moves by odometry's step over kOverstated; the fix moves by
// odometry's step (map axes) plus what carry() returns. An exact sighting puts the fix on the
// truth.
struct Drive
{
  DistanceScale scale;
  double heading;
  double map_odom_yaw;
  Pose2D odom{0.0, 0.0, 0.0};
  double truth_x = 0.0;
  double truth_y = 0.0;
  double fix_x = 0.0;
  double fix_y = 0.0;

  Drive(double heading_rad, double yaw, ScaleLearning settings = {})
  : scale(settings), heading(heading_rad), map_odom_yaw(yaw)
  {
    scale.carry(odom, map_odom_yaw);
  }

  // Odometry reports `metres` along the heading, in steps of 0.1 m.
  void drive(double metres)
  {
    const long steps = std::lround(metres / 0.1);
    for (long i = 0; i < steps; ++i) {
      const double dx = 0.1 * std::cos(heading);
      const double dy = 0.1 * std::sin(heading);
      odom.x += dx;
      odom.y += dy;
      const auto [offset_x, offset_y] = scale.carry(odom, map_odom_yaw);
      const double map_dx = std::cos(map_odom_yaw) * dx - std::sin(map_odom_yaw) * dy;
      const double map_dy = std::sin(map_odom_yaw) * dx + std::cos(map_odom_yaw) * dy;
      truth_x += map_dx / kOverstated;
      truth_y += map_dy / kOverstated;
      fix_x += map_dx + offset_x;
      fix_y += map_dy + offset_y;
    }
  }

  double error() const {return std::hypot(truth_x - fix_x, truth_y - fix_y);}

  void sight(double sighting_bound, double fix_bound)
  {
    scale.measure(truth_x - fix_x, truth_y - fix_y, sighting_bound, fix_bound);
    fix_x = truth_x;
    fix_y = truth_y;
  }
};

}  // namespace

TEST(DistanceScale, LearnsAnOverstatedDistanceOnAStraightDrive)
{
  const ScaleLearning settings;  // stretches of 2 m and more; prior 0.03, floor 0.006
  Drive drive(0.0, 0.0, settings);
  EXPECT_EQ(drive.scale.factor(), 1.0);
  EXPECT_DOUBLE_EQ(drive.scale.rate(), settings.prior);
  drive.scale.restart(0.01);
  double rate = drive.scale.rate();
  for (int stretch = 0; stretch < 30; ++stretch) {
    SCOPED_TRACE(stretch);
    drive.drive(3.0);
    drive.sight(0.01, 0.01);
    // Every stretch measured narrows the bound, down to the floor and never past it.
    EXPECT_TRUE(drive.scale.rate() < rate || drive.scale.rate() == settings.floor);
    EXPECT_GE(drive.scale.rate(), settings.floor);
    rate = drive.scale.rate();
  }
  EXPECT_NEAR(drive.scale.factor(), 1.0 / kOverstated, 1e-4);
  EXPECT_EQ(drive.scale.rate(), settings.floor);
  // Learned, the fix follows the truth: 10 m blind would otherwise leave it 0.24 m ahead.
  drive.drive(10.0);
  EXPECT_LT(drive.error(), 0.002);
}

TEST(DistanceScale, LearnsTheSameInAnyAxes)
{
  const struct
  {
    const char * what;
    double heading;  // of the drive, in odometry's axes
    double map_odom_yaw;
  } cases[] = {
    {"along +y in the map, odometry's x turned by pi/2", 0.0, kPi / 2},
    {"along odometry's y turned back by pi/2 onto the map's x", kPi / 2, -kPi / 2},
    {"at 60 degrees in odometry turned by 30 degrees", kPi / 3, kPi / 6},
    {"backwards along x", kPi, 0.0},
    {"at -135 degrees turned by 200 degrees", -3 * kPi / 4, 200.0 * kPi / 180.0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Drive along_x(0.0, 0.0);
    Drive drive(c.heading, c.map_odom_yaw);
    along_x.scale.restart(0.03);
    drive.scale.restart(0.03);
    for (int stretch = 0; stretch < 10; ++stretch) {
      along_x.drive(3.0);
      along_x.sight(0.03, 0.03);
      drive.drive(3.0);
      drive.sight(0.03, 0.03);
      EXPECT_NEAR(drive.scale.factor(), along_x.scale.factor(), 1e-12);
      EXPECT_NEAR(drive.scale.rate(), along_x.scale.rate(), 1e-12);
    }
    EXPECT_NEAR(drive.scale.factor(), 1.0 / kOverstated, 1e-3);
    // carry() moves the fix in the map's axes.
    drive.drive(10.0);
    EXPECT_LT(drive.error(), 0.01);
  }
}

TEST(DistanceScale, TheFirstStretchFollowsTheFilter)
{
  // The factor's error starts at the prior as three standard deviations; a stretch's measure
  // has the sighting's bound and the fix's bound at its start, over its length, as its own
  // three standard deviations. A 3 m stretch whose sighting puts the robot 6 cm short.
  const ScaleLearning settings;
  const double length = 3.0;
  const double error = -0.06;
  const struct
  {
    const char * what;
    double sighting_bound;
    double start_bound;
    bool start_by_measure;  // the stretch started on a sighting too short to teach
  } cases[] = {
    {"both bounds small", 0.03, 0.03, false},
    {"the fix's bound at the start large", 0.03, 0.3, false},
    {"the sighting's bound large", 0.3, 0.03, false},
    {"a start bound given by a sighting that taught nothing", 0.03, 0.3, true},
    {"a fix known exactly at the start", 0.03, 0.0, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    DistanceScale scale(settings);
    scale.carry({0.0, 0.0, 0.0}, 0.0);
    if (c.start_by_measure) {
      scale.carry({0.5, 0.0, 0.0}, 0.0);
      scale.measure(-0.01, 0.0, 0.03, c.start_bound);
      ASSERT_EQ(scale.factor(), 1.0);
      scale.carry({0.5 + length, 0.0, 0.0}, 0.0);
    } else {
      scale.restart(c.start_bound);
      scale.carry({length, 0.0, 0.0}, 0.0);
    }
    scale.measure(error, 0.0, c.sighting_bound, 0.03);

    const double prior_variance = std::pow(settings.prior / 3.0, 2);
    const double noise = std::hypot(c.sighting_bound, c.start_bound) / 3.0 / length;
    const double gain = prior_variance / (prior_variance + noise * noise);
    const double factor = 1.0 + gain * error / length;
    const double variance = prior_variance * (1.0 - gain);
    EXPECT_NEAR(scale.factor(), factor, 1e-12);
    EXPECT_NEAR(
      scale.rate(),
      std::clamp(3.0 * std::sqrt(variance) + settings.floor / 2.0, settings.floor, settings.prior),
      1e-12);
  }
}

// Exact bounds leave nothing to weigh: a stretch measured with none teaches the factor in full
// and leaves no variance, and the next agreeing sighting, again with none, must not divide
// zero by zero into the factor.
TEST(DistanceScale, ExactBoundsKeepTheFactorFinite)
{
  Drive drive(0.0, 0.0);
  drive.scale.restart(0.0);
  drive.drive(3.0);
  drive.sight(0.0, 0.0);
  EXPECT_NEAR(drive.scale.factor(), 1.0 / kOverstated, 1e-9);
  drive.drive(3.0);
  drive.sight(0.0, 0.0);
  EXPECT_NEAR(drive.scale.factor(), 1.0 / kOverstated, 1e-9);
  const auto [dx, dy] = drive.scale.carry(Pose2D{10.0, 0.0, 0.0}, 0.0);
  EXPECT_TRUE(std::isfinite(dx) && std::isfinite(dy));
  EXPECT_GE(drive.scale.rate(), ScaleLearning{}.floor);
}

TEST(DistanceScale, StretchesThatTeachNothing)
{
  const ScaleLearning settings;  // 2 m, straightness 0.8
  struct Point
  {
    double x;
    double y;
  };
  const struct
  {
    const char * what;
    std::vector<Point> path;  // odometry after the first pose at (0, 0)
    double error_x;
    double error_y;
    double sighting_bound;
    bool teaches;
  } cases[] = {
    // 2.5 % short along a 3 m stretch: what the others would teach if they could.
    {"a 3 m straight stretch", {{3.0, 0.0}}, -0.075, 0.0, 0.03, true},
    {"a stretch of exactly the least length", {{2.0, 0.0}}, -0.05, 0.0, 0.03, true},
    {"a stretch under the least length", {{1.9, 0.0}}, -0.0475, 0.0, 0.03, false},
    // 2 m and 2 m at right angles: 2.83 m straight of a 4 m path.
    {"an L-shaped stretch", {{2.0, 0.0}, {2.0, 2.0}}, -0.05, -0.05, 0.03, false},
    // 2.5 m and 2.5 m to a point 4 m on: straight for 0.8 of its path.
    {"a bent stretch just straight enough", {{2.0, 1.5}, {4.0, 0.0}}, -0.1, 0.0, 0.03, true},
    // Three standard deviations of the prior and of the measure: 0.0995 m on 3 m here.
    {"an error just inside three standard deviations", {{3.0, 0.0}}, -0.095, 0.0, 0.03,
      true},
    {"an error just outside three standard deviations", {{3.0, 0.0}}, -0.105, 0.0, 0.03,
      false},
    {"a tag hung wrong: 2 m along a 3 m stretch", {{3.0, 0.0}}, -2.0, 0.0, 0.03, false},
    {"a tag hung wrong ahead", {{3.0, 0.0}}, 2.0, 0.0, 0.03, false},
    {"an error not a number", {{3.0, 0.0}}, kNaN, 0.0, 0.03, false},
    {"an error across infinite", {{3.0, 0.0}}, -0.075, kInf, 0.03, false},
    {"a sighting bound infinite", {{3.0, 0.0}}, -0.075, 0.0, kInf, false},
    {"a sighting bound not a number", {{3.0, 0.0}}, -0.075, 0.0, kNaN, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    DistanceScale scale(settings);
    scale.carry({0.0, 0.0, 0.0}, 0.0);
    scale.restart(0.03);
    for (const auto & point : c.path) {
      scale.carry({point.x, point.y, 0.0}, 0.0);
    }
    scale.measure(c.error_x, c.error_y, c.sighting_bound, 0.03);
    if (c.teaches) {
      EXPECT_LT(scale.factor(), 1.0);
      EXPECT_LT(scale.rate(), settings.prior);
    } else {
      EXPECT_EQ(scale.factor(), 1.0);
      EXPECT_DOUBLE_EQ(scale.rate(), settings.prior);
    }
  }
}

TEST(DistanceScale, AnErrorAcrossTheDriveIsNotTheScales)
{
  // A sighting to the side of a straight stretch is the heading's error: it measures the
  // scale as right, so the factor stays and the bound narrows.
  const ScaleLearning settings;
  DistanceScale scale(settings);
  scale.carry({0.0, 0.0, 0.0}, 0.0);
  scale.restart(0.03);
  scale.carry({3.0, 0.0, 0.0}, 0.0);
  scale.measure(0.0, 0.2, 0.03, 0.03);
  EXPECT_NEAR(scale.factor(), 1.0, 1e-15);
  EXPECT_LT(scale.rate(), settings.prior);
}

TEST(DistanceScale, ARestartOrASightingEndsTheStretch)
{
  const ScaleLearning settings;
  // Two halves of 1.5 m around a new fix: the sighting after measures only the second.
  {
    DistanceScale scale(settings);
    scale.carry({0.0, 0.0, 0.0}, 0.0);
    scale.carry({1.5, 0.0, 0.0}, 0.0);
    scale.restart(0.03);
    scale.carry({3.0, 0.0, 0.0}, 0.0);
    scale.measure(-0.075, 0.0, 0.03, 0.03);
    EXPECT_EQ(scale.factor(), 1.0);
    EXPECT_DOUBLE_EQ(scale.rate(), settings.prior);
  }
  // A restart right at the sighting leaves nothing to measure.
  {
    DistanceScale scale(settings);
    scale.carry({0.0, 0.0, 0.0}, 0.0);
    scale.carry({3.0, 0.0, 0.0}, 0.0);
    scale.restart(0.03);
    scale.measure(-0.075, 0.0, 0.03, 0.03);
    EXPECT_EQ(scale.factor(), 1.0);
  }
  // A sighting that taught ends its stretch too: a second one at once teaches nothing more.
  {
    DistanceScale scale(settings);
    scale.carry({0.0, 0.0, 0.0}, 0.0);
    scale.carry({3.0, 0.0, 0.0}, 0.0);
    scale.measure(-0.075, 0.0, 0.03, 0.03);
    const double factor = scale.factor();
    const double rate = scale.rate();
    ASSERT_LT(factor, 1.0);
    scale.measure(-0.075, 0.0, 0.03, 0.03);
    EXPECT_EQ(scale.factor(), factor);
    EXPECT_EQ(scale.rate(), rate);
  }
}

TEST(DistanceScale, TheFirstPoseOnlyStartsTheCount)
{
  // Odometry starts far from its origin: the first pose is no step from (0, 0).
  DistanceScale scale(ScaleLearning{});
  scale.restart(0.03);
  const auto [offset_x, offset_y] = scale.carry({5.0, 0.0, 0.3}, 0.0);
  EXPECT_EQ(offset_x, 0.0);
  EXPECT_EQ(offset_y, 0.0);
  scale.carry({6.0, 0.0, 0.3}, 0.0);
  // 1 m since the first pose: too short.
  scale.measure(-0.025, 0.0, 0.03, 0.03);
  EXPECT_EQ(scale.factor(), 1.0);
  // The steps after it count: 3 m on.
  scale.carry({9.0, 0.0, 0.3}, 0.0);
  scale.measure(-0.075, 0.0, 0.03, 0.03);
  EXPECT_LT(scale.factor(), 1.0);
}

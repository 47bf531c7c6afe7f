// Integration of wheel travel, wheel speeds and IMU yaw into a planar pose and velocity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "korvane_odometry/wheel_odometry.hpp"

using korvane_odometry::DriveKind;
using korvane_odometry::OdometryEstimate;
using korvane_odometry::WheelGeometry;
using korvane_odometry::WheelOdometry;

namespace
{

// Feeds WheelOdometry encoder positions, wheel speeds and IMU quaternions by hand and compares the
// pose and velocity from update() with values worked out on paper. The setters only supply
// readings; update() integrates them and returns nothing until every wheel, and the IMU when
// enabled, has reported. A wheel's first encoder value is its baseline, so tests usually call
// start() once and then step() for measured travel. With the IMU enabled, an orientation must be
// set before start(), which requires an estimate.
constexpr double kPi = 3.14159265358979323846;
constexpr double kTol = 1e-12;
// Body travel per metre of summed wheel travel on the X-drive, about 0.35355: four wheels at 0.1 m
// give 0.4 * 0.35355 = 0.1414 m.
const double kXScale = std::sqrt(2.0) / 4.0;
// The last two values add up to 0.58, the span that the X-drive turn expectations divide by.
const WheelGeometry kXDefaults{0.05, 0.3, 0.28};
const WheelGeometry kSquare{0.076, 0.3, 0.3};  // track_width + wheel_base = 0.6

using Travel = std::array<double, 4>;  // FL, FR, RL, RR

// Feeds the baseline 0 to every wheel and integrates it once.
void start(WheelOdometry & odom)
{
  for (std::size_t i = 0; i < 4; ++i) {
    odom.set_encoder(i, 0.0);
  }
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_TRUE(odom.update().has_value());
}

// Moves every wheel by its travel from the current position and integrates once.
OdometryEstimate step(WheelOdometry & odom, std::array<double, 4> & position, const Travel & d)
{
  // Encoders take absolute positions, so position keeps the running sum between calls. It must
  // begin at zeros to match the baseline from start().
  for (std::size_t i = 0; i < 4; ++i) {
    position[i] += d[i];
    odom.set_encoder(i, position[i]);
  }
  const auto estimate = odom.update();
  EXPECT_TRUE(estimate.has_value());
  // NaN fails every later EXPECT_NEAR, so a missing estimate shows up as failed checks instead of
  // an exception.
  return estimate.value_or(OdometryEstimate{NAN, NAN, NAN, NAN, NAN, NAN});
}

struct QuaternionRecord
{
  double x, y, z, w;
};

// Roll about x, then pitch about y, then yaw about z (the usual aerospace order).
QuaternionRecord from_rpy(double roll, double pitch, double yaw)
{
  const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
  const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
  const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
  // With zero roll and pitch this reduces to {0, 0, sy, cy}; a yaw of 1.0 gives z = 0.479 and w =
  // 0.878.
  return {sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
    cr * cp * sy - sr * sp * cy, cr * cp * cy + sr * sp * sy};
}

}  // namespace

struct MotionCase
{
  const char * name;
  DriveKind kind;
  WheelGeometry geometry;
  Travel travel;
  double x, y, yaw;
};

// One integration step from the origin, without the IMU.
TEST(WheelOdometryMotion, SingleStepFromOrigin)
{
  const double d = 0.1;
  // A left turn drives the left wheels back and the right wheels forward, so the signed sum is 4 *
  // d = 0.4 m. That gives 0.4 * 1.4142 / 1.16 = 0.488 rad here and 0.4 / 1.2 = 0.333 rad on the
  // mecanum base.
  const double x_turn = 4 * d * std::sqrt(2.0) / (2 * 0.58);  // X-drive defaults
  const double m_turn = 4 * d / 1.2;                          // square mecanum base
  // Expected values follow from three signed sums over FL, FR, RL, RR: forward + + + +, left - + +
  // -, turn - + - +. Mecanum divides the first two by 4 and the turn by 1.2, so the arc's {0,
  // 0.12, 0, 0.12} gives 0.06 m forward, nothing sideways and 0.2 rad.
  const std::vector<MotionCase> cases = {
    {"x-drive forward", DriveKind::XDrive, kXDefaults, {d, d, d, d}, 4 * d * kXScale, 0, 0},
    {"x-drive backward", DriveKind::XDrive, kXDefaults, {-d, -d, -d, -d}, -4 * d * kXScale, 0, 0},
    {"x-drive left", DriveKind::XDrive, kXDefaults, {-d, d, d, -d}, 0, 4 * d * kXScale, 0},
    {"x-drive right", DriveKind::XDrive, kXDefaults, {d, -d, -d, d}, 0, -4 * d * kXScale, 0},
    {"x-drive turn left", DriveKind::XDrive, kXDefaults, {-d, d, -d, d}, 0, 0, x_turn},
    {"x-drive turn right", DriveKind::XDrive, kXDefaults, {d, -d, d, -d}, 0, 0, -x_turn},
    {"x-drive diagonal forward left", DriveKind::XDrive, kXDefaults, {0, d, d, 0},
      2 * d * kXScale, 2 * d * kXScale, 0},
    {"x-drive diagonal forward right", DriveKind::XDrive, kXDefaults, {d, 0, 0, d},
      2 * d * kXScale, -2 * d * kXScale, 0},
    {"mecanum forward", DriveKind::Mecanum, kSquare, {d, d, d, d}, d, 0, 0},
    {"mecanum backward", DriveKind::Mecanum, kSquare, {-d, -d, -d, -d}, -d, 0, 0},
    {"mecanum left", DriveKind::Mecanum, kSquare, {-d, d, d, -d}, 0, d, 0},
    {"mecanum right", DriveKind::Mecanum, kSquare, {d, -d, -d, d}, 0, -d, 0},
    {"mecanum turn left, one third of a radian", DriveKind::Mecanum, kSquare, {-d, d, -d, d},
      0, 0, 1.0 / 3.0},
    {"mecanum turn right", DriveKind::Mecanum, kSquare, {d, -d, d, -d}, 0, 0, -m_turn},
    {"mecanum diagonal back left", DriveKind::Mecanum, kSquare, {-d, 0, 0, -d},
      -d / 2, d / 2, 0},
    // Forward while turning by 0.2 rad: the displacement is rotated by the mean heading
    // 0.1, not by the heading at either end of the step.
    {"mecanum arc", DriveKind::Mecanum, kSquare, {0, 0.12, 0, 0.12},
      0.06 * std::cos(0.1), 0.06 * std::sin(0.1), 0.2},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case keeps every expected pose relative to the origin.
    WheelOdometry odom(c.kind, c.geometry, false);
    start(odom);
    std::array<double, 4> position{};
    const auto e = step(odom, position, c.travel);
    EXPECT_NEAR(e.x, c.x, kTol);
    EXPECT_NEAR(e.y, c.y, kTol);
    EXPECT_NEAR(e.yaw, c.yaw, kTol);
  }
}

TEST(WheelOdometryMotion, FirstEncoderValuesAreTheBaseline)
{
  WheelOdometry odom(DriveKind::XDrive, kXDefaults, false);
  // A start away from zero matters: if the first reading counted as travel, the pose would jump by
  // metres.
  for (std::size_t i = 0; i < 4; ++i) {
    odom.set_encoder(i, 5.0);
  }
  auto first = odom.update();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->x, 0.0);
  EXPECT_EQ(first->y, 0.0);
  EXPECT_EQ(first->yaw, 0.0);

  for (std::size_t i = 0; i < 4; ++i) {
    odom.set_encoder(i, 5.1);
  }
  auto second = odom.update();
  ASSERT_TRUE(second.has_value());
  // Each wheel moved 5.1 - 5.0 = 0.1 m, so the sum is 0.4 m.
  EXPECT_NEAR(second->x, 0.4 * 0.3535533905932738, 1e-12);
  EXPECT_NEAR(second->x, 0.1414, 1e-4);
  EXPECT_NEAR(second->y, 0.0, 1e-12);
  EXPECT_NEAR(second->yaw, 0.0, 1e-12);

  // Travel is counted once: an update without new values keeps the pose.
  auto third = odom.update();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->x, second->x);
  EXPECT_EQ(third->y, second->y);
}

TEST(WheelOdometryMotion, SilentUntilEveryWheelReported)
{
  WheelOdometry odom(DriveKind::Mecanum, kSquare, false);
  // All speeds are supplied up front, so only a missing encoder can hold the estimate back.
  odom.set_rpm(0, 10);
  odom.set_rpm(1, 10);
  odom.set_rpm(2, 10);
  odom.set_rpm(3, 10);
  for (std::size_t i = 0; i < 3; ++i) {
    // The baselines differ from wheel to wheel (1, 2 and 3), so a baseline shared between wheels
    // would give a wrong pose.
    odom.set_encoder(i, 1.0 + i);
    EXPECT_FALSE(odom.update().has_value());
  }
  // Travel made while another wheel is still silent counts from each wheel's first value.
  odom.set_encoder(0, 2.0);
  odom.set_encoder(1, 3.0);
  EXPECT_FALSE(odom.update().has_value());
  // This first value only sets the baseline of wheel 3. The pending travel is {1, 1, 0, 0}: 2 / 4
  // = 0.5 m forward, while the sideways and turn sums cancel.
  odom.set_encoder(3, 7.0);
  auto e = odom.update();
  ASSERT_TRUE(e.has_value());
  EXPECT_NEAR(e->x, 0.5, kTol);
  EXPECT_NEAR(e->y, 0.0, kTol);
  EXPECT_NEAR(e->yaw, 0.0, kTol);
}

TEST(WheelOdometryMotion, TranslationFollowsTheIntegratedHeading)
{
  WheelOdometry odom(DriveKind::Mecanum, kSquare, false);
  start(odom);
  std::array<double, 4> position{};
  // Inverts the turn formula: 4 * q / 1.2 = pi / 2, so q is about 0.471 m.
  const double q = kPi / 2 * 1.2 / 4;  // a quarter turn in one step
  auto e = step(odom, position, {-q, q, -q, q});
  EXPECT_NEAR(e.yaw, kPi / 2, kTol);
  e = step(odom, position, {0.1, 0.1, 0.1, 0.1});  // body forward is world +y now
  EXPECT_NEAR(e.x, 0.0, kTol);
  EXPECT_NEAR(e.y, 0.1, kTol);
  EXPECT_NEAR(e.yaw, kPi / 2, kTol);
}

TEST(WheelOdometryMotion, WheelHeadingWrapsAcrossPi)
{
  struct Case
  {
    const char * name;
    double first_turn, second_turn, wrapped;
  };
  // The first turn stays within pi and the second crosses it: 3.0 + 0.3 = 3.3 has to come back as
  // 3.3 - 6.283 = -2.983.
  const std::vector<Case> cases = {
    {"left past pi", 3.0, 0.3, 3.3 - 2 * kPi},
    {"right past -pi", -3.0, -0.3, 2 * kPi - 3.3},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    WheelOdometry odom(DriveKind::Mecanum, kSquare, false);
    start(odom);
    std::array<double, 4> position{};
    const double a = c.first_turn * 1.2 / 4, b = c.second_turn * 1.2 / 4;
    auto e = step(odom, position, {-a, a, -a, a});
    EXPECT_NEAR(e.yaw, c.first_turn, kTol);
    e = step(odom, position, {-b, b, -b, b});
    EXPECT_NEAR(e.yaw, c.wrapped, kTol);
    EXPECT_GE(e.yaw, -kPi);
    EXPECT_LE(e.yaw, kPi);
  }
}

// Wheel speeds in rpm, in the same wheel order as Travel, with the expected body velocity in m/s
// and rad/s.
struct VelocityCase
{
  const char * name;
  DriveKind kind;
  WheelGeometry geometry;
  std::array<double, 4> rpm;
  double vx, vy, wz;
};

TEST(WheelOdometryVelocity, FromWheelSpeeds)
{
  const double x_rim = 0.05 * 2 * kPi;        // 60 rpm at 0.05 m radius, m/s
  const double m_rim = 0.076 * 2 * kPi / 2;   // 30 rpm at 0.076 m radius, m/s
  const std::vector<VelocityCase> cases = {
    {"x-drive forward 60 rpm", DriveKind::XDrive, kXDefaults, {60, 60, 60, 60},
      0.3535533905932738 * 4 * 0.05 * 2 * kPi, 0, 0},
    {"x-drive left", DriveKind::XDrive, kXDefaults, {-60, 60, 60, -60}, 0, 4 * kXScale * x_rim, 0},
    {"x-drive turn left", DriveKind::XDrive, kXDefaults, {-60, 60, -60, 60},
      0, 0, 4 * x_rim * std::sqrt(2.0) / (2 * 0.58)},
    {"mecanum backward 30 rpm", DriveKind::Mecanum, kSquare, {-30, -30, -30, -30}, -m_rim, 0, 0},
    {"mecanum right", DriveKind::Mecanum, kSquare, {30, -30, -30, 30}, 0, -m_rim, 0},
    {"mecanum turn right", DriveKind::Mecanum, kSquare, {30, -30, 30, -30}, 0, 0,
      -4 * m_rim / 1.2},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    WheelOdometry odom(c.kind, c.geometry, false);
    for (std::size_t i = 0; i < 4; ++i) {
      // Without encoder values update() would return nothing, and zeros also keep the pose at the
      // origin for the exact checks below.
      odom.set_encoder(i, 0.0);
      odom.set_rpm(i, c.rpm[i]);
    }
    auto e = odom.update();
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->vx, c.vx, kTol);
    EXPECT_NEAR(e->vy, c.vy, kTol);
    EXPECT_NEAR(e->wz, c.wz, kTol);
    // Speeds never move the pose: positions come from the encoders alone.
    EXPECT_EQ(e->x, 0.0);
    EXPECT_EQ(e->y, 0.0);
    EXPECT_EQ(e->yaw, 0.0);
  }
  // Ties the formula used in the first case to a plain figure: 1.4142 * 0.31416 = 0.4443 m/s.
  EXPECT_NEAR(0.3535533905932738 * 4 * 0.05 * 2 * kPi, 0.444, 1e-3);
}

TEST(WheelOdometryVelocity, ZeroUntilEveryWheelSpeedReported)
{
  WheelOdometry odom(DriveKind::XDrive, kXDefaults, false);
  for (std::size_t i = 0; i < 4; ++i) {
    odom.set_encoder(i, 0.0);
  }
  // Three wheels at 100 rpm would give a clearly nonzero partial sum, so the exact zeros below
  // show that none is used.
  for (std::size_t i = 0; i < 3; ++i) {
    odom.set_rpm(i, 100.0);
  }
  auto e = odom.update();
  ASSERT_TRUE(e.has_value());  // the pose is published without speeds
  EXPECT_EQ(e->vx, 0.0);
  EXPECT_EQ(e->vy, 0.0);
  EXPECT_EQ(e->wz, 0.0);
  odom.set_rpm(3, 100.0);
  // No new encoder values are needed: the baselines stay valid and only the last speed was
  // missing.
  e = odom.update();
  ASSERT_TRUE(e.has_value());
  EXPECT_GT(e->vx, 0.0);
}

TEST(WheelOdometryImu, YawFromQuaternion)
{
  struct Case
  {
    const char * name;
    QuaternionRecord q;
    double yaw;
  };
  const std::vector<Case> cases = {
    {"identity", {0, 0, 0, 1}, 0.0},
    {"yaw only", from_rpy(0, 0, 1.0), 1.0},
    {"yaw near -pi", from_rpy(0, 0, -3.1), -3.1},
    {"roll and pitch ignored", from_rpy(0.3, -0.2, 2.0), 2.0},
    // Components are used as given, without normalising: a half-length quaternion
    // for a quarter turn yields pi/4.
    {"not normalised", {0, 0, 0.5, 0.5}, kPi / 4},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // For the last case the usual atan2(2(wz + xy), 1 - 2(yy + zz)) gives atan2(0.5, 0.5) = pi /
    // 4; normalising first would give pi / 2.
    EXPECT_NEAR(WheelOdometry::yaw_from_quaternion(c.q.x, c.q.y, c.q.z, c.q.w), c.yaw, kTol);
  }
}

TEST(WheelOdometryImu, SilentUntilTheImuReports)
{
  WheelOdometry odom(DriveKind::XDrive, kXDefaults, true);
  for (std::size_t i = 0; i < 4; ++i) {
    odom.set_encoder(i, 0.0);
  }
  // All four wheels have reported, so only the IMU is holding the estimate back.
  EXPECT_FALSE(odom.update().has_value());
  const auto q = from_rpy(0, 0, 1.0);
  odom.set_imu_orientation(q.x, q.y, q.z, q.w);
  auto e = odom.update();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->yaw, 0.0);  // the first IMU heading is odometry heading 0
}

TEST(WheelOdometryImu, HeadingIsRelativeToTheFirstSampleAndIgnoresWheels)
{
  WheelOdometry odom(DriveKind::XDrive, kXDefaults, true);
  auto q = from_rpy(0, 0, 1.0);
  // This sample, at 1.0 rad, becomes heading 0 and has to precede start().
  odom.set_imu_orientation(q.x, q.y, q.z, q.w);
  start(odom);
  std::array<double, 4> position{};

  // A wheel turn changes nothing while the IMU says the heading stayed.
  auto e = step(odom, position, {-0.1, 0.1, -0.1, 0.1});
  // Wheel travel alone would have meant a turn of about 0.488 rad.
  EXPECT_NEAR(e.yaw, 0.0, kTol);
  EXPECT_NEAR(e.x, 0.0, kTol);

  q = from_rpy(0, 0, 1.5);
  odom.set_imu_orientation(q.x, q.y, q.z, q.w);
  e = step(odom, position, {0.1, 0.1, 0.1, 0.1});
  const double forward = 0.4 * kXScale;
  // The heading is 1.5 - 1.0 = 0.5. The displacement is rotated by that full new heading, not by
  // the mean of old and new as in the wheel-only arc case.
  EXPECT_NEAR(e.yaw, 0.5, kTol);
  EXPECT_NEAR(e.x, forward * std::cos(0.5), kTol);
  EXPECT_NEAR(e.y, forward * std::sin(0.5), kTol);
}

TEST(WheelOdometryImu, RelativeYawIsNotWrapped)
{
  WheelOdometry odom(DriveKind::Mecanum, kSquare, true);
  auto q = from_rpy(0, 0, 3.0);
  odom.set_imu_orientation(q.x, q.y, q.z, q.w);
  start(odom);
  q = from_rpy(0, 0, -3.0);
  odom.set_imu_orientation(q.x, q.y, q.z, q.w);
  std::array<double, 4> position{};
  auto e = step(odom, position, {0.1, 0.1, 0.1, 0.1});
  // The difference is plain subtraction, -3.0 - 3.0, and is reported as it stands, unlike the
  // wheel heading, which wraps at pi.
  EXPECT_NEAR(e.yaw, -6.0, kTol);
  // Same heading as -6 + 2 pi, about 0.28 rad to the left.
  EXPECT_NEAR(e.x, 0.1 * std::cos(2 * kPi - 6.0), kTol);
  EXPECT_NEAR(e.y, 0.1 * std::sin(2 * kPi - 6.0), kTol);
}

TEST(WheelOdometryErrors, RejectsGeometryWithoutSpan)
{
  // The two spans add up to 0, 0, -0.1, NaN and infinity in turn; none is a finite positive number
  // to divide by.
  const std::vector<WheelGeometry> bad = {
    {0.05, 0.0, 0.0}, {0.05, 0.3, -0.3}, {0.05, -0.2, 0.1}, {0.05, NAN, 0.3},
    {0.05, INFINITY, 0.3}};
  for (const auto & g : bad) {
    SCOPED_TRACE(g.track_width);
    EXPECT_THROW(WheelOdometry(DriveKind::XDrive, g, false), std::invalid_argument);
    EXPECT_THROW(WheelOdometry(DriveKind::Mecanum, g, true), std::invalid_argument);
  }
}

TEST(WheelOdometryErrors, RejectsWheelIndexOutOfRange)
{
  WheelOdometry odom(DriveKind::XDrive, kXDefaults, false);
  // Valid wheel indices are 0 to 3, so 4 is the first one past the end.
  EXPECT_THROW(odom.set_encoder(4, 1.0), std::out_of_range);
  EXPECT_THROW(odom.set_rpm(4, 1.0), std::out_of_range);
}

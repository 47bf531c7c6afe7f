// Planar geometry, the pose from one tag sighting, and the value and environment readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/value.hpp"
#include "korvane_localization/geometry.hpp"
#include "korvane_localization/value_readers.hpp"

using korvane_common::Value;
using namespace korvane_localization;

namespace
{

// Compares the planar geometry functions and the value and environment readers with results worked
// out by hand. The geometry tests build transforms and tag sightings from plain numbers, and three
// of them also go there and back (a transform with its inverse, a synthesized sighting, map to
// odom), so that a swapped order or sign shows. The reader tests run tables of input and expected
// result. The environment test sets one process-wide variable again for each row and leaves it
// unset at the end.
constexpr double kPi = 3.14159265358979323846;

// Only the planar values vary. `right` grows to the camera's right while the frames' y grows to
// the left, so a caller holding a y passes it negated.
TagObservation sighting(double forward, double right, double yaw_rad)
{
  return TagObservation(
    1, forward, right, 0.0, yaw_rad, std::nullopt, std::nullopt, 0.0, 0.0, std::nullopt, "",
    "");
}

// Yaw is compared as a plain difference, not modulo a full turn: pi against -pi would fail, so
// expected yaws stay clear of the wrap.
void expect_pose(const Pose2D & pose, double x, double y, double yaw, double tolerance = 1e-12)
{
  EXPECT_NEAR(pose.x, x, tolerance);
  EXPECT_NEAR(pose.y, y, tolerance);
  EXPECT_NEAR(pose.yaw, yaw, tolerance);
}

}  // namespace

TEST(Geometry, NormalizeYawKeepsBothEndsAndWrapsMultiples)
{
  EXPECT_EQ(normalize_yaw(kPi), kPi);
  EXPECT_EQ(normalize_yaw(-kPi), -kPi);
  // Three half turns come back one rounding step short of kPi, on the positive side; the exact
  // comparison pins that.
  EXPECT_EQ(normalize_yaw(3 * kPi), 3.1415926535897927);
  // The double 2 * kPi lies just under a true full turn, which leaves a tiny negative yaw instead
  // of 0.
  const double two_pi = normalize_yaw(2 * kPi);
  EXPECT_LT(two_pi, 0.0);
  EXPECT_GT(two_pi, -1e-15);
}

TEST(Geometry, TransformAlgebra)
{
  // The inverse turns the negated translation back: (-1, 0) turned by -90 degrees is (0, 1).
  const Transform2D inverse = Transform2D(1, 0, kPi / 2).inverse();
  EXPECT_NEAR(inverse.x(), 0.0, 1e-16);
  EXPECT_EQ(inverse.y(), 1.0);
  EXPECT_EQ(inverse.yaw(), -kPi / 2);

  // parent_T_mid composed with mid_T_child; a point of the child lands where both agree.
  const Transform2D a(1, 2, kPi / 2);
  const Transform2D b(3, 0, kPi);
  // (3, 0) turned by a's 90 degrees is (0, 3), and a's (1, 2) added gives (1, 5). The yaws sum to
  // 270 degrees, which wraps to -90.
  const Transform2D ab = a.compose(b);
  EXPECT_NEAR(ab.x(), 1.0, 1e-12);
  EXPECT_NEAR(ab.y(), 5.0, 1e-12);
  EXPECT_NEAR(ab.yaw(), -kPi / 2, 1e-12);
  const Transform2D identity = ab.compose(ab.inverse());
  expect_pose(identity.as_pose(), 0, 0, 0);

  // pose_to_transform keeps an unwrapped yaw; as_pose wraps it.
  EXPECT_EQ(pose_to_transform(Pose2D{0, 0, 4.0}).yaw(), 4.0);
  EXPECT_NEAR(Transform2D(0, 0, 4.0).as_pose().yaw, 4.0 - 2 * kPi, 1e-15);
}

TEST(Geometry, Quaternions)
{
  // The order is x, y, z, w. Here w is the cosine of a rounded pi / 2, so it is only nearly 0.
  const Quaternion half_turn = yaw_to_quaternion(kPi);
  EXPECT_EQ(half_turn[0], 0.0);
  EXPECT_EQ(half_turn[1], 0.0);
  EXPECT_EQ(half_turn[2], 1.0);
  EXPECT_NEAR(half_turn[3], 0.0, 1e-16);
  for (double yaw : {-kPi + 1e-9, -2.0, -0.5, 0.0, 0.3, 1.5, 3.0, kPi}) {
    const Quaternion q = yaw_to_quaternion(yaw);
    EXPECT_NEAR(quaternion_to_yaw(q[0], q[1], q[2], q[3]), yaw, 1e-12) << yaw;
  }
  // Not normalised first: the doubled quaternion of a quarter turn reads differently.
  const Quaternion quarter = yaw_to_quaternion(kPi / 2);
  EXPECT_NEAR(quaternion_to_yaw(quarter[0], quarter[1], quarter[2], quarter[3]), kPi / 2, 1e-12);
  // With the usual atan2(2wz, 1 - 2z^2), the quarter turn's atan2(1, 0) becomes atan2(4, -3),
  // about 2.21 rad instead of 1.57.
  EXPECT_GT(
    std::abs(quaternion_to_yaw(2 * quarter[0], 2 * quarter[1], 2 * quarter[2], 2 * quarter[3]) -
    kPi / 2), 0.1);
}

TEST(Geometry, RobotPoseFromOneSighting)
{
  // The tag faces -x, so a robot looking straight at it stands at a smaller x and faces +x.
  const Pose2D tag{2.0, 0.0, kPi};
  struct Case
  {
    const char * name;
    // The camera's pose in the robot's base frame. Mounted 0.1 m ahead and 1 m before the tag, it
    // stands at x = 1.0 and the base at 0.9.
    Transform2D camera;
    double forward;
    double right;
    Pose2D robot;
  };
  const std::vector<Case> cases = {
    {"camera at the base origin", Transform2D(0, 0, 0), 1.0, 0.0, {1.0, 0.0, 0.0}},
    {"camera ahead of the base", Transform2D(0.1, 0, 0), 1.0, 0.0, {0.9, 0.0, 0.0}},
    {"tag to the right", Transform2D(0, 0, 0), 1.0, 0.5, {1.0, 0.5, 0.0}},
    // The camera looks to the robot's left: the camera stands 1 m before the tag, so the
    // robot does too, and it faces -pi/2.
    {"camera turned left", Transform2D(0, 0, kPi / 2), 1.0, 0.0, {1.0, 0.0, -kPi / 2}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const TagObservation seen = sighting(c.forward, c.right, 0.0);
    const Pose2D robot = robot_pose_from_tag_direct(tag, seen, c.camera);
    expect_pose(robot, c.robot.x, c.robot.y, c.robot.yaw, 1e-15);
    // Exact on purpose: the heading computed alone must be the very one in the full pose.
    EXPECT_EQ(robot.yaw, robot_yaw_from_tag_yaw(tag, seen, c.camera));
  }
  // The sideways offset changes sign, but the yaw is the sighting's own, passed on unchanged. It
  // is 0 for a tag faced squarely, so it is not the tag's heading in the camera frame.
  const Transform2D camera_tag = camera_tag_from_observation(sighting(1.5, 0.25, 0.2));
  EXPECT_EQ(camera_tag.x(), 1.5);
  EXPECT_EQ(camera_tag.y(), -0.25);
  EXPECT_EQ(camera_tag.yaw(), 0.2);
}

// A sighting synthesized from a known robot pose and camera mounting gives that pose back.
TEST(Geometry, SightingRoundTrip)
{
  const Pose2D tag{3.0, -1.0, 2.5};
  const Pose2D robot{0.7, 0.4, -0.8};
  // 0.3 rad is no multiple of a right angle, so it mixes both axes, and the mount's offset makes a
  // wrong order of composition visible.
  for (double mount_yaw : {0.0, kPi / 2, -kPi / 2, kPi, 0.3}) {
    SCOPED_TRACE(mount_yaw);
    const Transform2D mount(0.12, -0.05, mount_yaw);
    const Transform2D map_camera = pose_to_transform(robot).compose(mount);
    const Transform2D camera_tag = map_camera.inverse().compose(pose_to_transform(tag));
    // A tag facing the camera squarely has yaw_rad 0: its map yaw is the camera's plus pi.
    const double yaw_rad = normalize_yaw(map_camera.yaw() - tag.yaw - kPi);
    const TagObservation seen = sighting(camera_tag.x(), -camera_tag.y(), yaw_rad);
    expect_pose(robot_pose_from_tag_direct(tag, seen, mount), robot.x, robot.y, robot.yaw, 1e-9);
  }
}

TEST(Geometry, MapOdomAndBack)
{
  const Pose2D odom_base{1.0, 0.0, 0.0};
  // The robot's map pose composed with the inverse of odom to base: one metre back along a heading
  // of 90 degrees takes (1, 2) to (1, 1).
  const Pose2D map_odom = map_odom_from_robot_pose(Pose2D{1.0, 2.0, kPi / 2}, odom_base);
  expect_pose(map_odom, 1.0, 1.0, kPi / 2);
  expect_pose(robot_pose_from_map_odom(map_odom, odom_base), 1.0, 2.0, kPi / 2);

  // Yaws near both ends force a wrap: -3.0 - 2.9 = -5.9 becomes about 0.38, and adding 2.9 again
  // must wrap back to -3.0.
  const Pose2D turned_base{-0.4, 2.2, 2.9};
  const Pose2D robot{5.0, -3.0, -3.0};
  expect_pose(
    robot_pose_from_map_odom(map_odom_from_robot_pose(robot, turned_base), turned_base),
    robot.x, robot.y, robot.yaw);
}

TEST(ValueReaders, FiniteFloat)
{
  struct Case
  {
    const char * name;
    Value value;
    // Empty where the reader must refuse the value, which keeps a refusal apart from a valid 0.0.
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
    {"integer", Value(3), 3.0},
    {"double", Value(-0.25), -0.25},
    {"true", Value(true), 1.0},
    {"false", Value(false), 0.0},
    {"text with blanks", Value(" 2.5 "), 2.5},
    {"text with underscore", Value("1_0"), 10.0},
    {"text with exponent", Value("1e3"), 1000.0},
    {"null", Value(nullptr), std::nullopt},
    {"word", Value("abc"), std::nullopt},
    {"text nan", Value("nan"), std::nullopt},
    {"text inf", Value("inf"), std::nullopt},
    {"double nan", Value(std::nan("")), std::nullopt},
    {"double inf", Value(HUGE_VAL), std::nullopt},
    {"list", Value::array({1}), std::nullopt},
    {"mapping", Value::object(), std::nullopt},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(finite_float(c.value), c.expected) << c.name;
  }
  EXPECT_EQ(finite_float(std::string_view(" 2.5 ")), 2.5);
  EXPECT_EQ(finite_float(std::string_view("inf")), std::nullopt);
  EXPECT_EQ(finite_float(std::string_view("")), std::nullopt);
}

TEST(ValueReaders, EnvironmentVariables)
{
  const char * name = "KORVANE_LOCALIZATION_TEST_VARIABLE";
  struct BoolCase
  {
    std::optional<std::string> text;
    bool fallback;
    bool expected;
  };
  // Case and surrounding blanks do not matter. Text that is set but not a yes word reads as false
  // even when the fallback is true; the fallback serves an unset variable only.
  const std::vector<BoolCase> bool_cases = {
    {" Yes ", false, true}, {"1", false, true}, {"TRUE", false, true}, {"on", false, true},
    {"2", true, false}, {"false", true, false}, {"", true, false}, {"off", true, false},
    {std::nullopt, true, true}, {std::nullopt, false, false},
  };
  for (const BoolCase & c : bool_cases) {
    if (c.text) {
      // The last argument overwrites the value left by the row before.
      setenv(name, c.text->c_str(), 1);
    } else {
      unsetenv(name);
    }
    EXPECT_EQ(env_bool(name, c.fallback), c.expected) << c.text.value_or("<unset>");
  }
  struct FloatCase
  {
    std::optional<std::string> text;
    double expected;
  };
  // Unlike env_bool, unusable or non-finite text yields the fallback here, 7.0, just as an unset
  // variable does.
  const std::vector<FloatCase> float_cases = {
    {"0.5", 0.5}, {" -2 ", -2.0}, {"", 7.0}, {"x", 7.0}, {"inf", 7.0}, {"nan", 7.0},
    {std::nullopt, 7.0},
  };
  for (const FloatCase & c : float_cases) {
    if (c.text) {
      setenv(name, c.text->c_str(), 1);
    } else {
      unsetenv(name);
    }
    EXPECT_EQ(env_float(name, 7.0), c.expected) << c.text.value_or("<unset>");
  }
  setenv(name, "", 1);
  EXPECT_EQ(env_text(name, "map"), "");
  // Besides testing the fallback, this keeps the variable from outliving the test.
  unsetenv(name);
  EXPECT_EQ(env_text(name, "map"), "map");
}

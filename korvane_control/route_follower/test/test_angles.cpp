/*
 * Checks the angle helpers against tables of inputs and expected values, each row carrying a text
 * that names it on failure. Clamping and the ordinary wrap cases are compared exactly, with NaN
 * accepted where NaN is expected. Huge angles and quaternion headings go through trigonometry or
 * large remainders, so they are compared within small tolerances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "korvane_route_follower/angles.hpp"

namespace rf = korvane_route_follower;

namespace
{

constexpr double kPi = M_PI;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Exact comparison that also lets NaN match NaN.
::testing::AssertionResult same_double(double expected, double actual)
{
  // NaN equals nothing, itself included, so a plain comparison would fail the rows that expect it.
  // Zeros of either sign compare equal.
  if ((std::isnan(expected) && std::isnan(actual)) || expected == actual) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

struct Quaternion
{
  double x, y, z, w;
};

}  // namespace

TEST(Clamp, UpperBoundFirstThenLower)
{
  struct Case
  {
    double value, low, high, expected;
    const char * what;
  };
  // The order of the bounds shows only when they cross: 0.5 with low 1 and high 0 is first cut to
  // 0, then raised to 1. The other order would give 0.
  const std::vector<Case> cases = {
    {5.0, 0.0, 1.0, 1.0, "above"},
    {-1.0, 0.0, 1.0, 0.0, "below"},
    {0.5, 0.0, 1.0, 0.5, "inside"},
    {1.0, 0.0, 1.0, 1.0, "on the upper bound"},
    {0.0, 0.0, 1.0, 0.0, "on the lower bound"},
    {0.5, 1.0, 0.0, 1.0, "crossed bounds: the lower wins"},
    {-5.0, 1.0, 0.0, 1.0, "crossed bounds, value below both"},
    {kNaN, 0.0, 1.0, 1.0, "NaN value gives the upper bound"},
    {kNaN, 1.0, 0.0, 1.0, "NaN value, crossed bounds: the lower"},
    {kNaN, 1.0, 1.0, 1.0, "NaN value, equal bounds"},
    {0.5, kNaN, 1.0, kNaN, "NaN lower bound passes NaN on"},
    {0.5, 0.0, kNaN, 0.0, "NaN upper bound gives the lower"},
    {kInf, -0.7, 0.7, 0.7, "infinite value"},
  };
  for (const Case & c : cases) {
    EXPECT_TRUE(same_double(c.expected, rf::clamp(c.value, c.low, c.high))) << c.what;
  }
}

TEST(NormalizeAngle, WrapsIntoClosedRange)
{
  struct Case
  {
    double angle, expected;
    const char * what;
  };
  // Both ends belong to the range, so pi and -pi each keep their sign. The 3 pi row repeats the
  // subtraction in doubles, because the exact comparison would catch a last-bit difference from
  // pi.
  const std::vector<Case> cases = {
    {0.0, 0.0, "zero"},
    {kPi, kPi, "pi stays pi"},
    {-kPi, -kPi, "-pi stays -pi"},
    {1.5 * kPi, -0.5 * kPi, "1.5 pi"},
    {-1.5 * kPi, 0.5 * kPi, "-1.5 pi"},
    {2.0 * kPi, 0.0, "2 pi exactly 0"},
    {-2.0 * kPi, 0.0, "-2 pi exactly 0"},
    {3.0 * kPi, 3.0 * kPi - 2.0 * kPi, "3 pi"},
    {kNaN, kNaN, "NaN passes"},
    {kInf, kNaN, "infinity has no wrapped value"},
    {-kInf, kNaN, "minus infinity"},
  };
  for (const Case & c : cases) {
    EXPECT_TRUE(same_double(c.expected, rf::normalize_angle(c.angle))) << c.what;
  }
  EXPECT_DOUBLE_EQ(rf::normalize_angle(3.0 * kPi), kPi);
  // Far beyond what any caller passes, the wrap still ends inside the range.
  for (const double huge : {1e6, -1e6, 1e20, -1e300}) {
    const double wrapped = rf::normalize_angle(huge);
    EXPECT_LE(std::fabs(wrapped), kPi) << huge;
    // The difference is wrapped once more, so results at opposite ends of the range, near pi and
    // near -pi, count as the same heading.
    EXPECT_NEAR(std::remainder(wrapped - std::remainder(huge, 2.0 * kPi), 2.0 * kPi), 0.0, 1e-9)
      << huge;
  }
}

TEST(YawFromQuaternion, PlanarHeadingWithoutNormalising)
{
  struct Case
  {
    Quaternion q;
    double expected;
    const char * what;
  };
  std::vector<Case> cases = {
    {{0.0, 0.0, 0.0, 1.0}, 0.0, "identity"},
    {{0.0, 0.0, 1.0, 0.0}, kPi, "z 1, w 0 is pi"},
    {{0.0, 0.0, 0.0, 2.0}, 0.0, "scaled by 2 without a turn"},
    {{0.0, 0.0, 0.0, -1.0}, 0.0, "negated identity"},
  };
  for (const double theta : {-3.0, -1.2, -0.3, 0.4, 1.5, 2.9}) {
    // A turn by theta about z has z = sin(theta / 2) and w = cos(theta / 2); for 0.4 that is about
    // 0.199 and 0.980. Each theta lies within pi of zero, so the expected heading is theta itself,
    // unwrapped.
    cases.push_back({{0.0, 0.0, std::sin(theta / 2.0), std::cos(theta / 2.0)}, theta, "turn"});
  }
  for (const Case & c : cases) {
    EXPECT_NEAR(rf::yaw_from_quaternion(c.q), c.expected, 1e-12) << c.what << " " << c.expected;
  }
  // A roll of 90 degrees about x changes no heading.
  EXPECT_NEAR(rf::yaw_from_quaternion(std::sin(kPi / 4), 0.0, 0.0, std::cos(kPi / 4)), 0.0, 1e-12);
}

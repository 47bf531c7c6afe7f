/*
 * Checks the quaternion, matrix and transform classes against angles and points that can be worked
 * out by hand. The conversions between roll, pitch and yaw, quaternions and matrices are run in
 * both directions, followed by the special cases: gimbal lock, unnormalised or zero quaternions
 * and the sign of a quaternion. That sign matters throughout, because q and -q are the same
 * rotation but differ in their components.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/utils.h"

namespace
{
constexpr double kEps = 1e-12;

// Compares components, so q and -q do not match. Callers whose result may have either sign must
// align it first.
void expect_quat_near(const tf2::Quaternion & a, const tf2::Quaternion & b, double eps = kEps)
{
  EXPECT_NEAR(a.x(), b.x(), eps);
  EXPECT_NEAR(a.y(), b.y(), eps);
  EXPECT_NEAR(a.z(), b.z(), eps);
  EXPECT_NEAR(a.w(), b.w(), eps);
}
}  // namespace

TEST(LinearMath, DefaultConstructedValuesAreNotSilentlyIdentity)
{
  // The real types leave these indeterminate; code must set them before use.
  tf2::Quaternion q;
  tf2::Vector3 v;
  EXPECT_TRUE(std::isnan(q.w()));
  EXPECT_TRUE(std::isnan(v.x()));
}

TEST(LinearMath, RpyRoundTripThroughQuaternionAndMatrix)
{
  struct Case {double roll, pitch, yaw;};
  // Pitch stays inside plus or minus pi/2, where the three angles can be recovered uniquely.
  const std::vector<Case> cases = {
    {0.0, 0.0, 0.0}, {0.0, 0.0, M_PI / 2}, {0.0, 0.0, -3.0}, {0.3, -0.2, 1.0},
    {-1.0, 1.2, -2.5}, {0.1, 0.0, 3.1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.yaw);
    tf2::Quaternion q;
    q.setRPY(c.roll, c.pitch, c.yaw);
    EXPECT_NEAR(q.length(), 1.0, kEps);
    double roll, pitch, yaw;
    tf2::Matrix3x3(q).getRPY(roll, pitch, yaw);
    EXPECT_NEAR(roll, c.roll, 1e-9);
    EXPECT_NEAR(pitch, c.pitch, 1e-9);
    EXPECT_NEAR(yaw, c.yaw, 1e-9);
    tf2::Matrix3x3 m;
    // Second route: the matrix is built from the angles directly and must agree with the
    // quaternion above.
    m.setRPY(c.roll, c.pitch, c.yaw);
    tf2::Quaternion back;
    m.getRotation(back);
    // The matrix loses the sign of the quaternion: compare up to sign.
    if (back.dot(q) < 0) {
      back = -back;
    }
    expect_quat_near(back, q, 1e-9);
  }
}

TEST(LinearMath, YawOnlyQuaternionHasExpectedComponents)
{
  tf2::Quaternion q;
  q.setRPY(0.0, 0.0, M_PI / 2);
  expect_quat_near(q, tf2::Quaternion(0.0, 0.0, std::sin(M_PI / 4), std::cos(M_PI / 4)));
}

TEST(LinearMath, MatrixToQuaternionReturnsPositiveWForSmallRotations)
{
  // A negative-w quaternion (yaw 6 rad taken the long way) comes back with the sign flipped.
  const double theta = -6.0;
  // Half of -6 is -3, and cos(-3) is about -0.99, so w is negative.
  tf2::Quaternion q(0.0, 0.0, std::sin(theta / 2), std::cos(theta / 2));
  ASSERT_LT(q.w(), 0.0);
  tf2::Transform t(q);
  tf2::Quaternion back = t.getRotation();
  EXPECT_GT(back.w(), 0.0);
  expect_quat_near(back, -q, 1e-12);
}

TEST(LinearMath, GimbalLockGivesZeroYaw)
{
  tf2::Matrix3x3 m;
  // At a pitch of pi/2 roll and yaw turn about the same axis, so just their combination is
  // defined.
  m.setRPY(0.4, M_PI / 2, 0.0);
  double roll, pitch, yaw;
  m.getRPY(roll, pitch, yaw);
  EXPECT_NEAR(pitch, M_PI / 2, 1e-6);
  EXPECT_NEAR(yaw, 0.0, 1e-6);
}

TEST(LinearMath, GetYawIgnoresScale)
{
  struct Case {tf2::Quaternion q; double yaw;};
  // Sine and cosine of half the yaw of 0.7.
  const double s = std::sin(0.35), c = std::cos(0.35);
  const std::vector<Case> cases = {
    {tf2::Quaternion(0, 0, 0, 1), 0.0},
    {tf2::Quaternion(0, 0, s, c), 0.7},
    // Scaled by 2: tf2 divides by the squared length, so the yaw is unchanged.
    {tf2::Quaternion(0, 0, 2 * s, 2 * c), 0.7},
    {tf2::Quaternion(0, 0, 1, 0), M_PI},
  };
  for (const auto & cs : cases) {
    EXPECT_NEAR(tf2::getYaw(cs.q), cs.yaw, 1e-12);
  }
}

TEST(LinearMath, SlerpTakesTheShortArc)
{
  tf2::Quaternion a, b;
  a.setRPY(0, 0, 3.0);
  b.setRPY(0, 0, -3.0);
  // Halfway between +3 and -3 rad the short way is pi, not 0.
  const tf2::Quaternion mid = a.slerp(b, 0.5);
  // pi and -pi are the same heading, so either sign is accepted.
  EXPECT_NEAR(std::fabs(tf2::getYaw(mid)), M_PI, 1e-9);
  // Both ends are equal here, so the angle between them is zero and the result must still be a and
  // not NaN.
  expect_quat_near(a.slerp(a, 0.3), a);
  expect_quat_near(tf2::slerp(a, b, 0.0), a, 1e-12);
}

TEST(LinearMath, TransformCompositionAndInverse)
{
  tf2::Quaternion q;
  q.setRPY(0, 0, M_PI / 2);
  const tf2::Transform a(q, tf2::Vector3(1.0, 0.0, 0.0));
  // The turn takes (1, 0, 0) to (0, 1, 0), and adding the origin gives (1, 1, 0).
  const tf2::Vector3 p = a * tf2::Vector3(1.0, 0.0, 0.0);
  EXPECT_NEAR(p.x(), 1.0, kEps);
  EXPECT_NEAR(p.y(), 1.0, kEps);
  const tf2::Transform id = a * a.inverse();
  EXPECT_NEAR(id.getOrigin().length(), 0.0, kEps);
  expect_quat_near(id.getRotation(), tf2::Quaternion::getIdentity());
  const tf2::Transform b(tf2::Quaternion::getIdentity(), tf2::Vector3(0.0, 2.0, 0.0));
  const tf2::Transform ab = a * b;
  // The origin of b, (0, 2, 0), turns into (-2, 0, 0) and is moved by 1 to x = -1.
  EXPECT_NEAR(ab.getOrigin().x(), -1.0, kEps);
  EXPECT_NEAR(ab.getOrigin().y(), 0.0, kEps);
  // inverseTimes takes a off again, which leaves b with y = 2.
  const tf2::Transform rel = a.inverseTimes(ab);
  EXPECT_NEAR(rel.getOrigin().y(), 2.0, kEps);
  const tf2::Vector3 r = tf2::quatRotate(q, tf2::Vector3(0, 1, 0));
  EXPECT_NEAR(r.x(), -1.0, kEps);
}

TEST(LinearMath, ZeroQuaternionGivesNanRotation)
{
  // A zero quaternion describes no rotation, and the test expects this to show as NaN.
  tf2::Transform t(tf2::Quaternion(0, 0, 0, 0), tf2::Vector3(0, 0, 0));
  EXPECT_TRUE(std::isnan(t.getRotation().w()));
}

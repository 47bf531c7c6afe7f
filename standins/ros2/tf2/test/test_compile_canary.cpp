// Uses every tf2 signature the project relies on, so the same file can be compiled once on the
// robot against the real library. It also runs here as a smoke test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/buffer_core.h"
#include "tf2/convert.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"
#include "tf2/utils.h"

TEST(CompileCanary, EverySignature)
{
  tf2::Duration d = tf2::durationFromSec(0.05);
  // Adding a Duration to a TimePoint must give a TimePoint again.
  tf2::TimePoint t = tf2::TimePointZero + d;
  EXPECT_DOUBLE_EQ(tf2::timeToSec(t), 0.05);
  EXPECT_DOUBLE_EQ(tf2::durationToSec(d), 0.05);
  EXPECT_EQ(tf2::timeFromSec(0.05), t);
  EXPECT_EQ(tf2::displayTimePoint(t), "0.050000");
  (void)tf2::get_now();

  tf2::Quaternion q;
  // A pure yaw of 1 rad, which the getYaw check further down expects back.
  q.setRPY(0.0, 0.0, 1.0);
  q.normalize();
  tf2::Quaternion q2(0.0, 0.0, 0.0, 1.0);
  q2 = q * q2.inverse();
  tf2::Vector3 v(1.0, 2.0, 3.0);
  // The cross product of v with itself is zero, so this is the rotated v less half of v. The point
  // is to use each operator.
  v = tf2::quatRotate(q, v) + v.cross(v) * 2.0 - v / 2.0;
  tf2::Matrix3x3 m(q);
  double roll, pitch, yaw;
  m.getRPY(roll, pitch, yaw);
  // This call takes yaw first, while getRPY takes roll first. As the three are plain doubles, a
  // swapped order would still compile.
  m.getEulerYPR(yaw, pitch, roll);
  m.setRPY(roll, pitch, yaw);
  tf2::Transform tf(q, v);
  tf.setOrigin(tf2::Vector3(0.0, 0.0, 0.0));
  tf.setRotation(q2);
  tf = tf.inverse() * tf;
  (void)tf.getBasis();
  (void)tf2::Transform::getIdentity();
  EXPECT_NEAR(tf2::getYaw(q), 1.0, 1e-12);
  tf2::getEulerYPR(q, yaw, pitch, roll);
  (void)q.length();
  (void)q.getAngle();
  (void)q.slerp(q2, 0.5);

  tf2::BufferCore core(tf2::BUFFER_CORE_DEFAULT_CACHE_TIME);
  geometry_msgs::msg::TransformStamped msg;
  msg.header.frame_id = "a";
  msg.child_frame_id = "b";
  // Gives a unit rotation, since setTransform refuses a quaternion of zero length.
  msg.transform.rotation.w = 1.0;
  EXPECT_TRUE(core.setTransform(msg, "canary"));
  // Sending the link again as static makes it valid at every time. The queries at t = 0.05 s need
  // this, because the dynamic sample is stamped 0 s.
  EXPECT_TRUE(core.setTransform(msg, "canary", true));
  std::string error;
  EXPECT_TRUE(core.canTransform("a", "b", tf2::TimePointZero, &error));
  EXPECT_TRUE(core.canTransform("a", "b", tf2::TimePointZero));
  EXPECT_TRUE(core.canTransform("a", t, "b", t, "a", &error));
  geometry_msgs::msg::TransformStamped out = core.lookupTransform("a", "b", tf2::TimePointZero);
  out = core.lookupTransform("a", t, "b", t, "a");
  std::vector<std::string> frames = core.getAllFrameNames();
  EXPECT_FALSE(core.allFramesAsString().empty());
  core.setUsingDedicatedThread(false);
  EXPECT_FALSE(core.isUsingDedicatedThread());
  EXPECT_TRUE(core._frameExists("a"));
  core.clear();

  // The base class has to come last, or it would catch the derived types first. Nothing is
  // asserted about which handler runs.
  try {
    core.lookupTransform("a", "zz", tf2::TimePointZero);
  } catch (const tf2::LookupException & e) {
    (void)e.what();
  } catch (const tf2::ConnectivityException &) {
  } catch (const tf2::ExtrapolationException &) {
  } catch (const tf2::InvalidArgumentException &) {
  } catch (const tf2::TimeoutException &) {
  } catch (const tf2::TransformException &) {
  }
}

// tf2/utils.h comes first on purpose: getYaw of a message must still find the conversions
// declared by tf2_geometry_msgs afterwards.
#include "tf2/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"

namespace
{
// Quaternions hold the half angle: +90 degrees about z gives z = sin(45°) and w = cos(45°). With x
// and y left at 0, a point (x, y, z) in odom lands at (1 - y, x, z) in map, which is where the
// expected values below come from.
geometry_msgs::msg::TransformStamped quarter_turn_at_one()
{
  // Parent "map", child "odom": odom sits at (1, 0, 0) in map, turned +90 degrees about z.
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = "map";
  t.header.stamp.sec = 7;
  t.child_frame_id = "odom";
  t.transform.translation.x = 1.0;
  t.transform.rotation.z = std::sin(M_PI / 4);
  t.transform.rotation.w = std::cos(M_PI / 4);
  return t;
}
}  // namespace

TEST(Tf2GeometryMsgs, YawOfMessages)
{
  geometry_msgs::msg::Quaternion q;
  // Half of the 1.2 rad yaw, since a turn about z is stored as (0, 0, sin(yaw/2), cos(yaw/2)).
  q.z = std::sin(0.6);
  q.w = std::cos(0.6);
  EXPECT_NEAR(tf2::getYaw(q), 1.2, 1e-12);
  geometry_msgs::msg::QuaternionStamped qs;
  qs.quaternion = q;
  EXPECT_NEAR(tf2::getYaw(qs), 1.2, 1e-12);
}

TEST(Tf2GeometryMsgs, ConversionsRoundTrip)
{
  tf2::Quaternion q;
  q.setRPY(0.1, -0.2, 0.3);
  tf2::Quaternion back;
  tf2::fromMsg(tf2::toMsg(q), back);
  // Exact equality holds because the round trip copies the four components and does no arithmetic
  // on them.
  EXPECT_EQ(back, q);
  // Non-unit quaternions are copied unchanged.
  geometry_msgs::msg::Quaternion raw;
  raw.z = 1.0;
  raw.w = 1.0;
  tf2::Quaternion copied;
  tf2::fromMsg(raw, copied);
  // Normalising (0, 0, 1, 1) would have given w = 0.7071, so 1.0 shows that the length of sqrt(2)
  // survived.
  EXPECT_EQ(copied.w(), 1.0);

  tf2::Transform t(q, tf2::Vector3(1, 2, 3));
  tf2::Transform t_back;
  tf2::fromMsg(tf2::toMsg(t), t_back);
  EXPECT_NEAR((t_back.getOrigin() - t.getOrigin()).length(), 0.0, 1e-12);
  // The rotation passes through a matrix inside tf2::Transform, and the angle comes from an acos
  // near 1, which magnifies rounding errors. Hence a looser tolerance than for the origin.
  EXPECT_NEAR(t_back.getRotation().angleShortestPath(q), 0.0, 1e-7);

  geometry_msgs::msg::Pose pose;
  tf2::toMsg(t, pose);
  EXPECT_EQ(pose.position.z, 3.0);
  tf2::Transform from_pose;
  tf2::fromMsg(pose, from_pose);
  EXPECT_NEAR(from_pose.getOrigin().y(), 2.0, 1e-12);

  tf2::Stamped<tf2::Transform> stamped(t, tf2::timeFromSec(2.5), "map");
  const auto msg = tf2::toMsg(stamped);
  EXPECT_EQ(msg.header.frame_id, "map");
  EXPECT_EQ(msg.header.stamp.sec, 2);
  EXPECT_EQ(msg.header.stamp.nanosec, 500000000u);
  tf2::Stamped<tf2::Transform> stamped_back;
  tf2::fromMsg(msg, stamped_back);
  // 2.5 s is a whole number of nanoseconds, so splitting it into sec and nanosec and joining it
  // again loses nothing.
  EXPECT_EQ(stamped_back.stamp_, tf2::timeFromSec(2.5));

  geometry_msgs::msg::Quaternion converted;
  tf2::convert(q, converted);
  EXPECT_EQ(converted.x, q.x());
}

TEST(Tf2GeometryMsgs, DoTransformPerType)
{
  const auto tf = quarter_turn_at_one();
  geometry_msgs::msg::PointStamped p_in, p_out;
  p_in.header.frame_id = "odom";
  p_in.point.x = 1.0;
  tf2::doTransform(p_in, p_out, tf);
  // (1, 0, 0) turns to (0, 1, 0), then the translation (1, 0, 0) makes it (1, 1, 0).
  EXPECT_NEAR(p_out.point.x, 1.0, 1e-12);
  EXPECT_NEAR(p_out.point.y, 1.0, 1e-12);
  EXPECT_EQ(p_out.header.frame_id, "map");
  // The input stamp was left at 0, so 7 can come only from the transform's header.
  EXPECT_EQ(p_out.header.stamp.sec, 7);

  // Vectors are rotated, not moved.
  geometry_msgs::msg::Vector3Stamped v_in, v_out;
  v_in.vector.x = 1.0;
  tf2::doTransform(v_in, v_out, tf);
  EXPECT_NEAR(v_out.vector.x, 0.0, 1e-12);
  EXPECT_NEAR(v_out.vector.y, 1.0, 1e-12);

  geometry_msgs::msg::PoseStamped pose_in, pose_out;
  pose_in.pose.position.y = 2.0;
  pose_in.pose.orientation.w = 1.0;
  tf2::doTransform(pose_in, pose_out, tf);
  // (0, 2, 0) turns to (-2, 0, 0), and the translation moves it to (-1, 0, 0).
  EXPECT_NEAR(pose_out.pose.position.x, -1.0, 1e-12);
  EXPECT_NEAR(pose_out.pose.position.y, 0.0, 1e-12);
  EXPECT_NEAR(tf2::getYaw(pose_out.pose.orientation), M_PI / 2, 1e-12);

  geometry_msgs::msg::QuaternionStamped q_in, q_out;
  q_in.quaternion.w = 1.0;
  tf2::doTransform(q_in, q_out, tf);
  EXPECT_NEAR(tf2::getYaw(q_out.quaternion), M_PI / 2, 1e-12);

  geometry_msgs::msg::TransformStamped t_in, t_out;
  t_in.child_frame_id = "base";
  t_in.transform.translation.x = 2.0;
  t_in.transform.rotation.w = 1.0;
  tf2::doTransform(t_in, t_out, tf);
  // The child frame is kept from the input while the parent comes from tf: odom to base chained
  // onto map to odom gives map to base, at (1, 2, 0).
  EXPECT_EQ(t_out.child_frame_id, "base");
  EXPECT_EQ(t_out.header.frame_id, "map");
  EXPECT_NEAR(t_out.transform.translation.y, 2.0, 1e-12);
}

TEST(Tf2GeometryMsgs, BufferTransformsStampedData)
{
  rclcpp::init(0, nullptr);
  tf2_ros::Buffer buffer(std::make_shared<rclcpp::Clock>());
  // Stored as a dynamic transform. A static one would answer for any stamp, and the extrapolation
  // check below would not throw.
  buffer.setTransform(quarter_turn_at_one(), "test");
  geometry_msgs::msg::PointStamped in;
  in.header.frame_id = "odom";
  in.header.stamp.sec = 7;
  in.point.x = 1.0;
  // Uses the default time-out of zero, so the transform must already be in the buffer.
  const auto out = buffer.transform(in, "map");
  EXPECT_NEAR(out.point.y, 1.0, 1e-12);
  EXPECT_EQ(out.header.frame_id, "map");
  // The single stored sample is at 7 s, so 9 s lies beyond the data and the lookup throws rather
  // than guess.
  in.header.stamp.sec = 9;
  EXPECT_THROW(buffer.transform(in, "map"), tf2::ExtrapolationException);
  rclcpp::shutdown();
}

// Planar poses as transforms, for the route follower's simulated robots: composition,
// inversion and the transform message of a pose.
#pragma once

#include <cmath>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "korvane_route_follower/go_to_pose.hpp"
#include "rclcpp/time.hpp"

namespace route_follower_test
{

using korvane_route_follower::PlanarPose;

// `outer` composed with `inner`: inner's pose given in outer's frame.
inline PlanarPose compose(const PlanarPose & outer, const PlanarPose & inner)
{
  const double c = std::cos(outer.yaw);
  const double s = std::sin(outer.yaw);
  return {outer.x + c * inner.x - s * inner.y, outer.y + s * inner.x + c * inner.y,
    outer.yaw + inner.yaw};
}

inline PlanarPose inverse(const PlanarPose & p)
{
  const double c = std::cos(p.yaw);
  const double s = std::sin(p.yaw);
  return {-c * p.x - s * p.y, s * p.x - c * p.y, -p.yaw};
}

inline geometry_msgs::msg::TransformStamped transform_of(
  const PlanarPose & p, const std::string & parent, const std::string & child,
  const rclcpp::Time & stamp)
{
  geometry_msgs::msg::TransformStamped t;
  t.header.stamp = stamp;
  t.header.frame_id = parent;
  t.child_frame_id = child;
  t.transform.translation.x = p.x;
  t.transform.translation.y = p.y;
  t.transform.rotation.z = std::sin(p.yaw / 2);
  t.transform.rotation.w = std::cos(p.yaw / 2);
  return t;
}

}  // namespace route_follower_test

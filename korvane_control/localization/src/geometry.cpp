/*
 * Plane geometry that turns a tag sighting and an odometry pose into robot and map-to-odom poses.
 * Sightings become camera-to-tag transforms, are composed with the camera's mounting, turned into
 * the map and subtracted from the tag's position. The two map-odom functions undo each other for
 * the same odometry pose. Nothing is stored between calls; angles are radians, and composing,
 * inverting and converting transforms wrap them through normalize_yaw.
 */
#include "korvane_localization/geometry.hpp"

#include <cmath>

namespace korvane_localization
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Transform2D Transform2D::compose(const Transform2D & child) const noexcept
{
  const double c = std::cos(yaw_);
  const double s = std::sin(yaw_);
  return Transform2D(
    x_ + c * child.x_ - s * child.y_, y_ + s * child.x_ + c * child.y_,
    normalize_yaw(yaw_ + child.yaw_));
}

Transform2D Transform2D::inverse() const noexcept
{
  const double c = std::cos(yaw_);
  const double s = std::sin(yaw_);
  // The translation is the negated offset turned back by yaw: (1, 0) at 90 degrees gives c = 0, s
  // = 1 and so (0, 1).
  return Transform2D(-c * x_ - s * y_, s * x_ - c * y_, normalize_yaw(-yaw_));
}

Pose2D Transform2D::as_pose() const noexcept
{
  return Pose2D{x_, y_, normalize_yaw(yaw_)};
}

double normalize_yaw(double yaw) noexcept
{
  // Wraps by the angle's direction, so 270 degrees comes back as -90. A NaN or infinite yaw gives
  // NaN.
  return std::atan2(std::sin(yaw), std::cos(yaw));
}

Quaternion yaw_to_quaternion(double yaw) noexcept
{
  const double half = yaw * 0.5;
  return {0.0, 0.0, std::sin(half), std::cos(half)};
}

double quaternion_to_yaw(double x, double y, double z, double w) noexcept
{
  return std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
}

Transform2D pose_to_transform(const Pose2D & pose) noexcept
{
  return Transform2D(pose.x, pose.y, pose.yaw);
}

Transform2D camera_tag_from_observation(const TagObservation & observation) noexcept
{
  // The sighting counts sideways distance to the right, while y grows to the left, hence the minus
  // sign.
  return Transform2D(observation.forward(), -observation.right(), observation.yaw_rad());
}

double robot_yaw_from_tag_yaw(
  const Pose2D & tag_pose, const TagObservation & observation,
  const Transform2D & base_from_camera) noexcept
{
  // The half turn is there because tag and camera face each other: a tag heading of 180 degrees,
  // seen at 0 by a camera mounted at 0, gives a robot heading of 0.
  return normalize_yaw(tag_pose.yaw + observation.yaw_rad() + kPi - base_from_camera.yaw());
}

Pose2D robot_pose_from_tag_direct(
  const Pose2D & tag_pose, const TagObservation & observation,
  const Transform2D & base_from_camera) noexcept
{
  const double robot_yaw = robot_yaw_from_tag_yaw(tag_pose, observation, base_from_camera);
  // The sighting is measured along the camera's axes, so it turns with the camera's mounting
  // yaw before it joins the camera's offset on the base. (Adding it along the base axes would
  // only hold for a camera that looks straight ahead.)
  const Transform2D camera_tag = camera_tag_from_observation(observation);
  const Transform2D base_tag = base_from_camera.compose(camera_tag);
  const double c = std::cos(robot_yaw);
  const double s = std::sin(robot_yaw);
  const double map_dx = c * base_tag.x() - s * base_tag.y();
  const double map_dy = s * base_tag.x() + c * base_tag.y();
  return Pose2D{tag_pose.x - map_dx, tag_pose.y - map_dy, robot_yaw};
}

Pose2D map_odom_from_robot_pose(const Pose2D & robot_map, const Pose2D & odom_base) noexcept
{
  return pose_to_transform(robot_map).compose(pose_to_transform(odom_base).inverse()).as_pose();
}

Pose2D robot_pose_from_map_odom(const Pose2D & map_odom, const Pose2D & odom_base) noexcept
{
  return pose_to_transform(map_odom).compose(pose_to_transform(odom_base)).as_pose();
}

Pose2D turned_about(const Pose2D & robot, const Pose2D & tag, double heading) noexcept
{
  // Turning about the tag keeps the range: from (1, 0) around a tag at the origin, a turn of 90
  // degrees gives (0, 1).
  const double turn = normalize_yaw(heading - robot.yaw);
  const double c = std::cos(turn);
  const double s = std::sin(turn);
  const double dx = robot.x - tag.x;
  const double dy = robot.y - tag.y;
  return Pose2D{tag.x + c * dx - s * dy, tag.y + s * dx + c * dy, heading};
}

}  // namespace korvane_localization

// Planar pose records and the pose arithmetic of tag localization: yaw and quaternion
// conversions, the robot pose implied by one tag sighting, and the map-to-odom correction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane_localization
{

/// A planar pose: metres and radians (counter-clockwise from the frame's x axis).
struct Pose2D
{
  double x;
  double y;
  double yaw;
};

/// Planar rigid transform: parent_T_child. (x, y) is the child origin in the parent frame and
/// yaw the child's heading there. Immutable: every operation returns a new transform.
class Transform2D
{
public:
  Transform2D(double x, double y, double yaw) noexcept
  : x_(x), y_(y), yaw_(yaw) {}

  double x() const noexcept {return x_;}
  double y() const noexcept {return y_;}
  double yaw() const noexcept {return yaw_;}

  /// parent_T_mid (this) composed with mid_T_child; the yaw wrapped.
  Transform2D compose(const Transform2D & child) const noexcept;
  /// child_T_parent; the yaw wrapped.
  Transform2D inverse() const noexcept;
  /// The same position with the yaw wrapped.
  Pose2D as_pose() const noexcept;

private:
  double x_;
  double y_;
  double yaw_;
};

/// One usable sighting of a mapped tag. Every field is given at construction, in this order;
/// nothing changes it afterwards.
class TagObservation
{
public:
  TagObservation(
    std::int64_t tag_id, double forward, double right, double vertical, double yaw_rad,
    std::optional<double> pitch_deg, std::optional<double> roll_deg, double yaw_deg,
    double distance, std::optional<double> reprojection_error, std::string camera_model,
    std::string pose_image_source)
  : tag_id_(tag_id), forward_(forward), right_(right), vertical_(vertical), yaw_rad_(yaw_rad),
    pitch_deg_(pitch_deg), roll_deg_(roll_deg), yaw_deg_(yaw_deg), distance_(distance),
    reprojection_error_(reprojection_error), camera_model_(std::move(camera_model)),
    pose_image_source_(std::move(pose_image_source)) {}

  std::int64_t tag_id() const noexcept {return tag_id_;}
  /// Metres along the camera's optical axis, scaled.
  double forward() const noexcept {return forward_;}
  /// Metres to the right of the optical axis, scaled.
  double right() const noexcept {return right_;}
  double vertical() const noexcept {return vertical_;}
  /// The tag's yaw seen by the camera, signed, offset and wrapped.
  double yaw_rad() const noexcept {return yaw_rad_;}
  std::optional<double> pitch_deg() const noexcept {return pitch_deg_;}
  std::optional<double> roll_deg() const noexcept {return roll_deg_;}
  /// The yaw as the vision document gave it.
  double yaw_deg() const noexcept {return yaw_deg_;}
  /// Camera to tag, from the scaled values.
  double distance() const noexcept {return distance_;}
  std::optional<double> reprojection_error() const noexcept {return reprojection_error_;}
  const std::string & camera_model() const noexcept {return camera_model_;}
  const std::string & pose_image_source() const noexcept {return pose_image_source_;}

private:
  std::int64_t tag_id_;
  double forward_;
  double right_;
  double vertical_;
  double yaw_rad_;
  std::optional<double> pitch_deg_;
  std::optional<double> roll_deg_;
  double yaw_deg_;
  double distance_;
  std::optional<double> reprojection_error_;
  std::string camera_model_;
  std::string pose_image_source_;
};

/// Quaternion components in the ROS order x, y, z, w.
using Quaternion = std::array<double, 4>;

/// atan2(sin, cos): the same angle in [-pi, pi]; both ends occur.
double normalize_yaw(double yaw) noexcept;

/// (0, 0, sin(yaw / 2), cos(yaw / 2)).
Quaternion yaw_to_quaternion(double yaw) noexcept;

/// The yaw of a quaternion as received (not normalised first, so a scaled quaternion can give
/// another yaw): atan2(2(wz + xy), 1 - 2(yy + zz)).
double quaternion_to_yaw(double x, double y, double z, double w) noexcept;

/// Works on any quaternion type with members x, y, z, w (the ROS message included).
template<typename Q>
double quaternion_to_yaw(const Q & q) noexcept
{
  return quaternion_to_yaw(q.x, q.y, q.z, q.w);
}

/// The same three values; the yaw is not wrapped.
Transform2D pose_to_transform(const Pose2D & pose) noexcept;

/// The tag in a camera frame with x forward and y to the left: (forward, -right, yaw_rad).
Transform2D camera_tag_from_observation(const TagObservation & observation) noexcept;

/// The robot's map heading from the sighting: a camera that sees a tag with yaw 0 faces
/// opposite to the tag's map yaw; the robot is the camera less its mounting yaw.
double robot_yaw_from_tag_yaw(
  const Pose2D & tag_pose, const TagObservation & observation,
  const Transform2D & base_from_camera) noexcept;

/// The robot's map pose implied by the sighting of a mapped tag through a camera mounted at
/// `base_from_camera` on the base.
Pose2D robot_pose_from_tag_direct(
  const Pose2D & tag_pose, const TagObservation & observation,
  const Transform2D & base_from_camera) noexcept;

/// The map-to-odom pose under which the odom-to-base pose `odom_base` lands at `robot_map`.
Pose2D map_odom_from_robot_pose(const Pose2D & robot_map, const Pose2D & odom_base) noexcept;

/// The robot's map pose under `map_odom`: map_odom composed with odom_base.
Pose2D robot_pose_from_map_odom(const Pose2D & map_odom, const Pose2D & odom_base) noexcept;

/// `robot` turned about `tag` to `heading`: where a sighting that put the robot at `robot`
/// puts it when its heading is `heading`, since what the camera measures well is where the
/// tag lies from the robot.
Pose2D turned_about(const Pose2D & robot, const Pose2D & tag, double heading) noexcept;

}  // namespace korvane_localization

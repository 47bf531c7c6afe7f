// The sensor models of the site drive and the pieces its world and its sites share.
#pragma once

#include <string>
#include <vector>

#include "site_drive.hpp"

namespace site_drive
{

/// The camera: what it sees, how late and how well.
struct CameraModel
{
  double rate_hz = 15.0;
  double latency_s = 0.06;
  double half_fov = 35.0 * 3.14159265358979323846 / 180;
  double min_range = 0.3;
  double max_range = 4.0;
  double max_off_normal = 60.0 * 3.14159265358979323846 / 180;
  double tag_size = 0.16;
  // Standard deviations.
  double forward_share = 0.01;
  double forward_base = 0.005;
  double lateral_base = 0.008;
  double lateral_per_m = 0.004;
  double yaw_base_deg = 1.5;
  double yaw_per_m_deg = 0.5;
  double tilt_deg = 2.0;  // pitch and roll
  // Shares.
  double frame_drop = 0.05;
  double tag_drop = 0.10;
  double bad_reprojection = 0.03;  // reported at 5.5-11.5 px
  double misread = 0.01;  // read as another mapped id
};
inline constexpr CameraModel kCamera{};

/// Wheel odometry and the IMU.
struct MotionModel
{
  double linear_scale = 1.025;
  double angular_scale = 0.985;
  double yaw_drift = 0.002;  // rad/s while moving
  double imu_bias_drift = 0.0003;  // rad/s
  double imu_noise = 0.003;  // rad
};
inline constexpr MotionModel kMotion{};

bool in_view(const SiteMap & map, const Tag & tag, const PlanarPose & camera);
/// In view from `camera` and within the localization's tag yaw gate (55 degrees): a tag the
/// localization can take.
bool usable(const SiteMap & map, const Tag & tag, const PlanarPose & camera);
std::vector<Tag> visible_tags(
  const SiteMap & map, const std::vector<Tag> & tags, const PlanarPose & camera);
/// Why the follower aborted a goal, by the first of its ERROR lines that names a cause.
Cause cause_of(const std::vector<std::string> & errors);

/// The tag map file the localization reads, with the rows' misplaced tags.
void write_tag_map(
  const Site & site, const std::vector<TagMove> & moves, const std::string & path);

}  // namespace site_drive

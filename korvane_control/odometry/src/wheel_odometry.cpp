/*
 * Turns wheel travel, and optionally an IMU heading, into a planar pose and body velocities. The
 * setters only store the newest reading; update() takes the encoder change since its last
 * successful call, rotates it by the heading and adds it to the pose. The pose accumulates without
 * a reset, so callers must keep non-finite values out. There is no locking, so setters and
 * update() must not run at the same time.
 */
#include "korvane_odometry/wheel_odometry.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace korvane_odometry
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
// sqrt(2)/4: each X-drive wheel is mounted at 45 degrees to both body axes.
constexpr double kXDriveScale = 0.3535533905932738;
// Mecanum forward travel is the mean of the wheels: 0.1 m on all four gives 0.25 * 0.4 = 0.1 m.
constexpr double kMecanumScale = 0.25;
constexpr double kSqrt2 = 1.4142135623730951;
}  // namespace

WheelOdometry::WheelOdometry(DriveKind kind, const WheelGeometry & geometry, bool use_imu)
: kind_(kind), geometry_(geometry), use_imu_(use_imu)
{
  const double span = geometry.track_width + geometry.wheel_base;
  if (!std::isfinite(span) || span <= 0.0) {
    throw std::invalid_argument(
            "track_width + wheel_base must be a positive length, got " + std::to_string(span));
  }
  scale_ = kind == DriveKind::XDrive ? kXDriveScale : kMecanumScale;
  rpm_factor_ = geometry.wheel_radius * 2.0 * kPi / 60.0;
  // The factor's meaning depends on the drive kind, and turn() must match: X-drive multiplies by
  // sqrt(2) / 1.16 = 1.219 for a 0.58 m span, mecanum divides by 1.2 for 0.6 m.
  rotation_factor_ = kind == DriveKind::XDrive ? kSqrt2 / (2.0 * span) : 2.0 * span;
}

void WheelOdometry::set_encoder(std::size_t wheel, double distance_m)
{
  if (wheel >= kWheelCount) {
    throw std::out_of_range("wheel index " + std::to_string(wheel));
  }
  // An encoder that already stands at 5.0 m therefore starts with zero travel instead of a jump in
  // the pose.
  if (!encoder_seen_[wheel]) {
    previous_[wheel] = distance_m;
  }
  latest_[wheel] = distance_m;
  encoder_seen_[wheel] = true;
}

void WheelOdometry::set_rpm(std::size_t wheel, double rpm)
{
  if (wheel >= kWheelCount) {
    throw std::out_of_range("wheel index " + std::to_string(wheel));
  }
  rpm_[wheel] = rpm;
  rpm_seen_[wheel] = true;
}

double WheelOdometry::yaw_from_quaternion(double qx, double qy, double qz, double qw)
{
  return std::atan2(2.0 * (qw * qz + qx * qy), 1.0 - 2.0 * (qy * qy + qz * qz));
}

void WheelOdometry::set_imu_orientation(double qx, double qy, double qz, double qw)
{
  if (!use_imu_) {
    return;
  }
  const double yaw = yaw_from_quaternion(qx, qy, qz, qw);
  if (!imu_seen_) {
    reference_yaw_ = yaw;
    imu_seen_ = true;
    theta_ = 0.0;
    return;
  }
  // The plain difference, not wrapped: it may lie beyond +-pi, and the yaw-only
  // quaternion made from it still describes the right heading.
  theta_ = yaw - reference_yaw_;
}

double WheelOdometry::turn(double combination) const
{
  return kind_ == DriveKind::XDrive ? combination * rotation_factor_ :
         combination / rotation_factor_;
}

// An early return leaves previous_ alone, so travel made while waiting for a late wheel or the IMU
// is counted in the first successful step.
std::optional<OdometryEstimate> WheelOdometry::update()
{
  for (bool seen : encoder_seen_) {
    if (!seen) {
      return std::nullopt;
    }
  }
  if (use_imu_ && !imu_seen_) {
    return std::nullopt;
  }

  std::array<double, kWheelCount> d{};
  for (std::size_t i = 0; i < kWheelCount; ++i) {
    d[i] = latest_[i] - previous_[i];
    previous_[i] = latest_[i];
  }
  const double fl = d[kFrontLeft], fr = d[kFrontRight], rl = d[kRearLeft], rr = d[kRearRight];
  const double dx = scale_ * (fl + fr + rl + rr);
  // Front right and rear left push to the left, the other two to the right. Mecanum travels of 0,
  // 0.1, 0.1, 0 give dx = dy = 0.05 m.
  const double dy = scale_ * (-fl + fr + rl - rr);

  double heading = theta_;
  if (!use_imu_) {
    const double dtheta = turn(-fl + fr - rl + rr);
    // Midpoint heading: the base turned while it moved, so the mean heading over the
    // step rotates the displacement better than either end does.
    heading = theta_ + dtheta / 2.0;
    // Keeps the wheel-only heading within +-pi: 3.1 + 0.1 = 3.2 becomes about -3.083.
    theta_ = std::atan2(std::sin(theta_ + dtheta), std::cos(theta_ + dtheta));
  }

  x_ += dx * std::cos(heading) - dy * std::sin(heading);
  y_ += dx * std::sin(heading) + dy * std::cos(heading);

  OdometryEstimate estimate{x_, y_, theta_, 0.0, 0.0, 0.0};
  bool all_rpm = true;
  for (bool seen : rpm_seen_) {
    all_rpm = all_rpm && seen;
  }
  // Until all four speeds are known the velocities stay zero; the pose does not depend on them.
  if (all_rpm) {
    const double g = rpm_factor_;
    const double vfl = rpm_[kFrontLeft], vfr = rpm_[kFrontRight];
    const double vrl = rpm_[kRearLeft], vrr = rpm_[kRearRight];
    estimate.vx = scale_ * g * (vfl + vfr + vrl + vrr);
    estimate.vy = scale_ * g * (-vfl + vfr + vrl - vrr);
    estimate.wz = turn(g * (-vfl + vfr - vrl + vrr));
  }
  return estimate;
}

}  // namespace korvane_odometry

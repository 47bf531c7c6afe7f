/*
 * Learns by how much odometry misjudges distance, as a one-value Kalman filter. carry applies the
 * current factor to each odometry step and adds the step to a stretch; measure compares the
 * stretch with the position error found at its end, refines factor and variance, and starts the
 * next stretch.
 */
#include "korvane_localization/odometry_learning.hpp"

#include <algorithm>
#include <cmath>

namespace korvane_localization
{

namespace
{

// A bound is three standard deviations.
constexpr double kSigmas = 3.0;

}  // namespace

DistanceScale::DistanceScale(ScaleLearning settings)
: settings_(settings),
  variance_(std::pow(std::max(0.0, settings.prior) / kSigmas, 2)) {}

// The max keeps the upper limit from falling below the floor, which std::clamp requires. With
// floor 0.01 and prior 0.05 the rate starts at 0.055, clamped to 0.05, and sinks to 0.01 as the
// variance shrinks.
double DistanceScale::rate() const noexcept
{
  const double ceiling = std::max(settings_.floor, settings_.prior);
  return std::clamp(
    kSigmas * std::sqrt(variance_) + settings_.floor / 2.0, settings_.floor, ceiling);
}

std::pair<double, double> DistanceScale::carry(const Pose2D & odom_base, double map_odom_yaw)
{
  if (!have_last_) {
    have_last_ = true;
    last_ = odom_base;
    return {0.0, 0.0};
  }
  const double dx = odom_base.x - last_.x;
  const double dy = odom_base.y - last_.y;
  last_ = odom_base;
  const double c = std::cos(map_odom_yaw);
  const double s = std::sin(map_odom_yaw);
  const double map_dx = c * dx - s * dy;
  const double map_dy = s * dx + c * dy;
  stretch_x_ += factor_ * map_dx;
  stretch_y_ += factor_ * map_dy;
  stretch_path_ += factor_ * std::hypot(dx, dy);
  return {(factor_ - 1.0) * map_dx, (factor_ - 1.0) * map_dy};
}

void DistanceScale::measure(
  double error_x, double error_y, double sighting_bound, double fix_bound)
{
  const double length = std::hypot(stretch_x_, stretch_y_);
  if (std::isfinite(error_x) && std::isfinite(error_y) && std::isfinite(sighting_bound) &&
    stretch_path_ >= settings_.min_stretch_m &&
    length >= settings_.min_straightness * stretch_path_)
  {
    // The share of the stretch the robot drove farther than the fix says it did.
    const double share = (error_x * stretch_x_ + error_y * stretch_y_) / (length * length);
    const double noise =
      std::hypot(std::max(0.0, sighting_bound), stretch_start_bound_) / kSigmas / length;
    const double total = variance_ + noise * noise;
    if (total > 0.0 && share * share <= kSigmas * kSigmas * total) {
      // With variance and squared noise equal the gain is 0.5: a share of 0.02 raises the factor
      // by 1 % and halves the variance.
      const double gain = variance_ / total;
      factor_ *= 1.0 + gain * share;
      variance_ *= 1.0 - gain;
    }
  }
  restart(fix_bound);
}

void DistanceScale::restart(double fix_bound) noexcept
{
  stretch_x_ = 0.0;
  stretch_y_ = 0.0;
  stretch_path_ = 0.0;
  stretch_start_bound_ = std::isfinite(fix_bound) ? std::max(0.0, fix_bound) : 0.0;
}

}  // namespace korvane_localization

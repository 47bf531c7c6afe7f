#include "korvane_localization/fix_bound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane_localization
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

double heading_bound(double value) noexcept
{
  return std::clamp(value, 0.0, kPi);
}

}  // namespace

double SightingNoise::heading_at(double range) const noexcept
{
  return heading + heading_per_m * std::max(0.0, range);
}

double SightingNoise::position_at(double range, double heading_error) const noexcept
{
  const double d = std::max(0.0, range);
  return std::hypot(position_m + position_per_m * d, d * heading_error);
}

FixBound::FixBound(BoundRates rates, Clock clock)
: rates_(rates), clock_(std::move(clock)) {}

void FixBound::set(double position, double heading) noexcept
{
  known_ = true;
  position_ = std::max(0.0, position);
  heading_ = heading_bound(heading);
}

void FixBound::forget() noexcept
{
  known_ = false;
  position_ = 0.0;
  heading_ = 0.0;
}

void FixBound::carry(const Pose2D & odom_base, bool imu_heading)
{
  const std::int64_t now = clock_();
  if (last_odom_ && now >= last_ns_ && known_) {
    const double driven = std::hypot(odom_base.x - last_odom_->x, odom_base.y - last_odom_->y);
    const double turned = std::abs(normalize_yaw(odom_base.yaw - last_odom_->yaw));
    const double seconds = static_cast<double>(now - last_ns_) / 1e9;
    // The heading the robot drove on is the one bounded before this step. Odometry's distance
    // error lies along the step and the heading's across it: the step's error is at most the
    // root of the sum of their squares.
    position_ += std::hypot(rates_.per_m, heading_) * driven;
    heading_ = heading_bound(
      heading_ + (imu_heading ? rates_.imu_heading_per_s * seconds :
      rates_.heading_per_rad * turned + rates_.heading_per_s * seconds));
  }
  last_odom_ = odom_base;
  last_ns_ = now;
}

void FixBound::blend(
  double sighting_position, double sighting_heading, double position_share,
  double heading_share) noexcept
{
  const auto mix = [](double fix, double sighting, double share) {
      return std::hypot((1.0 - share) * fix, share * sighting);
    };
  position_ = mix(position_, std::max(0.0, sighting_position), position_share);
  heading_ = heading_bound(mix(heading_, std::max(0.0, sighting_heading), heading_share));
}

}  // namespace korvane_localization

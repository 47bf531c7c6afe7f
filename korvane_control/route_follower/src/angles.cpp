#include "korvane_route_follower/angles.hpp"

#include <cmath>
#include <limits>

namespace korvane_route_follower
{

double clamp(double value, double low, double high)
{
  const double m = value < high ? value : high;
  return m > low ? m : low;
}

double normalize_angle(double angle)
{
  constexpr double kPi = M_PI;
  if (std::isinf(angle)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Callers pass differences of two wrapped angles, which take at most one step below. A
  // far larger angle would take millions of steps (or never end once 2 pi is lost in its
  // rounding), so it is brought near the range in one division first.
  if (std::fabs(angle) > 1024.0 * kPi) {
    angle = std::remainder(angle, 2.0 * kPi);
  }
  while (angle > kPi) {
    angle -= 2.0 * kPi;
  }
  while (angle < -kPi) {
    angle += 2.0 * kPi;
  }
  return angle;
}

double yaw_from_quaternion(double x, double y, double z, double w)
{
  const double siny_cosp = 2.0 * (w * z + x * y);
  const double cosy_cosp = 1.0 - 2.0 * (y * y + z * z);
  return std::atan2(siny_cosp, cosy_cosp);
}

}  // namespace korvane_route_follower

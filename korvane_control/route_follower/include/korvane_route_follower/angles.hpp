// Angle and bound helpers of the go-to-pose loop. Pure functions on doubles, safe on any
// thread.
#pragma once

namespace korvane_route_follower
{

/// max(low, min(high, value)) with the upper bound applied first: crossed bounds give `low`,
/// and a NaN value gives `high` (or `low` when `low` is not below `high`), because every
/// comparison with it is false. Written out rather than std::clamp, which requires ordered
/// bounds and gives other results for NaN.
double clamp(double value, double low, double high);

/// Wraps an angle difference into [-pi, pi], both ends kept (pi stays pi): 2 pi is subtracted
/// while the angle is above pi, then added while it is below -pi. NaN passes unchanged; an
/// infinite angle, which no wrapping can bring into range, gives NaN.
double normalize_angle(double angle);

/// The heading of a rotation quaternion, atan2(2 (w z + x y), 1 - 2 (y y + z z)). The quaternion
/// is not normalised first; roll and pitch are ignored.
double yaw_from_quaternion(double x, double y, double z, double w);

/// The same for any message with fields x, y, z and w (a geometry_msgs Quaternion).
template<typename Quaternion>
double yaw_from_quaternion(const Quaternion & q)
{
  return yaw_from_quaternion(q.x, q.y, q.z, q.w);
}

}  // namespace korvane_route_follower

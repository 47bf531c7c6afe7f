// How far the robot may be from where the fix puts it: a position radius and a heading bound,
// set by the sightings that give or correct the fix and grown by odometry as it carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "korvane_localization/geometry.hpp"

namespace korvane_localization
{

/// What odometry adds to the bound as it carries the fix: metres per metre driven (its
/// distance error), and the heading's error from whichever steers the heading: radians per
/// radian turned and per second while the wheels do, radians per second while the IMU does
/// (its drift; a turn adds nothing then). A heading that may be off turns every metre driven
/// sideways, across the distance error: each metre adds the root of the sum of the squares of
/// the distance rate and the heading bound to the position bound.
struct BoundRates
{
  double per_m = 0.03;
  double heading_per_rad = 0.03;
  double heading_per_s = 0.004;
  double imu_heading_per_s = 0.0006;
};

/// How far one sighting may put the robot from where it stands: its heading bound grows with
/// the tag's range, and its position bound is its range error (`position_m` plus
/// `position_per_m` of the range) beside the sideways error a heading error turns the range
/// into. Metres and radians.
struct SightingNoise
{
  static constexpr double kDefaultHeadingDeg = 4.5;
  static constexpr double kDefaultHeadingPerMDeg = 1.5;
  static constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

  double position_m = 0.03;
  double position_per_m = 0.03;
  double heading = kDefaultHeadingDeg * kRadiansPerDegree;
  double heading_per_m = kDefaultHeadingPerMDeg * kRadiansPerDegree;

  /// The heading bound of a sighting at `range`.
  double heading_at(double range) const noexcept;
  /// The position bound of a sighting at `range` whose heading is off by at most `heading`:
  /// the range error and the sideways error, independent of each other, in quadrature.
  double position_at(double range, double heading) const noexcept;
};

/// The bound of one fix. Without a fix it is unknown. Odometry poses handed to `carry` grow it
/// by the rates; the clock gives the time that grows the heading bound. A plain class: the
/// clock is injected (nanoseconds, any epoch), so it runs on simulated time as the node does.
class FixBound
{
public:
  using Clock = std::function<std::int64_t()>;

  FixBound(BoundRates rates, Clock clock);

  bool known() const noexcept {return known_;}
  /// Odometry grows the bound by these rates from the next step on.
  void set_rates(const BoundRates & rates) noexcept {rates_ = rates;}
  /// Metres; 0 while unknown.
  double position() const noexcept {return position_;}
  /// Radians, at most pi; 0 while unknown.
  double heading() const noexcept {return heading_;}

  /// A new fix with this bound (negative values count as 0, the heading at most pi). Odometry
  /// carries it from the pose last handed to `carry`.
  void set(double position, double heading) noexcept;
  /// No fix any more.
  void forget() noexcept;

  /// Odometry moved the robot to `odom_base` now: the bound grows by the distance and the turn
  /// since the pose last handed here, and by the time since, at the IMU's heading rate when
  /// `imu_heading` (the IMU steered the heading over that step), else at the wheels'. The first
  /// pose, or one after the clock went back, only starts the count.
  void carry(const Pose2D & odom_base, bool imu_heading);

  /// A sighting with bounds `sighting_position` and `sighting_heading` was blended into the fix
  /// by `position_share` and `heading_share` of the way: the fix's error is the blend of the
  /// two errors, which are independent, so each bound becomes the root of the sum of squares
  /// of the shares' contributions. Repeated sightings bring it down to a part of a sighting's
  /// bound (about 0.46 of it at a share of 0.35), not below.
  void blend(
    double sighting_position, double sighting_heading, double position_share,
    double heading_share) noexcept;

private:
  BoundRates rates_;
  Clock clock_;
  bool known_ = false;
  double position_ = 0.0;
  double heading_ = 0.0;
  std::optional<Pose2D> last_odom_;
  std::int64_t last_ns_ = 0;
};

}  // namespace korvane_localization

// What the tags along the drive teach about odometry: the wheels' distance scale. It takes out
// what it has measured, and the fix's bound then grows only by what is left of it instead of
// by the declared rate that covers the whole error.
#pragma once

#include <utility>

#include "korvane_localization/geometry.hpp"

namespace korvane_localization
{

/// How the distance scale is learned. Metres, and metres per metre.
struct ScaleLearning
{
  /// A stretch between two sightings measures the scale only when the robot drove this far
  /// (odometry's distance times the factor)...
  double min_stretch_m = 2.0;
  /// ...and this share of the way in a straight line: on a bent stretch the heading's error
  /// lies along the drive as well and would be taken for the scale's.
  double min_straightness = 0.8;
  /// The bound on the scale's error before anything is measured: the declared distance rate.
  double prior = 0.03;
  /// The least rate the bound grows by, however well the scale is measured.
  double floor = 0.006;
};

/// Odometry's distance scale, learned from how far along the drive each accepted sighting
/// puts the robot from the fix at the end of a long straight stretch. A one-state Kalman
/// filter: the error of the factor starts at the prior (a bound of three standard deviations)
/// and shrinks with every stretch measured; a stretch's measure has the sighting's range
/// bound and the fix's bound at its start, over its length, as its noise.
class DistanceScale
{
public:
  explicit DistanceScale(ScaleLearning settings);

  /// True metres per metre odometry reports; 1 until a stretch is measured.
  double factor() const noexcept {return factor_;}
  /// The bound on what is left of the scale's error (metres per metre): three standard
  /// deviations of the factor and half the floor (the scale also changes a little with load
  /// and floor), at least the floor and at most the prior.
  double rate() const noexcept;

  /// Odometry moved the robot to `odom_base`, and map -> odom turns odometry's axes by
  /// `map_odom_yaw`: returns how far map -> odom's origin moves (map axes) so that the robot
  /// moves in the map by factor() times odometry's step. The first pose only starts the
  /// count; the step also lengthens the present stretch.
  std::pair<double, double> carry(const Pose2D & odom_base, double map_odom_yaw);

  /// An accepted sighting puts the robot (`error_x`, `error_y`) from the fix (map axes), with
  /// range bound `sighting_bound`. A long straight stretch since the last one measures the
  /// factor by the share of its length that error lies along it, unless that share lies
  /// farther from the factor than three standard deviations of the two (a sighting of a tag
  /// hung wrong teaches nothing). Then a new stretch starts on the fix, whose position bound
  /// after the sighting is `fix_bound`.
  void measure(double error_x, double error_y, double sighting_bound, double fix_bound);
  /// A new fix with position bound `fix_bound`: a new stretch starts on it, and nothing is
  /// learned from the one it ends.
  void restart(double fix_bound) noexcept;

private:
  ScaleLearning settings_;
  double factor_ = 1.0;
  double variance_;
  bool have_last_ = false;
  Pose2D last_{0.0, 0.0, 0.0};
  // The present stretch: its straight line (map axes, scaled) and its path.
  double stretch_x_ = 0.0;
  double stretch_y_ = 0.0;
  double stretch_path_ = 0.0;
  double stretch_start_bound_ = 0.0;
};

}  // namespace korvane_localization

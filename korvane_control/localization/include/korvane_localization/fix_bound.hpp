// How far the robot may be from where the fix puts it: a position radius and a heading bound,
// set by the sightings that give or correct the fix and grown by odometry as it carries it.
#pragma once

#include <array>
#include <cmath>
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

/// The errors of a pose taken from sightings, as their squared bounds: position x and y, heading
/// t, and how they go together (a tag seen with its heading off puts the robot off sideways
/// too, turned about the tag). Metres and radians, squared.
struct PoseError
{
  double xx = 0.0;
  double xy = 0.0;
  double yy = 0.0;
  double xt = 0.0;
  double yt = 0.0;
  double tt = 0.0;

  /// The errors of two independent poses summed, as of their sum.
  PoseError & operator+=(const PoseError & other) noexcept;
  /// Every part times `factor` (a pose scaled by `a` has its errors times a^2).
  PoseError & operator*=(double factor) noexcept;
};

/// The error of one sighting's robot pose: `robot` is where it puts the robot and `tag` the
/// tag's map pose, `range` how far the tag was. Its range error lies in any direction; its
/// heading error turns the robot about the tag.
PoseError sighting_error(
  const SightingNoise & noise, const Pose2D & robot, const Pose2D & tag, double range) noexcept;

/// The bound of one fix. Without a fix it is unknown. Odometry poses handed to `carry` grow it
/// by the rates; the clock gives the time that grows the heading bound. A plain class: the
/// clock is injected (nanoseconds, any epoch), so it runs on simulated time as the node does.
///
/// It keeps the squared bounds of the fix's errors and how they go together: x, y, heading, and
/// the two errors odometry keeps making the same way while it carries the fix, its distance
/// scale and the IMU's drift. A heading error carries on into every metre driven; the next tag
/// that puts the robot sideways tells the heading too. The bounds are three standard deviations
/// of errors that are independent unless this says they go together; the position bound is the
/// root of the sum of the two axes' squares.
class FixBound
{
public:
  using Clock = std::function<std::int64_t()>;

  FixBound(BoundRates rates, Clock clock);

  bool known() const noexcept {return known_;}
  /// Odometry grows the bound by these rates from the next step on (the distance scale's and
  /// the drift's errors are held at them, with what they did so far).
  void set_rates(const BoundRates & rates) noexcept;
  /// Metres; 0 while unknown.
  double position() const noexcept;
  /// Radians, at most pi; 0 while unknown.
  double heading() const noexcept;
  /// The squared bounds of the fix's pose; all 0 while unknown.
  PoseError pose_error() const noexcept;

  /// A new fix with this bound, its position error alike in x and y and independent of its
  /// heading's (negative values count as 0, the heading at most pi). Odometry carries it from
  /// the pose last handed to `carry`.
  void set(double position, double heading) noexcept;
  /// A new fix whose pose has these errors, independent of the old fix's.
  void set(const PoseError & error) noexcept;
  /// A new fix that keeps the present heading, its error and what that goes with: the position
  /// is where the tags put the robot at that heading, off by `position` (alike in x and y) and
  /// by the heading's error turned about the tags, `pivot_x` and `pivot_y` from the robot to
  /// them on average. Without a fix it is `set(position, 0)`.
  void keep_heading(double position, double pivot_x, double pivot_y) noexcept;
  /// Scales the position errors so that the bound is at least `at_least_position`, and the
  /// heading's so that it is at least `at_least_heading`, keeping how they go together.
  void widen(double at_least_position, double at_least_heading) noexcept;
  /// No fix any more.
  void forget() noexcept;

  /// Odometry moved the robot to `odom_base` now, `map_odom_yaw` turning odometry's frame into
  /// the map's: the bound grows by the distance and the turn since the pose last handed here,
  /// and by the time since, at the IMU's drift when `imu_heading` (the IMU steered the heading
  /// over that step), else at the wheels' heading rates. The first pose, or one after the clock
  /// went back, only starts the count. Returns the turn that takes the learned drift out of
  /// the IMU's heading over the step (radians; 0 unless the IMU steered it).
  double carry(const Pose2D & odom_base, bool imu_heading, double map_odom_yaw);

  /// From now on the sightings teach the IMU's drift: its error starts at the declared rate
  /// and shrinks as they correct the heading, never below `floor` (rad/s); what is learned
  /// stays across new fixes.
  void learn_drift(double floor) noexcept;
  /// The drift learned, rad/s (0 until then): the IMU's heading gains it over the truth.
  double drift() const noexcept {return drift_;}
  /// The bound of what is not known of the drift, rad/s.
  double drift_bound() const noexcept {return std::sqrt(drift_error_);}

  /// How far a sighting moved the fix.
  struct Correction
  {
    Pose2D fix{0.0, 0.0, 0.0};
    /// The largest share of the residual each part took: position, heading.
    double position_share = 0.0;
    double heading_share = 0.0;
  };
  /// A sighting that puts the robot at `candidate`, with errors `error`, corrects the fix at
  /// `current` by the shares that leave the least error (a Kalman filter's gain, the heading
  /// and position moving each other as their errors go together), no share beyond `cap_position`
  /// and `cap_heading`; the bound shrinks by what the corrected fix has left. The distance
  /// scale and the drift are not corrected, so their errors stay. A fix without a bound is
  /// moved by the caps.
  Correction correct(
    const Pose2D & current, const Pose2D & candidate, const PoseError & error,
    double cap_position, double cap_heading) noexcept;

private:
  static constexpr int kStates = 5;
  using Matrix = std::array<std::array<double, kStates>, kStates>;

  // Scales one part's row and column (its bound by `factor`, what goes with it alike).
  void scale_state(int index, double factor) noexcept;
  // Scales one part so that its bound is `bound`; one at 0 takes it alone.
  void hold_state(int index, double bound) noexcept;
  // `hold_state` where that widens the part.
  void widen_state(int index, double bound) noexcept;
  void limit_heading() noexcept;

  BoundRates rates_;
  Clock clock_;
  bool known_ = false;
  // Squared bounds: x, y, heading, distance scale (per metre), IMU drift (per second).
  Matrix p_{};
  std::optional<Pose2D> last_odom_;
  std::int64_t last_ns_ = 0;
  // The drift learned and its squared bound; the floor while it is learned.
  double drift_ = 0.0;
  double drift_error_ = 0.0;
  std::optional<double> drift_floor_;
};

}  // namespace korvane_localization

// The go-to-pose control law, one step at a time, and the cutting of route legs into short
// sub-goals. Pure functions without ROS types, so the node's loops stay thin.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "korvane_route_follower/route_graph.hpp"

namespace korvane_route_follower
{

/// A planar pose: metres in the map frame and a heading in radians.
struct PlanarPose
{
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
};

/// The heading-stop threshold of a leg for which the caller gives none.
inline constexpr double kDefaultHeadingStopThreshold = 1.25;
/// The least forward speed while driving toward a target outside the radius, before the
/// heading factor.
inline constexpr double kMinLinearSpeed = 0.04;
/// The least heading factor: the forward speed is scaled by max(0.2, cos(heading error)).
inline constexpr double kMinHeadingFactor = 0.2;

/// The node's gains and limits, the same for every leg.
struct ControlGains
{
  double yaw_tolerance = 0.0;
  double max_linear = 0.0;
  double max_angular = 0.0;
  double k_linear = 0.0;
  double k_angular = 0.0;
};

/// One leg's target and how it ends.
struct LegTarget
{
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
  double xy_tolerance = 0.0;  // arrival radius, metres
  double heading_stop_threshold = kDefaultHeadingStopThreshold;  // radians
  bool skip_yaw_align = false;  // end inside the radius whatever the heading
  /// Metres the robot drives on straight past the target before it must stop (a sub-goal
  /// mid-way along a straight stretch of its route): the forward speed is that of a robot
  /// this much farther from its stop. 0 for a target the robot stops at.
  double run_on_m = 0.0;
};

/// What one control step commands.
struct ControlStep
{
  bool reached = false;  // inside the radius and aligned (or not asked to align): stop
  double linear_x = 0.0;  // m/s forward
  double angular_z = 0.0;  // rad/s counter-clockwise
};

/// max(a, b) as the control law spells it: b when b is greater than a, else a (so a NaN b
/// gives a).
inline double larger_of(double a, double b) {return b > a ? b : a;}

/// The arrival radius of a leg: the node's tolerance when the caller gives none, else
/// max(0.0, given).
double leg_xy_tolerance(std::optional<double> given, double node_xy_tolerance);

/// The heading-stop threshold of a leg: 1.25 rad when the caller gives none (never the node's
/// own route-graph setting), else max(0.0, given).
double leg_heading_stop_threshold(std::optional<double> given);

/// Seconds between control steps: 1 / max(1, control_hz), so 1 s for a rate of 1 Hz or less.
double control_period(double control_hz);

/// One step of the proportional go-to-pose law from the robot's pose `current`.
/// Inside the radius (distance <= xy_tolerance): reached when skip_yaw_align or
/// |yaw error| <= yaw_tolerance, else a turn in place toward the target heading. Outside:
/// turn toward the target, with forward speed only while |heading error| <= the threshold,
/// clamp(k_linear * (distance + run_on_m), 0.04, max_linear) * max(0.2, cos(heading error)).
/// Turn rates are clamp(k_angular * error, -max_angular, max_angular).
ControlStep go_to_pose_step(
  const ControlGains & gains, const LegTarget & target, const PlanarPose & current);

/// Sub-goals along the straight segments from `start` through each of `waypoints`: each
/// segment is cut into max(1, ceil(length / step)) equal steps, step = max(0.01,
/// max_segment_length), and contributes the end of every step (its last is the waypoint up to
/// rounding). `start` itself is never part of the result; a zero-length segment gives one
/// point at its waypoint.
std::vector<Position> densify_segments(
  const Position & start, const std::vector<Position> & waypoints, double max_segment_length);

/// The warning about vision frames that stopped: due when the latest one is more than 3.0 s
/// old, and let through at most once per 5.0 s, one throttle for every leg and goal.
class StaleVisionWarning
{
public:
  static constexpr std::int64_t kStaleAfterNs = 3'000'000'000;
  static constexpr std::int64_t kThrottleNs = 5'000'000'000;

  /// The age in seconds to report now, or absent (fresh frames, no frame ever, or
  /// throttled). Times are nanoseconds of one monotonic clock. Safe on any thread.
  std::optional<double> check(std::int64_t now_ns, std::optional<std::int64_t> vision_ns);

private:
  std::mutex mutex_;
  std::optional<std::int64_t> last_warning_ns_;
};

/// The pose of one lookup: the robot's pose, or absent with the age of a transform that was
/// refused for being too old (absent too when the lookup failed).
struct PoseReading
{
  std::optional<PlanarPose> pose;
  std::optional<double> stale_age;  // seconds
  bool static_chain = false;  // every link of the looked-up chain is static: it never moves
  std::optional<PlanarPose> odom = std::nullopt;  // the robot in odometry, when looked up
};

/// The age in seconds of a transform stamped `stamp_ns`, read against `now_ns` (nanoseconds
/// of the clock the stamps come from). Absent for the stamp zero, which a chain of static
/// transforms gives and which never grows old; a stamp ahead of the clock is 0 s old.
std::optional<double> transform_age(std::int64_t stamp_ns, std::int64_t now_ns);

/// A goal's spell without a fresh pose: the robot holds still, with a warning at its start and
/// then at most every 2.0 s, and once the spell has lasted 5.0 s the goal ends. A fresh pose
/// ends the spell. Times are nanoseconds of one monotonic clock. Safe on any thread.
class StalePoseWatch
{
public:
  static constexpr std::int64_t kWarnEveryNs = 2'000'000'000;
  static constexpr std::int64_t kGiveUpAfterNs = 5'000'000'000;

  enum class Action { hold, warn, give_up };

  /// A pose too old to drive on, at `now_ns`.
  Action stale(std::int64_t now_ns);
  /// A fresh pose, or a new goal: no spell.
  void clear();

private:
  std::mutex mutex_;
  std::optional<std::int64_t> spell_start_ns_;
  std::int64_t last_warning_ns_ = 0;
};

}  // namespace korvane_route_follower

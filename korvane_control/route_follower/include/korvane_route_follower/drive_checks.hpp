// The checks a goal's driving makes on the robot's believed pose at every control step:
// whether the pose jumped (the localization corrected itself by a new fix), whether it keeps
// jumping, and whether the commanded robot makes progress. Plain classes without ROS types;
// times are nanoseconds of the caller's monotonic clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "korvane_route_follower/go_to_pose.hpp"

namespace korvane_route_follower
{

/// A jump of the believed pose between two readings of one goal: the localization corrected
/// itself (a re-acquired fix moves map -> odom whole), so a route planned from the old pose
/// leads somewhere else.
class PoseJumpTest
{
public:
  /// `gate_m`: the localization's jump gate; a correction larger than this is no blend of a
  /// tag fix but a new fix. The robot itself moves far less between two readings.
  explicit PoseJumpTest(double gate_m)
  : gate_m_(gate_m) {}

  /// The distance the pose moved since the previous reading when it is more than the gate;
  /// absent otherwise and for the first reading. The reading becomes the reference either way.
  std::optional<double> jumped(const PlanarPose & pose);
  /// The next reading starts afresh from `pose` (the pose a route was planned from).
  void restart(const PlanarPose & pose) {last_ = pose;}
  double gate_m() const {return gate_m_;}

private:
  double gate_m_;
  std::optional<PlanarPose> last_;
};

/// Pose jumps that keep coming: a localization whose fix jumps again and again cannot be
/// driven on, however often the route is planned again around it.
class JumpCounter
{
public:
  /// `limit` jumps within `window_s` seconds are too many.
  JumpCounter(std::int64_t limit, double window_s);

  /// A jump at `now_ns`: true when it makes `limit` jumps within the window.
  bool too_many(std::int64_t now_ns);

private:
  std::size_t limit_;
  std::int64_t window_ns_;
  std::deque<std::int64_t> jumps_;
};

/// A goal that commands motion while its pose stays put: an obstacle holds the robot, the
/// wheels spin, or the pose comes from a chain of transforms that never moves. Moving
/// kMinMoveM or turning kMinTurnRad from the pose the spell began at ends the spell, in the
/// map pose and in odometry alike when odometry is read: a jump of the map pose alone (a new
/// tag fix) is no motion of the robot.
class ProgressRule
{
public:
  static constexpr double kMinMoveM = 0.05;
  static constexpr double kMinTurnRad = 0.1;

  explicit ProgressRule(double timeout_s)
  : timeout_s_(timeout_s) {}

  /// A step that commands motion from `pose` (and odometry's `odom`, when read) at `now_ns`:
  /// true once commands have gone out for the time-out without the robot moving or turning
  /// enough.
  bool stalled(
    std::int64_t now_ns, const PlanarPose & pose,
    const std::optional<PlanarPose> & odom = std::nullopt);
  /// A step without a motion command (the robot is held still, or has arrived): time without
  /// commands is no lack of progress, so the next command starts a new spell.
  void pause() {start_.reset();}

private:
  struct Start
  {
    std::int64_t at_ns;
    PlanarPose pose;
    std::optional<PlanarPose> odom;
  };
  double timeout_s_;
  std::optional<Start> start_;
};

}  // namespace korvane_route_follower

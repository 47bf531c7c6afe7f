// The checks a goal's driving makes on the robot's believed pose at every control step:
// whether the pose jumped (the localization corrected itself by a new fix), whether it keeps
// jumping, and whether the commanded robot makes progress. Plain classes without ROS types;
// times are nanoseconds of the caller's monotonic clock.
#pragma once

#include <array>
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

/// A goal that commands motion without getting nearer its goal: an obstacle holds the robot,
/// the wheels spin, the pose comes from a chain of transforms that never moves, or the
/// localization keeps stepping the pose back (under its jump gate) as the robot drives on.
/// Progress is the route left to drive shrinking by kMinProgressM from where the spell began,
/// or a turn of kMinTurnRad (a turn in place toward the route or the goal's heading), each
/// only when odometry, when read, shows the robot moving or turning as much too: a pose moved
/// by the localization alone (a new tag fix, a step back) is no motion of the robot.
class ProgressRule
{
public:
  static constexpr double kMinProgressM = 0.1;
  static constexpr double kMinMoveM = 0.05;
  static constexpr double kMinTurnRad = 0.1;

  explicit ProgressRule(double timeout_s)
  : timeout_s_(timeout_s) {}

  /// A step that commands motion at `now_ns` with `remaining_m` of the route left from the
  /// robot's pose `pose` (and odometry's `odom`, when read): true once commands have gone out
  /// for the time-out without progress.
  bool stalled(
    std::int64_t now_ns, double remaining_m, const PlanarPose & pose,
    const std::optional<PlanarPose> & odom = std::nullopt);
  /// A step without a motion command (the robot is held still, or has arrived): time without
  /// commands is no lack of progress, so the next command starts a new spell.
  void pause() {start_.reset();}
  /// The route was planned again: what is left of the new one is measured from the next step
  /// on, while the time without progress goes on (a new plan is no progress).
  void new_route()
  {
    if (start_) {
      start_->remaining_m.reset();
    }
  }

private:
  struct Start
  {
    std::int64_t at_ns;
    std::optional<double> remaining_m;
    PlanarPose pose;
    std::optional<PlanarPose> odom;
  };
  double timeout_s_;
  std::optional<Start> start_;
};

/// How far the robot may be from the pose the localization publishes, and whether tags
/// vouch for it: the radius r in metres and the heading bound in radians, from the
/// covariance of its pose, and its confirmation.
struct LocalizationBound
{
  double position_m = 0.0;
  double heading_rad = 0.0;
  bool confirmed = false;
};

/// r = sqrt(max(cov[0], cov[7])) and h = sqrt(cov[35]) of a row-major 6 x 6 covariance (x y z
/// roll pitch yaw), as 2-D localizers publish it. A variance that is negative or not a number
/// vouches for nothing: its bound is infinite.
LocalizationBound bound_of_covariance(const std::array<double, 36> & covariance);

/// How the bound at a goal's end judges it.
enum class GoalVouch
{
  vouched,      // within the success limit and confirmed
  uncertain,    // the position bound is over the success limit
  unconfirmed,  // within it, but no second tag or confirmed fix agrees with the fix
};
GoalVouch vouch_at_goal(const LocalizationBound & bound, double success_limit_m);

}  // namespace korvane_route_follower

#include "korvane_route_follower/drive_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvane_route_follower/angles.hpp"

namespace korvane_route_follower
{

std::optional<double> PoseJumpTest::jumped(const PlanarPose & pose)
{
  std::optional<double> moved;
  if (last_) {
    const double distance = std::hypot(pose.x - last_->x, pose.y - last_->y);
    // A NaN distance is no jump to plan around; the pose itself is not driven on then.
    if (distance > gate_m_) {
      moved = distance;
    }
  }
  last_ = pose;
  return moved;
}

JumpCounter::JumpCounter(std::int64_t limit, double window_s)
: limit_(static_cast<std::size_t>(limit < 1 ? 1 : limit)),
  window_ns_(static_cast<std::int64_t>(window_s * 1e9))
{
}

bool JumpCounter::too_many(std::int64_t now_ns)
{
  jumps_.push_back(now_ns);
  while (now_ns - jumps_.front() > window_ns_) {
    jumps_.pop_front();
  }
  return jumps_.size() >= limit_;
}

namespace
{

double moved(const PlanarPose & from, const PlanarPose & to)
{
  return std::hypot(to.x - from.x, to.y - from.y);
}

double turned(const PlanarPose & from, const PlanarPose & to)
{
  return std::fabs(normalize_angle(to.yaw - from.yaw));
}

}  // namespace

bool ProgressRule::stalled(
  std::int64_t now_ns, double remaining_m, const PlanarPose & pose,
  const std::optional<PlanarPose> & odom)
{
  if (!start_) {
    start_ = Start{now_ns, remaining_m, pose, odom};
    return false;
  }
  // A spell begun without odometry is judged on the map pose alone until odometry comes.
  if (odom && !start_->odom) {
    start_->odom = odom;
  }
  if (!start_->remaining_m) {
    start_->remaining_m = remaining_m;
  }
  const bool robot_moved = !odom || moved(*start_->odom, *odom) >= kMinMoveM;
  const bool robot_turned = !odom || turned(*start_->odom, *odom) >= kMinTurnRad;
  // Written so that a remaining length that is not a number is no progress.
  const bool nearer = remaining_m <= *start_->remaining_m - kMinProgressM;
  if ((nearer && robot_moved) || (turned(start_->pose, pose) >= kMinTurnRad && robot_turned)) {
    start_ = Start{now_ns, remaining_m, pose, odom};
    return false;
  }
  return static_cast<double>(now_ns - start_->at_ns) / 1e9 >= timeout_s_;
}

LocalizationBound bound_of_covariance(const std::array<double, 36> & covariance)
{
  // sqrt of a negative variance is NaN, and NaN compares false: both give infinity.
  const auto root = [](double variance) {
      const double r = std::sqrt(variance);
      return r >= 0.0 ? r : std::numeric_limits<double>::infinity();
    };
  LocalizationBound bound;
  bound.position_m = std::max(root(covariance[0]), root(covariance[7]));
  bound.heading_rad = root(covariance[35]);
  return bound;
}

GoalVouch vouch_at_goal(const LocalizationBound & bound, double success_limit_m)
{
  if (!(bound.position_m <= success_limit_m)) {
    return GoalVouch::uncertain;
  }
  return bound.confirmed ? GoalVouch::vouched : GoalVouch::unconfirmed;
}

}  // namespace korvane_route_follower

#include "korvane_route_follower/drive_checks.hpp"

#include <cmath>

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

bool moved_enough(const PlanarPose & from, const PlanarPose & to)
{
  const double moved = std::hypot(to.x - from.x, to.y - from.y);
  const double turned = std::fabs(normalize_angle(to.yaw - from.yaw));
  return !(moved < ProgressRule::kMinMoveM && turned < ProgressRule::kMinTurnRad);
}

}  // namespace

bool ProgressRule::stalled(
  std::int64_t now_ns, const PlanarPose & pose, const std::optional<PlanarPose> & odom)
{
  // A spell begun without odometry is judged on the map pose alone until odometry comes.
  if (start_ && odom && !start_->odom) {
    start_->odom = odom;
  }
  if (start_ && moved_enough(start_->pose, pose) &&
    (!odom || moved_enough(*start_->odom, *odom)))
  {
    start_.reset();
  }
  if (!start_) {
    start_ = Start{now_ns, pose, odom};
    return false;
  }
  return static_cast<double>(now_ns - start_->at_ns) / 1e9 >= timeout_s_;
}

}  // namespace korvane_route_follower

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

bool ProgressRule::stalled(std::int64_t now_ns, const PlanarPose & pose)
{
  if (start_) {
    const double moved = std::hypot(pose.x - start_->pose.x, pose.y - start_->pose.y);
    const double turned = std::fabs(normalize_angle(pose.yaw - start_->pose.yaw));
    if (!(moved < kMinMoveM && turned < kMinTurnRad)) {
      start_.reset();
    }
  }
  if (!start_) {
    start_ = Start{now_ns, pose};
    return false;
  }
  return static_cast<double>(now_ns - start_->at_ns) / 1e9 >= timeout_s_;
}

}  // namespace korvane_route_follower

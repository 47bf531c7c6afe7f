/*
 * Works out one velocity command at a time from the robot's pose and a leg's target; the caller
 * repeats this each control period until a step reports the target reached. Longer routes are
 * first cut into short steps, each driven as a target of its own. The remaining code judges how
 * old vision and poses are, with warning times kept under a mutex between calls. No clock is read
 * here: callers pass the time in nanoseconds.
 */
#include "korvane_route_follower/go_to_pose.hpp"

#include <cmath>
#include <cstddef>

#include "korvane_route_follower/angles.hpp"

namespace korvane_route_follower
{

double leg_xy_tolerance(std::optional<double> given, double node_xy_tolerance)
{
  return given ? larger_of(0.0, *given) : node_xy_tolerance;
}

double leg_heading_stop_threshold(std::optional<double> given)
{
  return given ? larger_of(0.0, *given) : kDefaultHeadingStopThreshold;
}

double control_period(double control_hz)
{
  // The floor of 1 Hz keeps the divisor away from zero; 20 Hz gives 0.05 s.
  return 1.0 / larger_of(1.0, control_hz);
}

ControlStep go_to_pose_step(
  const ControlGains & gains, const LegTarget & target, const PlanarPose & current)
{
  const double dx = target.x - current.x;
  const double dy = target.y - current.y;
  const double distance = std::hypot(dx, dy);
  const double heading = std::atan2(dy, dx);
  const double heading_error = normalize_angle(heading - current.yaw);
  const double yaw_error = normalize_angle(target.yaw - current.yaw);

  ControlStep step;
  if (distance <= target.xy_tolerance) {
    if (target.skip_yaw_align || std::fabs(yaw_error) <= gains.yaw_tolerance) {
      step.reached = true;
      return step;
    }
    step.angular_z = clamp(gains.k_angular * yaw_error, -gains.max_angular, gains.max_angular);
    return step;
  }
  // Beyond the threshold linear_x stays unset, so the robot turns in place.
  if (std::fabs(heading_error) <= target.heading_stop_threshold) {
    // The law slows the robot as its stop comes near; a target on a straight stretch is no
    // stop, so the distance counts on to where the robot must stop.
    const double to_stop = distance + larger_of(0.0, target.run_on_m);
    // With gain 0.7 and limit 0.18, 0.08 m to a stop asks for 0.056 m/s before the floor applies,
    // while 0.5 m more of run-on reaches the limit. The cosine scales the clamped speed, so the
    // result can fall below kMinLinearSpeed.
    step.linear_x = clamp(gains.k_linear * to_stop, kMinLinearSpeed, gains.max_linear) *
      larger_of(kMinHeadingFactor, std::cos(heading_error));
  }
  step.angular_z = clamp(gains.k_angular * heading_error, -gains.max_angular, gains.max_angular);
  return step;
}

std::vector<Position> densify_segments(
  const Position & start, const std::vector<Position> & waypoints, double max_segment_length)
{
  const double max_len = larger_of(0.01, max_segment_length);
  std::vector<Position> dense;
  Position previous = start;
  for (const Position & waypoint : waypoints) {
    const double dx = waypoint.x - previous.x;
    const double dy = waypoint.y - previous.y;
    const double distance = std::hypot(dx, dy);
    // A 0.2 m leg with 0.08 m steps gives ceil(2.5) = 3 equal steps. A repeated waypoint still
    // gives one point, so no leg comes out empty.
    const double steps = larger_of(1.0, std::ceil(distance / max_len));
    for (double step = 1.0; step <= steps; step += 1.0) {
      const double t = step / steps;
      dense.push_back({previous.x + dx * t, previous.y + dy * t});
    }
    previous = waypoint;
  }
  return dense;
}

std::optional<double> StaleVisionWarning::check(
  std::int64_t now_ns, std::optional<std::int64_t> vision_ns)
{
  if (!vision_ns || now_ns - *vision_ns <= kStaleAfterNs) {
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Fresh vision does not reset the throttle, so a new stale spell soon after a warning stays
  // silent.
  if (last_warning_ns_ && now_ns - *last_warning_ns_ < kThrottleNs) {
    return std::nullopt;
  }
  last_warning_ns_ = now_ns;
  return static_cast<double>(now_ns - *vision_ns) * 1e-9;
}

std::optional<double> transform_age(std::int64_t stamp_ns, std::int64_t now_ns)
{
  // A zero stamp means a chain of static transforms only, which has no age.
  if (stamp_ns == 0) {
    return std::nullopt;
  }
  return now_ns > stamp_ns ? static_cast<double>(now_ns - stamp_ns) * 1e-9 : 0.0;
}

StalePoseWatch::Action StalePoseWatch::stale(std::int64_t now_ns)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!spell_start_ns_) {
    spell_start_ns_ = now_ns;
    last_warning_ns_ = now_ns;
    return Action::warn;
  }
  if (now_ns - *spell_start_ns_ >= kGiveUpAfterNs) {
    // Ending the spell here makes the next stale call start a new one, with its full allowance.
    spell_start_ns_.reset();
    return Action::give_up;
  }
  if (now_ns - last_warning_ns_ >= kWarnEveryNs) {
    last_warning_ns_ = now_ns;
    return Action::warn;
  }
  return Action::hold;
}

void StalePoseWatch::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  spell_start_ns_.reset();
}

}  // namespace korvane_route_follower

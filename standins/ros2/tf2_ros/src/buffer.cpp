/*
 * Adds waiting to the transform buffer: a timed query polls the untimed one until the data is
 * there or the wait ends, then asks once more for the final answer. The timed lookups run the
 * timed canTransform first and then the untimed lookup, which returns the transform or throws.
 * Since another thread must fill the buffer during a wait, a timed canTransform refuses at once
 * unless a dedicated thread has been declared. The constructor also hooks the clock, so that a
 * change of time source or a step back clears stored transforms.
 */
#include "tf2_ros/buffer.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace tf2_ros
{

namespace
{
// Runs after success as well as failure, so a non-empty errstr does not mean that the query
// failed. Text already in the string is kept in front.
void conditionally_append_timeout_info(
  std::string * errstr, const rclcpp::Time & start_time, const rclcpp::Time & current_time,
  const rclcpp::Duration & timeout)
{
  if (errstr) {
    std::stringstream ss;
    ss << ". canTransform returned after " << (current_time - start_time).seconds() <<
      " timeout was " << timeout.seconds() << ".";
    (*errstr) += ss.str();
  }
}

// Polls `ready` on the clock until it holds, the time-out passes, ROS shuts down, or the clock
// jumps back by more than 3 s (a replayed log starting over).
template<typename Ready>
void wait_on_clock(rclcpp::Clock & clock, const rclcpp::Duration & timeout, Ready ready)
{
  const rclcpp::Time start_time = clock.now();
  // With a start at 100 s and a time-out of 5 s, polling goes on while the clock reads from 97 s
  // up to just under 105 s. A zero time-out normally ends the loop before ready is called at all.
  while (clock.now() < start_time + timeout && !ready() &&
    clock.now() + rclcpp::Duration(3, 0) >= start_time && rclcpp::ok())
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}
}  // namespace

Buffer::Buffer(
  rclcpp::Clock::SharedPtr clock, tf2::Duration cache_time, rclcpp::Node::SharedPtr node)
: BufferCore(cache_time), clock_(clock), node_(node)
{
  if (nullptr == clock_) {
    throw std::invalid_argument("clock must be a valid instance");
  }
  rcl_jump_threshold_t jump_threshold;
  jump_threshold.min_forward.nanoseconds = 0;  // forward jumps are not reported
  jump_threshold.min_backward.nanoseconds = -1;  // any step back is
  jump_threshold.on_clock_change = true;
  // The callback captures a bare this, and the registration lasts only as long as the returned
  // handle, so the handle has to stay a member of the buffer.
  jump_handler_ = clock_->create_jump_callback(
    nullptr, [this](const rcl_time_jump_t & jump) {onTimeJump(jump);}, jump_threshold);
}

rclcpp::Logger Buffer::getLogger() const
{
  return node_ ? node_->get_logger() : rclcpp::get_logger("tf2_buffer");
}

void Buffer::onTimeJump(const rcl_time_jump_t & jump)
{
  // A switch of time source clears whatever the sign of the delta, because old and new stamps then
  // come from different clocks.
  if (jump.clock_change == RCL_ROS_TIME_ACTIVATED ||
    jump.clock_change == RCL_ROS_TIME_DEACTIVATED)
  {
    RCLCPP_WARN(getLogger(), "Detected time source change. Clearing TF buffer.");
    clear();
  } else if (jump.delta.nanoseconds < 0) {
    RCLCPP_WARN(getLogger(), "Detected jump back in time. Clearing TF buffer.");
    clear();
  }
}

bool Buffer::checkAndErrorDedicatedThreadPresent(std::string * error_str) const
{
  if (isUsingDedicatedThread()) {
    return true;
  }
  if (error_str) {
    *error_str += tf2_ros::threading_error;
  }
  RCLCPP_ERROR(getLogger(), "%s", tf2_ros::threading_error);
  return false;
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const tf2::TimePoint & lookup_time, const tf2::Duration timeout) const
{
  // The wait's own error text is dropped: the lookup below throws the precise failure.
  std::string error;
  // The result is ignored on purpose: data already in the buffer is still returned when the wait
  // was refused for lack of a dedicated thread.
  canTransform(target_frame, source_frame, lookup_time, timeout, &error);
  return lookupTransform(target_frame, source_frame, lookup_time);
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(
  const std::string & target_frame, const tf2::TimePoint & target_time,
  const std::string & source_frame, const tf2::TimePoint & source_time,
  const std::string & fixed_frame, const tf2::Duration timeout) const
{
  std::string error;
  canTransform(target_frame, target_time, source_frame, source_time, fixed_frame, timeout, &error);
  return lookupTransform(target_frame, target_time, source_frame, source_time, fixed_frame);
}

bool Buffer::canTransform(
  const std::string & target_frame, const std::string & source_frame,
  const tf2::TimePoint & time, const tf2::Duration timeout, std::string * errstr) const
{
  if (!checkAndErrorDedicatedThreadPresent(errstr)) {
    return false;
  }
  const rclcpp::Duration rclcpp_timeout(timeout);
  const rclcpp::Time start_time = clock_->now();
  wait_on_clock(
    *clock_, rclcpp_timeout,
    [&] {return canTransform(target_frame, source_frame, time);});
  // Asks again instead of reusing the loop's answer, because the loop may never have called the
  // predicate and only this call fills errstr.
  const bool retval = canTransform(target_frame, source_frame, time, errstr);
  conditionally_append_timeout_info(errstr, start_time, clock_->now(), rclcpp_timeout);
  return retval;
}

bool Buffer::canTransform(
  const std::string & target_frame, const tf2::TimePoint & target_time,
  const std::string & source_frame, const tf2::TimePoint & source_time,
  const std::string & fixed_frame, const tf2::Duration timeout, std::string * errstr) const
{
  if (!checkAndErrorDedicatedThreadPresent(errstr)) {
    return false;
  }
  const rclcpp::Duration rclcpp_timeout(timeout);
  const rclcpp::Time start_time = clock_->now();
  wait_on_clock(
    *clock_, rclcpp_timeout,
    [&] {
      return canTransform(target_frame, target_time, source_frame, source_time, fixed_frame);
    });
  const bool retval =
    canTransform(target_frame, target_time, source_frame, source_time, fixed_frame, errstr);
  conditionally_append_timeout_info(errstr, start_time, clock_->now(), rclcpp_timeout);
  return retval;
}

}  // namespace tf2_ros

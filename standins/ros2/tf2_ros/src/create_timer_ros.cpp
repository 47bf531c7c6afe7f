/*
 * Hands out numbered handles for timers built on a node's interfaces, so that callers can cancel,
 * reset or remove a timer without holding it. createTimer fills the table, and the other
 * operations look a handle up through find, which throws if it is absent. One mutex guards both
 * the table and the handle counter.
 */
#include "tf2_ros/create_timer_ros.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tf2_ros
{

CreateTimerROS::CreateTimerROS(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
  rclcpp::node_interfaces::NodeTimersInterface::SharedPtr node_timers,
  rclcpp::CallbackGroup::SharedPtr callback_group)
: node_base_(std::move(node_base)), node_timers_(std::move(node_timers)),
  callback_group_(std::move(callback_group))
{
  if (!node_base_ || !node_timers_) {
    throw std::invalid_argument("CreateTimerROS needs a node base and a node timers interface");
  }
}

TimerHandle CreateTimerROS::createTimer(
  rclcpp::Clock::SharedPtr clock, const tf2::Duration & period, TimerCallbackType callback)
{
  std::lock_guard<std::mutex> lock(timers_map_mutex_);
  // Numbers count up and are not given out again after remove, so a stale handle is rejected
  // rather than reaching a newer timer.
  const TimerHandle handle = next_timer_handle_index_++;
  // The callback gets its own handle, so one callback can serve (and remove) many timers.
  auto timer = rclcpp::create_timer(
    node_base_, node_timers_, std::move(clock), rclcpp::Duration(period),
    [handle, callback = std::move(callback)]() {callback(handle);}, callback_group_);
  timers_map_[handle] = timer;
  return handle;
}

// Takes no lock itself: the caller must hold timers_map_mutex_. The operation name only serves the
// error message.
rclcpp::TimerBase::SharedPtr CreateTimerROS::find(
  const TimerHandle & timer_handle, const char * operation)
{
  const auto it = timers_map_.find(timer_handle);
  if (it == timers_map_.end()) {
    throw InvalidTimerHandleException(std::string("Invalid timer handle in ") + operation + "()");
  }
  return it->second;
}

void CreateTimerROS::cancel(const TimerHandle & timer_handle)
{
  std::lock_guard<std::mutex> lock(timers_map_mutex_);
  find(timer_handle, "cancel")->cancel();
}

void CreateTimerROS::reset(const TimerHandle & timer_handle)
{
  std::lock_guard<std::mutex> lock(timers_map_mutex_);
  find(timer_handle, "reset")->reset();
}

void CreateTimerROS::remove(const TimerHandle & timer_handle)
{
  std::lock_guard<std::mutex> lock(timers_map_mutex_);
  // Cancelled before it is erased, since an executor may still hold the shared pointer and could
  // otherwise run it again.
  find(timer_handle, "remove")->cancel();
  timers_map_.erase(timer_handle);
}

}  // namespace tf2_ros

/*
 * Declares the CreateTimerInterface implementation that hosts its timers on a ROS node. Callers
 * hold plain number handles, while the timers themselves stay in a map inside the object, guarded
 * by a mutex.
 */
#ifndef TF2_ROS__CREATE_TIMER_ROS_H_
#define TF2_ROS__CREATE_TIMER_ROS_H_

#include <map>
#include <mutex>

#include "rclcpp/rclcpp.hpp"
#include "tf2/time.h"
#include "tf2_ros/create_timer_interface.h"
#include "tf2_ros/visibility_control.h"

namespace tf2_ros
{

/// Timers of one node, on the clock each is given, run by the node's executor (in
/// `callback_group`, or the node's default group). Thread safe.
class CreateTimerROS : public CreateTimerInterface
{
public:
  TF2_ROS_PUBLIC CreateTimerROS(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    rclcpp::node_interfaces::NodeTimersInterface::SharedPtr node_timers,
    rclcpp::CallbackGroup::SharedPtr callback_group = nullptr);

  virtual ~CreateTimerROS() = default;

  TF2_ROS_PUBLIC TimerHandle createTimer(
    rclcpp::Clock::SharedPtr clock, const tf2::Duration & period,
    TimerCallbackType callback) override;
  TF2_ROS_PUBLIC void cancel(const TimerHandle & timer_handle) override;
  TF2_ROS_PUBLIC void reset(const TimerHandle & timer_handle) override;
  TF2_ROS_PUBLIC void remove(const TimerHandle & timer_handle) override;

private:
  rclcpp::TimerBase::SharedPtr find(const TimerHandle & timer_handle, const char * operation);

  // The two node interfaces are kept instead of an rclcpp::Node, so a lifecycle node can host the
  // timers too.
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_;
  rclcpp::node_interfaces::NodeTimersInterface::SharedPtr node_timers_;
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  TimerHandle next_timer_handle_index_{0};
  // Shares ownership of each timer, so a timer lives at least as long as its entry.
  std::map<TimerHandle, rclcpp::TimerBase::SharedPtr> timers_map_;
  // A mutex cannot be copied, which makes the whole class non-copyable.
  std::mutex timers_map_mutex_;
};

}  // namespace tf2_ros

#endif  // TF2_ROS__CREATE_TIMER_ROS_H_

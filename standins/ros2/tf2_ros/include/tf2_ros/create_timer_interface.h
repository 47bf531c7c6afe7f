#ifndef TF2_ROS__CREATE_TIMER_INTERFACE_H_
#define TF2_ROS__CREATE_TIMER_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "rclcpp/clock.hpp"
#include "tf2/time.h"
#include "tf2_ros/visibility_control.h"

namespace tf2_ros
{

using TimerHandle = uint64_t;
using TimerCallbackType = std::function<void (const TimerHandle &)>;

class CreateTimerInterfaceException : public std::runtime_error
{
public:
  TF2_ROS_PUBLIC explicit CreateTimerInterfaceException(const std::string & errorDescription)
  : std::runtime_error(errorDescription) {}
};

class InvalidTimerHandleException : public std::runtime_error
{
public:
  TF2_ROS_PUBLIC explicit InvalidTimerHandleException(const std::string & description)
  : std::runtime_error(description) {}
};

/// Makes and manages the timers a transform buffer needs for its waits.
class CreateTimerInterface
{
public:
  using SharedPtr = std::shared_ptr<CreateTimerInterface>;
  using ConstSharedPtr = std::shared_ptr<const CreateTimerInterface>;
  using UniquePtr = std::unique_ptr<CreateTimerInterface>;

  TF2_ROS_PUBLIC virtual ~CreateTimerInterface() = default;

  /// A timer on `clock` that calls `callback` with its handle every `period`.
  TF2_ROS_PUBLIC virtual TimerHandle createTimer(
    rclcpp::Clock::SharedPtr clock, const tf2::Duration & period,
    TimerCallbackType callback) = 0;
  /// Stops the timer's calls. Throws InvalidTimerHandleException for an unknown handle.
  TF2_ROS_PUBLIC virtual void cancel(const TimerHandle & timer_handle) = 0;
  /// Starts the timer's period over (and its calls again after a cancel). Throws
  /// InvalidTimerHandleException for an unknown handle.
  TF2_ROS_PUBLIC virtual void reset(const TimerHandle & timer_handle) = 0;
  /// Cancels the timer and forgets its handle. Throws InvalidTimerHandleException for an
  /// unknown handle.
  TF2_ROS_PUBLIC virtual void remove(const TimerHandle & timer_handle) = 0;
};

}  // namespace tf2_ros

#endif  // TF2_ROS__CREATE_TIMER_INTERFACE_H_

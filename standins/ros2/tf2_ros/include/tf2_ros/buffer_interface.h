/*
 * Converts times and durations between ROS messages, rclcpp and tf2, and defines the abstract
 * lookup interface that tf2_ros::Buffer implements. The transform templates sit on top of the pure
 * virtual lookups: they read frame and stamp from the data, ask lookupTransform for the matching
 * transform and apply it with tf2::doTransform. An implementation therefore supplies just the
 * lookups and inherits the rest. The conversions go through whole nanoseconds, except timeToSec,
 * which returns a double.
 */
#ifndef TF2_ROS__BUFFER_INTERFACE_H_
#define TF2_ROS__BUFFER_INTERFACE_H_

#include <chrono>
#include <string>

#include "builtin_interfaces/msg/duration.hpp"
#include "builtin_interfaces/msg/time.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "tf2/convert.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"
#include "tf2_ros/visibility_control.h"

namespace tf2_ros
{

inline tf2::TimePoint fromMsg(const builtin_interfaces::msg::Time & time_msg)
{
  // The ll suffix widens the product to 64 bits. In 32 bits it would overflow from sec = 3 on, as
  // 3000000000 exceeds 2147483647.
  int64_t d = time_msg.sec * 1000000000ll + time_msg.nanosec;
  std::chrono::nanoseconds ns(d);
  return tf2::TimePoint(std::chrono::duration_cast<tf2::Duration>(ns));
}

inline builtin_interfaces::msg::Time toMsg(const tf2::TimePoint & t)
{
  std::chrono::nanoseconds ns =
    std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // The cast cuts off the fraction, and the remainder below restores it: 2.5 s is 2500000000 ns,
  // giving sec 2 and nanosec 500000000.
  std::chrono::seconds s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
  builtin_interfaces::msg::Time time_msg;
  time_msg.sec = static_cast<int32_t>(s.count());
  time_msg.nanosec = static_cast<uint32_t>(ns.count() % 1000000000ull);
  return time_msg;
}

inline tf2::Duration fromMsg(const builtin_interfaces::msg::Duration & duration_msg)
{
  // nanosec counts forward from sec even for negative durations: -0.5 s arrives as sec -1 and
  // nanosec 500000000, which adds up to -500000000 ns.
  int64_t d = duration_msg.sec * 1000000000ll + duration_msg.nanosec;
  std::chrono::nanoseconds ns(d);
  return tf2::Duration(std::chrono::duration_cast<tf2::Duration>(ns));
}

inline builtin_interfaces::msg::Duration toMsg(const tf2::Duration & t)
{
  std::chrono::nanoseconds ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t);
  std::chrono::seconds s = std::chrono::duration_cast<std::chrono::seconds>(t);
  builtin_interfaces::msg::Duration duration_msg;
  duration_msg.sec = static_cast<int32_t>(s.count());
  duration_msg.nanosec = static_cast<uint32_t>(ns.count() % 1000000000ull);
  return duration_msg;
}

inline double timeToSec(const builtin_interfaces::msg::Time & time_msg)
{
  auto ns = std::chrono::duration<double, std::nano>(time_msg.nanosec);
  auto s = std::chrono::duration<double>(time_msg.sec);
  // A double near 1.7e9 s has steps of about 0.24 microseconds, so present-day epoch times lose
  // their nanoseconds here. Use fromMsg where stamps must match exactly.
  return (s + std::chrono::duration_cast<std::chrono::duration<double>>(ns)).count();
}

inline tf2::TimePoint fromRclcpp(const rclcpp::Time & time)
{
  // Keeps just the count of nanoseconds. The clock type of the rclcpp::Time is dropped, so
  // toRclcpp cannot restore it.
  return tf2::TimePoint(std::chrono::nanoseconds(time.nanoseconds()));
}

/// The time point as an rclcpp::Time of the system clock type.
inline rclcpp::Time toRclcpp(const tf2::TimePoint & time)
{
  return rclcpp::Time(
    std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

inline tf2::Duration fromRclcpp(const rclcpp::Duration & duration)
{
  return tf2::Duration(std::chrono::nanoseconds(duration.nanoseconds()));
}

inline rclcpp::Duration toRclcpp(const tf2::Duration & duration)
{
  return rclcpp::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

/// Lookups with a time-out, and transforms of stamped data into another frame.
class BufferInterface
{
public:
  virtual ~BufferInterface() = default;

  virtual geometry_msgs::msg::TransformStamped lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, const tf2::Duration timeout) const = 0;

  // For frames compared at two different times: the source at source_time is related to
  // fixed_frame, and from there to the target at target_time. fixed_frame should be one that does
  // not move between the two times.
  virtual geometry_msgs::msg::TransformStamped lookupTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame, const tf2::Duration timeout) const = 0;

  // errstr is optional and may be null. Default arguments follow the static type of the call, so
  // overriders should repeat the same default, as Buffer does.
  virtual bool canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, const tf2::Duration timeout,
    std::string * errstr = nullptr) const = 0;

  virtual bool canTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame, const tf2::Duration timeout,
    std::string * errstr = nullptr) const = 0;

  /// out = in expressed in target_frame, at in's own stamp.
  template<class T>
  T & transform(
    const T & in, T & out, const std::string & target_frame,
    tf2::Duration timeout = tf2::durationFromSec(0.0)) const
  {
    // The lookup is evaluated before doTransform starts, so if it throws, out is still unchanged.
    tf2::doTransform(
      in, out,
      lookupTransform(target_frame, tf2::getFrameId(in), tf2::getTimestamp(in), timeout));
    return out;
  }

  template<class T>
  T transform(
    const T & in, const std::string & target_frame,
    tf2::Duration timeout = tf2::durationFromSec(0.0)) const
  {
    T out;
    // Picks the overload above rather than the two-type one below, because a single-type template
    // is the more specialised match. T must be default constructible.
    return transform(in, out, target_frame, timeout);
  }

  template<class A, class B>
  B & transform(
    const A & in, B & out, const std::string & target_frame,
    tf2::Duration timeout = tf2::durationFromSec(0.0)) const
  {
    // The transform happens in type A and the result is converted afterwards, so B needs no
    // doTransform of its own, just a tf2::convert from A.
    A copy = transform(in, target_frame, timeout);
    tf2::convert(copy, out);
    return out;
  }
};

}  // namespace tf2_ros

#endif  // TF2_ROS__BUFFER_INTERFACE_H_

#ifndef RCLCPP__DURATION_HPP_
#define RCLCPP__DURATION_HPP_

#include <chrono>
#include <cstdint>

#include "builtin_interfaces/msg/duration.hpp"
#include "rcl/time.h"
#include "rmw/types.h"

namespace rclcpp
{

class Duration
{
public:
  Duration(int32_t seconds, uint32_t nanoseconds);
  explicit Duration(std::chrono::nanoseconds nanoseconds);
  template<class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period> & duration)  // NOLINT(runtime/explicit)
  : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration)) {}
  Duration(const builtin_interfaces::msg::Duration & duration_msg);  // NOLINT(runtime/explicit)
  explicit Duration(const rcl_duration_t & duration);
  Duration(const Duration & rhs) = default;
  virtual ~Duration() = default;

  operator builtin_interfaces::msg::Duration() const;
  Duration & operator=(const Duration & rhs) = default;
  Duration & operator=(const builtin_interfaces::msg::Duration & duration_msg);

  bool operator==(const Duration & rhs) const {return rcl_duration_.nanoseconds == rhs.rcl_duration_.nanoseconds;}
  bool operator!=(const Duration & rhs) const {return !(*this == rhs);}
  bool operator<(const Duration & rhs) const {return rcl_duration_.nanoseconds < rhs.rcl_duration_.nanoseconds;}
  bool operator<=(const Duration & rhs) const {return rcl_duration_.nanoseconds <= rhs.rcl_duration_.nanoseconds;}
  bool operator>=(const Duration & rhs) const {return rcl_duration_.nanoseconds >= rhs.rcl_duration_.nanoseconds;}
  bool operator>(const Duration & rhs) const {return rcl_duration_.nanoseconds > rhs.rcl_duration_.nanoseconds;}

  Duration operator+(const Duration & rhs) const;
  Duration & operator+=(const Duration & rhs);
  Duration operator-(const Duration & rhs) const;
  Duration & operator-=(const Duration & rhs);
  Duration operator*(double scale) const;
  Duration & operator*=(double scale);

  static Duration max();

  rcl_duration_value_t nanoseconds() const {return rcl_duration_.nanoseconds;}
  double seconds() const;

  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(rcl_duration_value_t nanoseconds);
  static Duration from_rmw_time(rmw_time_t duration);

  template<class DurationT>
  DurationT to_chrono() const
  {
    return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(this->nanoseconds()));
  }

  rmw_time_t to_rmw_time() const;

private:
  rcl_duration_t rcl_duration_;
  Duration();
};

}  // namespace rclcpp

#endif  // RCLCPP__DURATION_HPP_

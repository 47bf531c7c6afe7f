// The one monotonic clock of the route follower: every wait, sleep, message age and throttle
// reads it, never ROS time. Tests hand the node a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace korvane_route_follower
{

class MonotonicClock
{
public:
  virtual ~MonotonicClock() = default;
  /// Nanoseconds since an arbitrary fixed start.
  virtual std::int64_t now_ns() = 0;
  /// Blocks the calling thread for `duration_ns` of this clock.
  virtual void sleep_for_ns(std::int64_t duration_ns) = 0;

  double now_seconds() {return static_cast<double>(now_ns()) * 1e-9;}
  void sleep_for_seconds(double seconds)
  {
    sleep_for_ns(static_cast<std::int64_t>(seconds * 1e9));
  }
};

/// The operating system's monotonic clock.
class SteadyClock : public MonotonicClock
{
public:
  std::int64_t now_ns() override
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep_for_ns(std::int64_t duration_ns) override
  {
    std::this_thread::sleep_for(std::chrono::nanoseconds(duration_ns));
  }
};

}  // namespace korvane_route_follower

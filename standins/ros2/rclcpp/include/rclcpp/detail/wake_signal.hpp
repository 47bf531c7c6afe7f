#ifndef RCLCPP__DETAIL__WAKE_SIGNAL_HPP_
#define RCLCPP__DETAIL__WAKE_SIGNAL_HPP_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rclcpp
{
namespace detail
{

/// One per context: everything that can make work ready (a delivered message, a new or reset
/// timer, a released callback group, a time jump, shutdown) bumps the generation, and waiting
/// executors wake up and look again. It plays the part of the wait set's guard conditions.
class WakeSignal
{
public:
  uint64_t generation() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
  }

  void notify()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
    }
    cv_.notify_all();
  }

  /// Waits until the generation differs from `seen` or the deadline passes. True when woken.
  bool wait_until(uint64_t seen, std::chrono::steady_clock::time_point deadline) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] {return generation_ != seen;});
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  uint64_t generation_{0};
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__WAKE_SIGNAL_HPP_

#include "rclcpp/timer.hpp"
#include "rclcpp/detail/standin_access.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace rclcpp
{

TimerBase::TimerBase(
  Clock::SharedPtr clock, std::chrono::nanoseconds period, rclcpp::Context::SharedPtr context)
: detail::Executable(detail::Executable::Kind::Timer),
  clock_(std::move(clock)),
  context_(std::move(context)),
  period_ns_(period.count())
{
  if (period_ns_ < 0) {
    throw std::invalid_argument{"timer period cannot be negative"};
  }
  if (!clock_) {
    throw std::invalid_argument{"clock cannot be null"};
  }
  if (context_) {
    detail::throw_if_context_invalid(
      *context_, 0, RCL_RET_NOT_INIT, "Couldn't initialize rcl timer handle");
  }
  next_call_ns_ = now_ns() + period_ns_;
}

TimerBase::~TimerBase() = default;

int64_t TimerBase::now_ns() {return clock_->now().nanoseconds();}

void TimerBase::cancel()
{
  std::lock_guard<std::mutex> lock(mutex_);
  canceled_ = true;
}

bool TimerBase::is_canceled()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_;
}

void TimerBase::reset()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    next_call_ns_ = now_ns() + period_ns_;
  }
  if (context_) {
    ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
  }
}

std::chrono::nanoseconds TimerBase::time_until_trigger()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(next_call_ns_ - now_ns());
}

bool TimerBase::is_ready()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return !canceled_ && now_ns() >= next_call_ns_;
}

bool TimerBase::is_work_ready()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return !canceled_ && now_ns() >= next_call_ns_;
}

std::function<void()> TimerBase::take_ready_work()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t now = now_ns();
    if (canceled_ || now < next_call_ns_) {
      return {};
    }
    // Move on by whole periods past now, keeping the phase; missed periods are skipped. The
    // next call is due from here on, even while this one still runs: in a reentrant group a
    // multi-threaded executor may start it on another thread.
    if (period_ns_ == 0) {
      next_call_ns_ = now;
    } else {
      int64_t behind = now - next_call_ns_;
      next_call_ns_ += period_ns_ * (behind / period_ns_ + 1);
    }
  }
  return [this]() {execute_callback();};
}

std::optional<std::chrono::steady_clock::time_point> TimerBase::next_ready_time()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    return {};
  }
  if (clock_->get_clock_type() == RCL_ROS_TIME && clock_->ros_time_is_active()) {
    // Simulated time: a /clock update wakes the executor instead.
    return {};
  }
  int64_t remaining = next_call_ns_ - now_ns();
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::max<int64_t>(remaining, 0));
}

}  // namespace rclcpp

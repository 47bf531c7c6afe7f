#include "rclcpp/timer.hpp"
#include "rclcpp/detail/standin_access.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace rclcpp
{

struct TimerBase::Schedule
{
  // Moves the call times when the clock's time jumps. `before` runs before the time (or its
  // base) changes and `after` once it has; both read the clock themselves.
  void before_jump(Clock & clock)
  {
    const int64_t now = clock.now().nanoseconds();
    std::lock_guard<std::mutex> lock(mutex);
    // A ROS time of 0 has not been set yet: there is no time left to carry.
    carried_ns.reset();
    if (now != 0) {
      carried_ns = next_call_ns - now;
    }
  }

  void after_jump(Clock & clock, const rcl_time_jump_t & jump)
  {
    const int64_t now = clock.now().nanoseconds();
    std::lock_guard<std::mutex> lock(mutex);
    const std::optional<int64_t> carried = carried_ns;
    carried_ns.reset();
    if (jump.clock_change == RCL_ROS_TIME_ACTIVATED ||
      jump.clock_change == RCL_ROS_TIME_DEACTIVATED)
    {
      // The new time base: the time left to the next call carries over, unless either reading
      // is an unset ROS time of 0 (then a later /clock, being before the last call, restarts
      // the timer below).
      if (carried && now != 0) {
        next_call_ns = now + *carried;
        last_call_ns = next_call_ns - period_ns;
      }
    } else if (now < last_call_ns) {
      // Back past the last call: the old next call may be far ahead of the new time.
      next_call_ns = now + period_ns;
      last_call_ns = now;
    }
  }

  std::mutex mutex;
  int64_t period_ns;
  int64_t next_call_ns = 0;
  int64_t last_call_ns = 0;
  std::optional<int64_t> carried_ns;  // from before_jump to after_jump
  bool canceled = false;
};

TimerBase::TimerBase(
  Clock::SharedPtr clock, std::chrono::nanoseconds period, rclcpp::Context::SharedPtr context)
: detail::Executable(detail::Executable::Kind::Timer),
  clock_(std::move(clock)),
  context_(std::move(context)),
  schedule_(std::make_shared<Schedule>())
{
  schedule_->period_ns = period.count();
  if (schedule_->period_ns < 0) {
    throw std::invalid_argument{"timer period cannot be negative"};
  }
  if (!clock_) {
    throw std::invalid_argument{"clock cannot be null"};
  }
  if (context_) {
    detail::throw_if_context_invalid(
      *context_, 0, RCL_RET_NOT_INIT, "Couldn't initialize rcl timer handle");
  }
  schedule_->last_call_ns = clock_->now().nanoseconds();
  schedule_->next_call_ns = schedule_->last_call_ns + schedule_->period_ns;
  if (clock_->get_clock_type() == RCL_ROS_TIME) {
    // Every step of the time and every switch of ROS time on or off is reported.
    rcl_jump_threshold_t threshold;
    threshold.on_clock_change = true;
    threshold.min_forward.nanoseconds = 1;
    threshold.min_backward.nanoseconds = -1;
    std::weak_ptr<Schedule> weak_schedule = schedule_;
    std::weak_ptr<Clock> weak_clock = clock_;
    jump_handler_ = clock_->create_jump_callback(
      [weak_schedule, weak_clock]() {
        auto schedule = weak_schedule.lock();
        auto clock = weak_clock.lock();
        if (schedule && clock) {
          schedule->before_jump(*clock);
        }
      },
      [weak_schedule, weak_clock](const rcl_time_jump_t & jump) {
        auto schedule = weak_schedule.lock();
        auto clock = weak_clock.lock();
        if (schedule && clock) {
          schedule->after_jump(*clock, jump);
        }
      },
      threshold);
  }
}

TimerBase::~TimerBase() = default;

void TimerBase::cancel()
{
  std::lock_guard<std::mutex> lock(schedule_->mutex);
  schedule_->canceled = true;
}

bool TimerBase::is_canceled()
{
  std::lock_guard<std::mutex> lock(schedule_->mutex);
  return schedule_->canceled;
}

void TimerBase::reset()
{
  {
    const int64_t now = clock_->now().nanoseconds();
    std::lock_guard<std::mutex> lock(schedule_->mutex);
    schedule_->canceled = false;
    schedule_->last_call_ns = now;
    schedule_->next_call_ns = now + schedule_->period_ns;
  }
  if (context_) {
    ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
  }
}

std::chrono::nanoseconds TimerBase::time_until_trigger()
{
  const int64_t now = clock_->now().nanoseconds();
  std::lock_guard<std::mutex> lock(schedule_->mutex);
  if (schedule_->canceled) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(schedule_->next_call_ns - now);
}

bool TimerBase::is_ready()
{
  return is_work_ready();
}

bool TimerBase::is_work_ready()
{
  const int64_t now = clock_->now().nanoseconds();
  std::lock_guard<std::mutex> lock(schedule_->mutex);
  return !schedule_->canceled && now >= schedule_->next_call_ns;
}

std::function<void()> TimerBase::take_ready_work()
{
  {
    const int64_t now = clock_->now().nanoseconds();
    std::lock_guard<std::mutex> lock(schedule_->mutex);
    Schedule & s = *schedule_;
    if (s.canceled || now < s.next_call_ns) {
      return {};
    }
    // Move on by whole periods past now, keeping the phase; missed periods are skipped. The
    // next call is due from here on, even while this one still runs: in a reentrant group a
    // multi-threaded executor may start it on another thread.
    s.last_call_ns = now;
    if (s.period_ns == 0) {
      s.next_call_ns = now;
    } else {
      const int64_t behind = now - s.next_call_ns;
      s.next_call_ns += s.period_ns * (behind / s.period_ns + 1);
    }
  }
  return [this]() {execute_callback();};
}

std::optional<std::chrono::steady_clock::time_point> TimerBase::next_ready_time()
{
  const bool simulated =
    clock_->get_clock_type() == RCL_ROS_TIME && clock_->ros_time_is_active();
  const int64_t now = clock_->now().nanoseconds();
  std::lock_guard<std::mutex> lock(schedule_->mutex);
  if (schedule_->canceled || simulated) {
    // Simulated time: a /clock update wakes the executor instead.
    return {};
  }
  const int64_t remaining = schedule_->next_call_ns - now;
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::max<int64_t>(remaining, 0));
}

}  // namespace rclcpp

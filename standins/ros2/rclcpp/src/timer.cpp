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
  // Moves the call times when the clock's time jumps. A switch of ROS time on or off takes a
  // credit before the switch and spends it once the new time base reads; a step of the time
  // is seen once it has happened. Each reads the clock itself.
  void before_clock_change(Clock & clock)
  {
    const int64_t now = clock.now().nanoseconds();
    std::lock_guard<std::mutex> lock(mutex);
    // A ROS time of 0 has not been set yet: no credit is taken (one taken earlier stays).
    if (now != 0) {
      credit_ns = next_call_ns - now;
    }
  }

  void after_clock_change(Clock & clock)
  {
    const int64_t now = clock.now().nanoseconds();
    std::lock_guard<std::mutex> lock(mutex);
    // The new time base, as rcl sets it: the credit is the time that was left to the next
    // call, and the next call becomes now - credit + period. So what carries over is the part
    // of the period that had elapsed, not the time left. Nothing moves while the new reading
    // is an unset ROS time of 0; the credit then waits for a later switch.
    if (now == 0) {
      return;
    }
    const int64_t credit = credit_ns;
    credit_ns = 0;
    if (credit != 0) {
      next_call_ns = now - credit + period_ns;
      last_call_ns = now - credit;
    }
  }

  void after_step(Clock & clock)
  {
    const int64_t now = clock.now().nanoseconds();
    std::lock_guard<std::mutex> lock(mutex);
    if (now < last_call_ns) {
      // Back past the last call: the old next call may be far ahead of the new time.
      next_call_ns = now + period_ns;
      last_call_ns = now;
    }
  }

  std::mutex mutex;
  int64_t period_ns;
  int64_t next_call_ns = 0;
  int64_t last_call_ns = 0;
  int64_t credit_ns = 0;  // taken at a switch of ROS time on or off, spent once it is done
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
    // Every switch of ROS time on or off, and every step of the time, is reported.
    std::weak_ptr<Schedule> weak_schedule = schedule_;
    std::weak_ptr<Clock> weak_clock = clock_;
    auto with = [weak_schedule, weak_clock](void (Schedule::* handle)(Clock &)) {
        return [weak_schedule, weak_clock, handle](auto &&...) {
                 auto schedule = weak_schedule.lock();
                 auto clock = weak_clock.lock();
                 if (schedule && clock) {
                   ((*schedule).*handle)(*clock);
                 }
               };
      };
    rcl_jump_threshold_t switches{};
    switches.on_clock_change = true;
    clock_change_handler_ = clock_->create_jump_callback(
      with(&Schedule::before_clock_change),
      with(&Schedule::after_clock_change), switches);
    rcl_jump_threshold_t steps{};
    steps.on_clock_change = false;
    steps.min_forward.nanoseconds = 1;
    steps.min_backward.nanoseconds = -1;
    step_handler_ = clock_->create_jump_callback(nullptr, with(&Schedule::after_step), steps);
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
    // One period on from the call that was due, keeping the phase. After missed periods the
    // next call is the first multiple of the period at or after now: when now lands on one,
    // the timer is due again at once. The next call is due from here on, even while this one
    // still runs: in a reentrant group a multi-threaded executor may start it on another
    // thread.
    s.last_call_ns = now;
    s.next_call_ns += s.period_ns;
    if (s.next_call_ns < now) {
      if (s.period_ns == 0) {
        s.next_call_ns = now;
      } else {
        const int64_t behind = now - s.next_call_ns;
        s.next_call_ns += s.period_ns * (1 + (behind - 1) / s.period_ns);
      }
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

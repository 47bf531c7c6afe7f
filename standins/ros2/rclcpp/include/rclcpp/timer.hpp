#ifndef RCLCPP__TIMER_HPP_
#define RCLCPP__TIMER_HPP_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

/// A timer fires when its clock reaches the next call time; a call moves that time on by
/// whole periods, keeping the phase and skipping missed periods. A period of 0 is always ready.
/// In a reentrant group, calls of one timer may overlap on a multi-threaded executor.
/// On a ROS time clock the timer follows time jumps: when the time goes back past the last
/// call, the next call is one period after the new time; when ROS time is switched on or off,
/// the time left to the next call carries over into the new time base.
class TimerBase : public detail::Executable, public std::enable_shared_from_this<TimerBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(TimerBase)

  TimerBase(
    Clock::SharedPtr clock,
    std::chrono::nanoseconds period,
    rclcpp::Context::SharedPtr context);
  ~TimerBase() override;

  void cancel();
  bool is_canceled();
  void reset();

  virtual void execute_callback() = 0;

  Clock::SharedPtr get_clock() {return clock_;}

  std::chrono::nanoseconds time_until_trigger();
  virtual bool is_steady() = 0;
  bool is_ready();

  // detail::Executable
  bool is_work_ready() override;
  std::function<void()> take_ready_work() override;
  std::optional<std::chrono::steady_clock::time_point> next_ready_time() override;

protected:
  Clock::SharedPtr clock_;

private:
  // The call times, shared with the clock's jump callback, which may run on the time source's
  // thread while the timer is being destroyed.
  struct Schedule;

  rclcpp::Context::SharedPtr context_;
  std::shared_ptr<Schedule> schedule_;
  JumpHandler::SharedPtr clock_change_handler_;
  JumpHandler::SharedPtr step_handler_;
};

using VoidCallbackType = std::function<void ()>;
using TimerCallbackType = std::function<void (TimerBase &)>;

template<typename FunctorT>
class GenericTimer : public TimerBase
{
  static_assert(
    std::is_invocable_v<FunctorT &> || std::is_invocable_v<FunctorT &, TimerBase &>,
    "timer callback must take no argument or a TimerBase &");

public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericTimer)

  explicit GenericTimer(
    Clock::SharedPtr clock, std::chrono::nanoseconds period, FunctorT && callback,
    rclcpp::Context::SharedPtr context)
  : TimerBase(clock, period, context), callback_(std::forward<FunctorT>(callback))
  {}

  ~GenericTimer() override = default;

  void execute_callback() override
  {
    if constexpr (std::is_invocable_v<FunctorT &, TimerBase &>) {
      callback_(*this);
    } else {
      callback_();
    }
  }

  bool is_steady() override {return clock_->get_clock_type() == RCL_STEADY_TIME;}

protected:
  RCLCPP_DISABLE_COPY(GenericTimer)
  FunctorT callback_;
};

template<typename FunctorT>
class WallTimer : public GenericTimer<FunctorT>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(WallTimer)

  WallTimer(
    std::chrono::nanoseconds period,
    FunctorT && callback,
    rclcpp::Context::SharedPtr context)
  : GenericTimer<FunctorT>(
      std::make_shared<Clock>(RCL_STEADY_TIME), period, std::move(callback), context)
  {}

protected:
  RCLCPP_DISABLE_COPY(WallTimer)
};

}  // namespace rclcpp

#endif  // RCLCPP__TIMER_HPP_

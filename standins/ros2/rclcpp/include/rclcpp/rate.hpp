/*
 * Paces a loop against a chosen clock. GenericRate remembers when the current period began; each
 * sleep() works out the end of that period, moves the start on and waits for what remains. The
 * first period begins at construction, and reset() begins a new one.
 */
#ifndef RCLCPP__RATE_HPP_
#define RCLCPP__RATE_HPP_

#include <chrono>
#include <memory>
#include <thread>

#include "rclcpp/macros.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

class RateBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(RateBase)
  virtual ~RateBase() = default;
  virtual bool sleep() = 0;
  virtual bool is_steady() const = 0;
  virtual void reset() = 0;
};

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

/// Keeps a loop at a fixed rate: sleep() waits out the rest of the period and returns false
/// when the loop overran it (the next period then starts now).
template<class Clock = std::chrono::high_resolution_clock>
class GenericRate : public RateBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericRate)

  explicit GenericRate(double rate)
  : GenericRate<Clock>(duration_cast<nanoseconds>(duration<double>(1.0 / rate))) {}
  explicit GenericRate(std::chrono::nanoseconds period)
  : period_(period), last_interval_(Clock::now()) {}

  bool sleep() override
  {
    auto now = Clock::now();
    auto next_interval = last_interval_ + period_;
    // The clock can be set back, as system_clock may be; waiting for the old target could then
    // take far too long, so one period from now is used.
    if (now < last_interval_) {
      next_interval = now + period_;
    }
    auto time_to_sleep = next_interval - now;
    // Advancing by the period, not to the current time, keeps small delays from adding up.
    last_interval_ += period_;
    if (time_to_sleep <= std::chrono::seconds(0)) {
      // With a 100 ms period begun at 0, a call at 130 returns false and the next target is 200,
      // so the loop catches up. A call at 250 is past 200, so the schedule restarts at 250.
      if (now > next_interval + period_) {
        last_interval_ = now;
      }
      return false;
    }
    rclcpp::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(time_to_sleep));
    return true;
  }

  bool is_steady() const override {return Clock::is_steady;}

  void reset() override {last_interval_ = Clock::now();}

  std::chrono::nanoseconds period() const {return period_;}

private:
  RCLCPP_DISABLE_COPY(GenericRate)

  std::chrono::nanoseconds period_;
  using ClockDurationNano = std::chrono::duration<typename Clock::rep, std::nano>;
  std::chrono::time_point<Clock, ClockDurationNano> last_interval_;
};

using Rate = GenericRate<std::chrono::system_clock>;
using WallRate = GenericRate<std::chrono::steady_clock>;

}  // namespace rclcpp

#endif  // RCLCPP__RATE_HPP_

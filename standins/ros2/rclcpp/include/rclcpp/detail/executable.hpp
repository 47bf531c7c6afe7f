#ifndef RCLCPP__DETAIL__EXECUTABLE_HPP_
#define RCLCPP__DETAIL__EXECUTABLE_HPP_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace rclcpp
{
namespace detail
{

/// The executor's view of a timer, subscription, service, client or waitable.
class Executable
{
public:
  enum class Kind { Timer = 0, Subscription = 1, Service = 2, Client = 3, Waitable = 4 };

  explicit Executable(Kind kind)
  : kind_(kind) {}
  virtual ~Executable() = default;

  Kind executable_kind() const {return kind_;}

  /// True when take_ready_work() would return work now.
  virtual bool is_work_ready() = 0;

  /// Takes one unit of ready work (one message, one timer call, one request) and returns the
  /// closure that runs its callback, or an empty function when there is none any more.
  virtual std::function<void()> take_ready_work() = 0;

  /// The steady-clock time at which this becomes ready without any other event, if any.
  virtual std::optional<std::chrono::steady_clock::time_point> next_ready_time() {return {};}

private:
  Kind kind_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__EXECUTABLE_HPP_

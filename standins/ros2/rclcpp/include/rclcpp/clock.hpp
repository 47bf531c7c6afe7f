/*
 * Declares a clock that keeps its state behind a shared implementation pointer, and a handler that
 * bundles a pair of time-jump callbacks with the threshold they go with. Callers read the time or
 * sleep through the public methods, with each sleep tied to a context. Control of the ROS time
 * override is private and goes through one befriended struct, so ordinary users of a clock cannot
 * move its time.
 */
#ifndef RCLCPP__CLOCK_HPP_
#define RCLCPP__CLOCK_HPP_

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rcl/time.h"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp
{

namespace detail
{
struct StandinAccess;
}  // namespace detail

class JumpHandler
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(JumpHandler)

  using pre_callback_t = std::function<void ()>;
  using post_callback_t = std::function<void (const rcl_time_jump_t &)>;

  // Both callbacks are taken by value and moved into the members; the threshold is copied, so the
  // caller's struct may go away afterwards.
  JumpHandler(
    pre_callback_t pre_callback,
    post_callback_t post_callback,
    const rcl_jump_threshold_t & threshold)
  : pre_callback(std::move(pre_callback)), post_callback(std::move(post_callback)),
    notice_threshold(threshold) {}

  pre_callback_t pre_callback;
  post_callback_t post_callback;
  rcl_jump_threshold_t notice_threshold;
};

class Clock
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Clock)

  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  ~Clock();

  Time now();

  bool sleep_until(
    Time until,
    Context::SharedPtr context = contexts::get_global_default_context());

  bool sleep_for(
    Duration rel_time,
    Context::SharedPtr context = contexts::get_global_default_context());

  bool ros_time_is_active();

  rcl_clock_type_t get_clock_type() const noexcept;

  std::mutex & get_clock_mutex() noexcept;

  JumpHandler::SharedPtr create_jump_callback(
    JumpHandler::pre_callback_t pre_callback,
    JumpHandler::post_callback_t post_callback,
    const rcl_jump_threshold_t & threshold);

private:
  // Stand-in internals of the node's time source, reached only through detail::StandinAccess:
  // the ROS time override, and the contexts to notify whenever this clock's ROS time moves
  // (so waiting executors and sleepers re-check).
  friend struct detail::StandinAccess;
  void set_ros_time_override_active(bool active);
  void set_ros_time_override(rcl_time_point_value_t nanoseconds);
  // Taking a weak pointer lets a context be registered without handing over a share in its
  // ownership.
  void add_wake_context(const std::weak_ptr<Context> & context);

  struct Impl;
  // Copying a Clock copies only this pointer, so the copies share one state.
  std::shared_ptr<Impl> impl_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLOCK_HPP_

#ifndef RCLCPP__DETAIL__STANDIN_ACCESS_HPP_
#define RCLCPP__DETAIL__STANDIN_ACCESS_HPP_

#include <cstdint>
#include <memory>
#include <string>

#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rcl/types.h"

namespace rclcpp
{
namespace detail
{

/// The stand-in's own way into the internals of Context and Clock that Humble's API does not
/// have: the in-process graph, the wake signal, the parsed global arguments, the init
/// generation and the ROS time override. Only the stand-in libraries use it; product code and
/// product tests never do (they would not build on the robot).
struct StandinAccess
{
  static Graph & graph(Context & context) {return context.graph();}
  static WakeSignal & wake_signal(Context & context) {return context.wake_signal();}
  static std::shared_ptr<const RosArguments> global_arguments(const Context & context)
  {
    return context.global_arguments();
  }
  static uint64_t init_generation(const Context & context) {return context.init_generation();}

  static void set_ros_time_override_active(Clock & clock, bool active)
  {
    clock.set_ros_time_override_active(active);
  }
  static void set_ros_time_override(Clock & clock, rcl_time_point_value_t nanoseconds)
  {
    clock.set_ros_time_override(nanoseconds);
  }
  static void add_wake_context(Clock & clock, const std::weak_ptr<Context> & context)
  {
    clock.add_wake_context(context);
  }
};

/// Throws RCLError with `ret` and "<prefix>: rcl node's context is invalid", as rcl answers for
/// an entity made or asked about once its node's context has shut down (or was initialised
/// again since the node was made: `generation` is the node's, 0 skips that check).
void throw_if_context_invalid(
  Context & context, uint64_t generation, rcl_ret_t ret, const std::string & prefix);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__STANDIN_ACCESS_HPP_

#include "padlink/gamepad_controller.hpp"

#include "padlink/testing/standin.hpp"

namespace korvane_control
{

// Idle: the real node's topics, parameters and controller handling are not stood in for.
GamepadController::GamepadController(const rclcpp::NodeOptions & options)
: rclcpp::Node("gamepad_controller", options)
{
  RCLCPP_INFO(get_logger(), "%s", padlink::testing::kNodeUpText);
}

}  // namespace korvane_control

// The gamepad node of the maker's gamepad component library.
#pragma once

#include "rclcpp/rclcpp.hpp"

namespace korvane_control
{

class GamepadController : public rclcpp::Node
{
public:
  explicit GamepadController(const rclcpp::NodeOptions & options);
};

}  // namespace korvane_control

// The logger every line of the vision node goes through.
#pragma once

#include "rclcpp/logger.hpp"

namespace korvane_control
{

/// The logger named "frame_inspector_node", the node's own logger name.
inline rclcpp::Logger visionLogger() {return rclcpp::get_logger("frame_inspector_node");}

}  // namespace korvane_control

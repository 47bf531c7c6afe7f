// The ROS side of the lidar classes' logging: their lines go to a node's logger and their
// clock is the node's.
#pragma once

#include <memory>
#include <string>

#include "korvane_lidar/log_sink.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_lidar
{

inline LogSink node_log_sink(const rclcpp::Node & node)
{
  return [logger = node.get_logger()](LogLevel level, const std::string & text) {
           if (level == LogLevel::Info) {
             RCLCPP_INFO(logger, "%s", text.c_str());
           } else {
             RCLCPP_WARN(logger, "%s", text.c_str());
           }
         };
}

inline ClockNs node_clock_ns(rclcpp::Node & node)
{
  return [clock = node.get_clock()] {return clock->now().nanoseconds();};
}

}  // namespace korvane_lidar

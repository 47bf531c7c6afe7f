// Simulated time for the nodes of a test that run with use_sim_time: the times it sends on
// /clock.
#pragma once

#include <cmath>
#include <cstdint>

#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"

namespace korvane_control::testing
{

class SimClock
{
public:
  explicit SimClock(rclcpp::Node & node)
  : publisher_(node.create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS()))
  {}

  // Sends `seconds` and returns it in nanoseconds: the time the nodes read once it arrived.
  std::int64_t send(double seconds)
  {
    rosgraph_msgs::msg::Clock clock;
    clock.clock = rclcpp::Time(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    publisher_->publish(clock);
    return rclcpp::Time(clock.clock).nanoseconds();
  }

private:
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr publisher_;
};

}  // namespace korvane_control::testing

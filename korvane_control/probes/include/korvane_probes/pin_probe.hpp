// Toggles a digital output every 2 s and logs every level the digital I/O node reports.
#pragma once

#include "korvane_probes/probe_timing.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/bool.hpp"

class PinProbe : public rclcpp::Node
{
public:
  explicit PinProbe(
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions(), ProbeTiming timing = {});

private:
  void toggle_output();

  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr cmd_pub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr state_sub_;
  rclcpp::TimerBase::SharedPtr toggle_timer_;
  bool pin_high_ = false;
};

// Asks the light tower every 3 s for the next of eight light and buzzer states, without end,
// and logs the states it reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_control/srv/set_data.hpp"
#include "korvane_probes/probe_timing.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"

class BeaconProbe : public rclcpp::Node
{
public:
  explicit BeaconProbe(
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions(), ProbeTiming timing = {});

private:
  void next_state();

  std::chrono::milliseconds service_wait_;
  std::vector<std::string> states_;
  uint64_t state_index_ = 0;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr state_sub_;
  rclcpp::Client<korvane_control::srv::SetData>::SharedPtr tower_client_;
  rclcpp::TimerBase::SharedPtr cycle_timer_;
};

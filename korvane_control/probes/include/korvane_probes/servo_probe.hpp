// Steps the servo through 90, -90 and 0 degrees, 3 s apart, by topic, service and topic, then
// stops commanding; logs every state the servo reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "korvane_control/srv/set_data.hpp"
#include "korvane_probes/probe_timing.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/float64.hpp"

class ServoProbe : public rclcpp::Node
{
public:
  explicit ServoProbe(
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions(), ProbeTiming timing = {});

private:
  void next_position();
  void set_angle(double angle);
  void set_angle_via_service(double angle);

  std::chrono::milliseconds service_wait_;
  rclcpp::Publisher<std_msgs::msg::Float64>::SharedPtr cmd_pub_;
  rclcpp::Subscription<std_msgs::msg::Float64>::SharedPtr state_sub_;
  rclcpp::Client<korvane_control::srv::SetData>::SharedPtr servo_client_;
  rclcpp::TimerBase::SharedPtr step_timer_;
  int32_t step_index_ = 0;
  const std::vector<double> angles_{90.0, -90.0, 0.0};
};

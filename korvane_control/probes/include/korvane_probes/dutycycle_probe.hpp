// Logs every duty-cycle encoder reading and asks the encoder node every 5 s for its absolute
// position.
#pragma once

#include <chrono>

#include "korvane_control/msg/duty_cycle_encoder_msg.hpp"
#include "korvane_control/srv/set_data.hpp"
#include "korvane_probes/probe_timing.hpp"
#include "rclcpp/rclcpp.hpp"

class DutycycleProbe : public rclcpp::Node
{
public:
  explicit DutycycleProbe(
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions(), ProbeTiming timing = {});

private:
  void on_data(const korvane_control::msg::DutyCycleEncoderMsg & msg);
  void poll_service();

  std::chrono::milliseconds service_wait_;
  rclcpp::Subscription<korvane_control::msg::DutyCycleEncoderMsg>::SharedPtr encoder_sub_;
  rclcpp::Client<korvane_control::srv::SetData>::SharedPtr encoder_client_;
  rclcpp::TimerBase::SharedPtr poll_timer_;
};

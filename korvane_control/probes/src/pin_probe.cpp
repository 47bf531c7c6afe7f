/*
 * Flips a remembered level on each timer tick, publishes it as the command and logs it. Reported
 * levels are logged on their own and never written back, so the toggling follows the last command
 * and not the pin.
 */
#include "korvane_probes/pin_probe.hpp"

#include <chrono>
#include <string>

namespace
{
const std::string sensor_name = "dio";

const char * level_text(bool high)
{
  return high ? "HIGH" : "LOW";
}
}  // namespace

PinProbe::PinProbe(const rclcpp::NodeOptions & options, ProbeTiming timing)
: rclcpp::Node("pin_probe", options)
{
  cmd_pub_ = create_publisher<std_msgs::msg::Bool>("/" + sensor_name + "/cmd", 10);
  state_sub_ = create_subscription<std_msgs::msg::Bool>("/" + sensor_name + "/state", 10,
      [this](const std_msgs::msg::Bool & msg) {
        RCLCPP_INFO(get_logger(), "pin state: %s", level_text(msg.data));
      });
  toggle_timer_ = create_wall_timer(
    timing.period.value_or(std::chrono::seconds(2)), [this]() {toggle_output();});
  RCLCPP_INFO(get_logger(), "DIO example ready (sensor: %s)", sensor_name.c_str());
}

void PinProbe::toggle_output()
{
  // Flipped before sending: the member starts false, so the first command is HIGH.
  pin_high_ = !pin_high_;
  std_msgs::msg::Bool msg;
  msg.data = pin_high_;
  cmd_pub_->publish(msg);
  RCLCPP_INFO(get_logger(), "set pin %s via topic", level_text(pin_high_));
}

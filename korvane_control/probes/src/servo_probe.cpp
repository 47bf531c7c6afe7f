/*
 * Plays a fixed list of angles, one per timer tick, switching between the command topic and the
 * service, and cancels its own timer when the list is used up. The servo's reported states are
 * only logged; a step does not wait for the servo to arrive.
 */
#include "korvane_probes/servo_probe.hpp"

#include <string>

namespace
{
const std::string sensor_name = "servo";
}  // namespace

using korvane_control::srv::SetData;

ServoProbe::ServoProbe(const rclcpp::NodeOptions & options, ProbeTiming timing)
: rclcpp::Node("servo_probe", options),
  service_wait_(timing.service_wait.value_or(std::chrono::seconds(2)))
{
  cmd_pub_ = create_publisher<std_msgs::msg::Float64>("/" + sensor_name + "/cmd", 10);
  state_sub_ = create_subscription<std_msgs::msg::Float64>("/" + sensor_name + "/state", 10,
      [this](const std_msgs::msg::Float64 & msg) {
        RCLCPP_INFO(get_logger(), "servo state: %.1f", msg.data);
      });
  servo_client_ = create_client<SetData>(
    "/" + sensor_name + "/set_servo", rmw_qos_profile_services_default);
  step_timer_ = create_wall_timer(
    timing.period.value_or(std::chrono::seconds(3)), [this]() {next_position();});
  RCLCPP_INFO(get_logger(), "servo example ready (sensor: %s)", sensor_name.c_str());
}

void ServoProbe::next_position()
{
  if (step_index_ < static_cast<int32_t>(angles_.size())) {
    // The step is used up before it is sent, so an angle whose service is missing is skipped, not
    // retried.
    const int32_t index = step_index_++;
    // Odd steps go by service: index 0 (90) is published, 1 (-90) is requested, 2 (0) is
    // published.
    if (index % 2 == 1) {
      set_angle_via_service(angles_[static_cast<std::size_t>(index)]);
    } else {
      set_angle(angles_[static_cast<std::size_t>(index)]);
    }
    return;
  }
  // Reached on the fourth tick, one period after the last angle.
  step_timer_->cancel();
  RCLCPP_INFO(get_logger(), "sequence complete");
}

void ServoProbe::set_angle(double angle)
{
  std_msgs::msg::Float64 msg;
  msg.data = angle;
  cmd_pub_->publish(msg);
  RCLCPP_INFO(get_logger(), "commanding %.1f degrees", angle);
}

void ServoProbe::set_angle_via_service(double angle)
{
  // Blocks the timer callback for up to service_wait_; the default of 2 s stays below the default
  // 3 s between steps.
  if (!servo_client_->wait_for_service(service_wait_)) {
    RCLCPP_ERROR(get_logger(), "set_servo service not available");
    return;
  }
  auto request = std::make_shared<SetData::Request>();
  request->value = static_cast<float>(angle);
  servo_client_->async_send_request(request,
    [this, angle](rclcpp::Client<SetData>::SharedFuture future) {
      RCLCPP_INFO(get_logger(), "set_servo(%.1f): %s", angle, future.get()->message.c_str());
    });
}

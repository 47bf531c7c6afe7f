/*
 * Shows the encoder's two interfaces side by side: readings are logged as the topic delivers them,
 * while a wall timer asks the service for the absolute position. The two paths share no state, so
 * a missing service does not change how readings are handled.
 */
#include "korvane_probes/dutycycle_probe.hpp"

#include <string>

namespace
{
// Names only the service; the readings come on a name relative to the probe's namespace.
const std::string sensor_name = "duty_cycle";
}  // namespace

using korvane_control::srv::SetData;

DutycycleProbe::DutycycleProbe(const rclcpp::NodeOptions & options, ProbeTiming timing)
: rclcpp::Node("dutycycle_probe", options),
  service_wait_(timing.service_wait.value_or(std::chrono::seconds(1)))
{
  encoder_sub_ = create_subscription<korvane_control::msg::DutyCycleEncoderMsg>(
    "duty_cycle_encoder", 10,
    [this](const korvane_control::msg::DutyCycleEncoderMsg & msg) {on_data(msg);});
  encoder_client_ = create_client<SetData>(
    "/" + sensor_name + "/duty_cycle_encoder_cmd", rmw_qos_profile_services_default);
  poll_timer_ = create_wall_timer(
    timing.period.value_or(std::chrono::seconds(5)), [this]() {poll_service();});
  RCLCPP_INFO(get_logger(), "listening on duty_cycle_encoder topic");
}

void DutycycleProbe::on_data(const korvane_control::msg::DutyCycleEncoderMsg & msg)
{
  RCLCPP_INFO(get_logger(), "angle: %.2f deg  rollovers: %d  total: %.2f deg", msg.angle,
    msg.rollovers, msg.total);
}

void DutycycleProbe::poll_service()
{
  // Holds up this callback for at most service_wait_, 1 s by default. On a miss the poll is
  // dropped and the next tick tries afresh.
  if (!encoder_client_->wait_for_service(service_wait_)) {
    RCLCPP_WARN(get_logger(), "duty_cycle_encoder_cmd service not available");
    return;
  }
  auto request = std::make_shared<SetData::Request>();
  request->operation = "get_absolute_position";
  // Returns without waiting for the reply. The callback runs once the response is in, so
  // future.get() does not block there.
  encoder_client_->async_send_request(request,
    [this](rclcpp::Client<SetData>::SharedFuture future) {
      RCLCPP_INFO(get_logger(), "service get_absolute_position: %s",
        future.get()->message.c_str());
    });
}

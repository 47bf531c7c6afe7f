/*
 * Drives the light tower from a wall timer: each tick sends one entry of a fixed list to the
 * tower's service and returns, and the reply is logged in a callback later. The states the tower
 * publishes are logged separately and do not influence the cycle.
 */
#include "korvane_probes/beacon_probe.hpp"

using korvane_control::srv::SetData;

BeaconProbe::BeaconProbe(const rclcpp::NodeOptions & options, ProbeTiming timing)
: rclcpp::Node("beacon_probe", options),
  service_wait_(timing.service_wait.value_or(std::chrono::seconds(1)))
{
  states_ = {"red", "green", "yellow", "buzzer", "red:blink", "green:blink_hw", "yellow:2.5",
    "off"};
  state_sub_ = create_subscription<std_msgs::msg::String>("/light_tower/state", 10,
      [this](const std_msgs::msg::String & msg) {
        RCLCPP_INFO(get_logger(), "state: %s", msg.data.c_str());
      });
  tower_client_ = create_client<SetData>("/light_tower/set", rmw_qos_profile_services_default);
  cycle_timer_ = create_wall_timer(
    timing.period.value_or(std::chrono::seconds(3)), [this]() {next_state();});
  RCLCPP_INFO(get_logger(), "Light tower example ready \u2014 cycling every 3 s");
}

void BeaconProbe::next_state()
{
  if (!tower_client_->wait_for_service(service_wait_)) {
    // The same state is asked for at the next tick.
    RCLCPP_WARN(get_logger(), "/light_tower/set not available");
    return;
  }
  // Advanced only once the service is there, and then whatever the reply says, so a refused state
  // is not repeated. After "off" (7) comes 8 % 8 = 0, "red" again.
  const uint64_t i = state_index_++;
  auto request = std::make_shared<SetData::Request>();
  request->operation = states_[i % states_.size()];
  tower_client_->async_send_request(request,
    [this, text = request->operation](rclcpp::Client<SetData>::SharedFuture future) {
      RCLCPP_INFO(get_logger(), "set \"%s\" \u2192 %s", text.c_str(),
        future.get()->message.c_str());
    });
}

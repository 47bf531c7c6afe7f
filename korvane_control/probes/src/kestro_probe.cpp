/*
 * Turns zone frames into log text with the zone_grid helpers and counts them; that count alone
 * decides when the probe shuts ROS down. The nearest-zone topic and the timed service request run
 * beside it and only log, so without zone frames the probe goes on listening and polling.
 */
#include "korvane_probes/kestro_probe.hpp"

#include <cmath>
#include <string>

#include "korvane_probes/zone_grid.hpp"

namespace
{
const std::string sensor_name = "kestro";
constexpr int kFramesToPrint = 100;
}  // namespace

using korvane_control::srv::SetData;

KestroProbe::KestroProbe(const rclcpp::NodeOptions & options, ProbeTiming timing)
: rclcpp::Node("kestro_probe", options),
  service_wait_(timing.service_wait.value_or(std::chrono::seconds(1)))
{
  zones_sub_ = create_subscription<korvane_control::msg::KestroZoneMsg>(
    "/" + sensor_name + "/zones", 10,
    [this](const korvane_control::msg::KestroZoneMsg & msg) {on_zones(msg);});
  range_sub_ = create_subscription<sensor_msgs::msg::Range>(
    "/" + sensor_name + "/min_range", 10,
    [this](const sensor_msgs::msg::Range & msg) {on_min_range(msg);});
  cmd_client_ = create_client<SetData>(
    "/" + sensor_name + "/kestro_cmd", rmw_qos_profile_services_default);
  poll_timer_ = create_wall_timer(
    timing.period.value_or(std::chrono::seconds(5)), [this]() {poll_service();});
  RCLCPP_INFO(get_logger(), "listening on /%s/zones and /%s/min_range", sensor_name.c_str(),
    sensor_name.c_str());
}

void KestroProbe::on_zones(const korvane_control::msg::KestroZoneMsg & msg)
{
  const unsigned count = msg.count;
  // The counter is raised after printing, so the headers are numbered from 0 to 99. The center may
  // read -2 when the frame carries too few distances.
  RCLCPP_INFO(get_logger(), "%s", korvane_probes::zone_header(frames_printed_, msg.seq, count,
    korvane_probes::zone_center(count, msg.distances_mm)).c_str());
  for (const std::string & row : korvane_probes::zone_rows(count, msg.distances_mm)) {
    RCLCPP_INFO(get_logger(), "%s", row.c_str());
  }
  ++frames_printed_;
  // True on the 100th frame, when the counter has just become 100 and 100 > 99.
  if (frames_printed_ > kFramesToPrint - 1) {
    RCLCPP_INFO(get_logger(), "printed %d frames, exiting", kFramesToPrint);
    // Shuts down the default context from inside the callback, which makes a spinning executor
    // return once the callback is done.
    rclcpp::shutdown();
  }
}

void KestroProbe::on_min_range(const sensor_msgs::msg::Range & msg)
{
  // An infinite range of either sign counts as no valid zone. A NaN is not infinite and is logged
  // as a distance.
  if (std::isinf(msg.range)) {
    RCLCPP_WARN(get_logger(), "no valid zones in frame");
  } else {
    RCLCPP_INFO(get_logger(), "nearest valid zone: %.3f m", msg.range);
  }
}

void KestroProbe::poll_service()
{
  if (!cmd_client_->wait_for_service(service_wait_)) {
    RCLCPP_WARN(get_logger(), "kestro_cmd service not available");
    return;
  }
  auto request = std::make_shared<SetData::Request>();
  request->operation = "get_min_distance";
  // The client is a member, so the node outlives every callback it can still run.
  cmd_client_->async_send_request(request, [this](rclcpp::Client<SetData>::SharedFuture future) {
      const auto response = future.get();
      // The message is printed as millimetres only on success; otherwise it is logged as the text
      // of the failure.
      if (response->success) {
        RCLCPP_INFO(get_logger(), "service get_min_distance: %s mm", response->message.c_str());
      } else {
        RCLCPP_WARN(get_logger(), "service get_min_distance failed: %s",
          response->message.c_str());
      }
    });
}

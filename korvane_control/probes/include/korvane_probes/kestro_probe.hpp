// Watches the distance-sensor node "kestro": prints each zone frame as a grid, reports the
// nearest valid zone, asks for the minimum distance every 5 s, and ends after 100 frames.
#pragma once

#include <chrono>
#include <cstdint>

#include "korvane_control/msg/kestro_zone_msg.hpp"
#include "korvane_control/srv/set_data.hpp"
#include "korvane_probes/probe_timing.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/range.hpp"

class KestroProbe : public rclcpp::Node
{
public:
  explicit KestroProbe(
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions(), ProbeTiming timing = {});

private:
  void on_zones(const korvane_control::msg::KestroZoneMsg & msg);
  void on_min_range(const sensor_msgs::msg::Range & msg);
  void poll_service();

  std::chrono::milliseconds service_wait_;
  rclcpp::Subscription<korvane_control::msg::KestroZoneMsg>::SharedPtr zones_sub_;
  rclcpp::Subscription<sensor_msgs::msg::Range>::SharedPtr range_sub_;
  rclcpp::Client<korvane_control::srv::SetData>::SharedPtr cmd_client_;
  rclcpp::TimerBase::SharedPtr poll_timer_;
  int32_t frames_printed_ = 0;
};

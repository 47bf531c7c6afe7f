// Restamps a single lidar's scans with the node clock and makes angle_max agree with the
// number of ranges.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_common/node_settings.hpp"
#include "korvane_lidar/scan_check.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/laser_scan.hpp"

namespace korvane_lidar
{

// Header stamp in nanoseconds for a scan arriving at `now_ns`: now - (scan_time - offset).
// A scan_time that is not finite counts as 0; the result is held to what a stamp can carry
// (0 up to the largest int32 second), so a scan seen right after a simulated clock started
// does not carry a time before zero, which consumers refuse.
std::int64_t retimed_stamp_ns(std::int64_t now_ns, float scan_time, double stamp_offset);

}  // namespace korvane_lidar

class ScanRetimerNode : public rclcpp::Node
{
public:
  explicit ScanRetimerNode(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());

  // The node's parameters, in their order of declaration.
  static std::vector<korvane_common::SettingRow> settings_table();

private:
  void on_scan_in(sensor_msgs::msg::LaserScan::SharedPtr scan);

  double stamp_offset_;
  korvane_lidar::ScanGeometryCheck scan_check_;
  rclcpp::Subscription<sensor_msgs::msg::LaserScan>::SharedPtr scan_sub_;
  rclcpp::Publisher<sensor_msgs::msg::LaserScan>::SharedPtr scan_pub_;
};

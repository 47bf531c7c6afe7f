// Merges the latest front and back lidar scans into one 360-degree scan around the base.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvane_common/node_settings.hpp"
#include "korvane_lidar/scan_check.hpp"
#include "korvane_lidar/scan_merger.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/laser_scan.hpp"

class ScanFusionNode : public rclcpp::Node
{
public:
  explicit ScanFusionNode(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());

  // The node's parameters, in their order of declaration.
  static std::vector<korvane_common::SettingRow> settings_table();

private:
  struct Settings
  {
    korvane_lidar::MergeSettings merge;
    double valid_half_angle_deg = 0.0;
    double output_resolution_deg = 0.0;
    double range_min = 0.0;
    double range_max = 0.0;
    std::string output_frame;
  };
  static Settings declare_settings(rclcpp::Node & node);

  void on_front_scan(sensor_msgs::msg::LaserScan::SharedPtr scan);
  void on_back_scan(sensor_msgs::msg::LaserScan::SharedPtr scan);
  void merge_and_publish();

  const Settings settings_;
  const korvane_lidar::ScanMerger merger_;
  // One per lidar, so that a bad scan from one is reported however recently the other's was.
  korvane_lidar::ScanGeometryCheck front_check_;
  korvane_lidar::ScanGeometryCheck back_check_;
  sensor_msgs::msg::LaserScan::SharedPtr front_scan_;
  sensor_msgs::msg::LaserScan::SharedPtr back_scan_;
  rclcpp::Subscription<sensor_msgs::msg::LaserScan>::SharedPtr front_sub_;
  rclcpp::Subscription<sensor_msgs::msg::LaserScan>::SharedPtr back_sub_;
  rclcpp::Publisher<sensor_msgs::msg::LaserScan>::SharedPtr scan_pub_;
};

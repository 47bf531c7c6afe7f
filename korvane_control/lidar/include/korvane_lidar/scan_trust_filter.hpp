// Passes each laser scan on unchanged or drops it, after testing it against the map, the
// robot's motion and a ghost-wall pattern.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/node_settings.hpp"
#include "korvane_lidar/scan_check.hpp"
#include "korvane_lidar/scan_gate.hpp"
#include "nav_msgs/msg/occupancy_grid.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/laser_scan.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_listener.h"

// Puts a ScanGate, which decides without ROS types, behind ROS subscriptions for the map, odometry
// and scans, with one publisher for scans. The gate keeps the state that links the three inputs:
// its current map, the latest speeds and its past decisions. lookup_pose has the result and error
// text of the gate's PoseLookup, but also needs the scan's header.
class ScanTrustFilter : public rclcpp::Node
{
public:
  explicit ScanTrustFilter(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());

  // The node's parameters, in their order of declaration.
  static std::vector<korvane_common::SettingRow> settings_table();

  // Dereferences gate_ without a test, so it must be set before the first call; the reference ends
  // with the node.
  const korvane_lidar::ScanGate & gate() const {return *gate_;}

private:
  void on_odom(const nav_msgs::msg::Odometry & msg);
  void on_map(nav_msgs::msg::OccupancyGrid::SharedPtr msg);
  void on_scan(sensor_msgs::msg::LaserScan::SharedPtr scan);
  std::optional<korvane_lidar::Pose2> lookup_pose(
    const std_msgs::msg::Header & header, std::string & error) const;

  std::string input_scan_topic_;
  std::string output_scan_topic_;
  std::string map_topic_;
  std::string odom_topic_;
  std::unique_ptr<korvane_lidar::ScanGate> gate_;
  std::unique_ptr<korvane_lidar::ScanGeometryCheck> scan_check_;
  // Declared before the listener, which writes into this buffer, so that the listener is destroyed
  // first.
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;
  rclcpp::Subscription<nav_msgs::msg::OccupancyGrid>::SharedPtr map_sub_;
  rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_sub_;
  rclcpp::Subscription<sensor_msgs::msg::LaserScan>::SharedPtr scan_sub_;
  rclcpp::Publisher<sensor_msgs::msg::LaserScan>::SharedPtr scan_pub_;
};

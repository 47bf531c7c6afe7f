#include "korvane_lidar/scan_trust_filter.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "korvane_common/number_text.hpp"
#include "korvane_lidar/laser_scan_view.hpp"
#include "korvane_lidar/node_log.hpp"
#include "tf2/exceptions.h"
#include "tf2_ros/qos.hpp"

namespace
{

korvane_lidar::GateSettings declare_gate_settings(rclcpp::Node & node)
{
  korvane_lidar::GateSettings s;
  s.bootstrap_scan_count = node.declare_parameter<std::int64_t>("bootstrap_scan_count", 40);
  s.min_occupied_cells_before_gating =
    node.declare_parameter<std::int64_t>("min_occupied_cells_before_gating", 200);
  s.enable_motion_gate = node.declare_parameter<bool>("enable_motion_gate", true);
  s.max_linear_speed = node.declare_parameter<double>("max_linear_speed", 0.35);
  s.max_angular_speed = node.declare_parameter<double>("max_angular_speed", 0.75);
  s.max_linear_accel = node.declare_parameter<double>("max_linear_accel", 0.75);
  s.max_angular_accel = node.declare_parameter<double>("max_angular_accel", 1.5);
  s.enable_overlap_gate = node.declare_parameter<bool>("enable_overlap_gate", true);
  s.sample_stride = std::max<std::int64_t>(
    node.declare_parameter<std::int64_t>("sample_stride", 3), 1);
  s.min_validation_points = node.declare_parameter<std::int64_t>("min_validation_points", 30);
  s.min_overlap_ratio = node.declare_parameter<double>("min_overlap_ratio", 0.58);
  s.occupied_near_radius = node.declare_parameter<double>("occupied_near_radius", 0.12);
  s.enable_ghost_wall_gate = node.declare_parameter<bool>("enable_ghost_wall_gate", true);
  s.ghost_min_offset = node.declare_parameter<double>("ghost_min_offset", 0.08);
  s.ghost_max_offset = node.declare_parameter<double>("ghost_max_offset", 0.35);
  s.ghost_max_point_gap = node.declare_parameter<double>("ghost_max_point_gap", 0.18);
  s.ghost_min_run_length = node.declare_parameter<double>("ghost_min_run_length", 0.75);
  s.enable_starvation_guard = node.declare_parameter<bool>("enable_starvation_guard", true);
  s.starvation_window_size = node.declare_parameter<std::int64_t>("starvation_window_size", 50);
  s.starvation_threshold = node.declare_parameter<double>("starvation_threshold", 0.85);
  s.pass_on_tf_failure = node.declare_parameter<bool>("pass_on_tf_failure", true);
  s.debug_log_every_n_scans = node.declare_parameter<std::int64_t>("debug_log_every_n_scans", 20);
  return s;
}

}  // namespace

ScanTrustFilter::ScanTrustFilter(const rclcpp::NodeOptions & options)
: rclcpp::Node("scan_trust_filter_node", options),
  input_scan_topic_(declare_parameter<std::string>("input_scan_topic", "/scan")),
  output_scan_topic_(declare_parameter<std::string>("output_scan_topic", "/scan_filtered")),
  map_topic_(declare_parameter<std::string>("map_topic", "/map")),
  odom_topic_(declare_parameter<std::string>("odom_topic", "/odometry/filtered"))
{
  gate_ = std::make_unique<korvane_lidar::ScanGate>(
    declare_gate_settings(*this), korvane_lidar::node_log_sink(*this),
    korvane_lidar::node_clock_ns(*this));
  scan_check_ = std::make_unique<korvane_lidar::ScanGeometryCheck>(
    korvane_lidar::node_log_sink(*this), korvane_lidar::node_clock_ns(*this));
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(get_clock(), tf2::durationFromSec(10.0));
  // Its own thread marks the buffer as fed from outside the executor, which is what lets a
  // lookup in the scan callback wait for a transform.
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(
    *tf_buffer_, this, true, tf2_ros::DynamicListenerQoS(100), tf2_ros::StaticListenerQoS(100));
  map_sub_ = create_subscription<nav_msgs::msg::OccupancyGrid>(
    map_topic_, rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local(),
    [this](nav_msgs::msg::OccupancyGrid::SharedPtr msg) {on_map(std::move(msg));});
  odom_sub_ = create_subscription<nav_msgs::msg::Odometry>(
    odom_topic_, rclcpp::QoS(20),
    [this](const nav_msgs::msg::Odometry & msg) {on_odom(msg);});
  scan_sub_ = create_subscription<sensor_msgs::msg::LaserScan>(
    input_scan_topic_, rclcpp::SensorDataQoS(),
    [this](sensor_msgs::msg::LaserScan::SharedPtr scan) {on_scan(std::move(scan));});
  scan_pub_ = create_publisher<sensor_msgs::msg::LaserScan>(output_scan_topic_, rclcpp::QoS(10));
  RCLCPP_INFO(
    get_logger(), "Scan trust filter: %s -> %s", input_scan_topic_.c_str(),
    output_scan_topic_.c_str());
}

void ScanTrustFilter::on_odom(const nav_msgs::msg::Odometry & msg)
{
  const double t = msg.header.stamp.sec + msg.header.stamp.nanosec * 1e-9;
  gate_->on_odometry(
    t, msg.twist.twist.linear.x, msg.twist.twist.linear.y, msg.twist.twist.angular.z);
}

void ScanTrustFilter::on_map(nav_msgs::msg::OccupancyGrid::SharedPtr msg)
{
  korvane_lidar::MapGrid map;
  map.origin_x = msg->info.origin.position.x;
  map.origin_y = msg->info.origin.position.y;
  map.resolution = msg->info.resolution;
  map.width = msg->info.width;
  map.height = msg->info.height;
  // Shares the message's cells: the grid is not copied.
  map.cells = std::shared_ptr<const std::vector<std::int8_t>>(msg, &msg->data);
  switch (gate_->on_map(std::move(map))) {
    case korvane_lidar::MapVerdict::Taken:
      break;
    case korvane_lidar::MapVerdict::WrongCellCount:
      RCLCPP_WARN(
        get_logger(), "Ignoring map: %zu data values for %u x %u cells; keeping the previous map",
        msg->data.size(), msg->info.width, msg->info.height);
      break;
    case korvane_lidar::MapVerdict::UnusableResolution:
      RCLCPP_WARN(
        get_logger(),
        "Ignoring map: resolution %s is not a finite number above 0; keeping the previous map",
        korvane_common::format_general(msg->info.resolution).c_str());
      break;
  }
}

std::optional<korvane_lidar::Pose2> ScanTrustFilter::lookup_pose(
  const std_msgs::msg::Header & header, std::string & error) const
{
  // The stamp taken as nanoseconds of ROS time; a message time before zero, which the
  // client library's own conversion refuses by throwing, fails like any other lookup.
  const rclcpp::Time stamp(
    static_cast<std::int64_t>(header.stamp.sec) * 1000000000 + header.stamp.nanosec,
    RCL_ROS_TIME);
  try {
    const auto t = tf_buffer_->lookupTransform(
      "map", header.frame_id, stamp, rclcpp::Duration::from_seconds(0.1));
    const auto & q = t.transform.rotation;
    return korvane_lidar::Pose2{
      t.transform.translation.x, t.transform.translation.y,
      std::atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z))};
  } catch (const tf2::TransformException & e) {
    error = e.what();
    return std::nullopt;
  }
}

void ScanTrustFilter::on_scan(sensor_msgs::msg::LaserScan::SharedPtr scan)
{
  // Refused before the gate: such a scan is no judgement of trust and counts nowhere.
  if (!scan_check_->accept(korvane_lidar::scan_geometry_of(*scan))) {
    return;
  }
  const bool passed = gate_->on_scan(
    korvane_lidar::beam_scan_of(*scan),
    [this, &scan](std::string & error) {return lookup_pose(scan->header, error);});
  if (passed) {
    scan_pub_->publish(*scan);
  }
}

/*
 * Puts the scan gate into a ROS node: it feeds the gate odometry and maps, and republishes
 * unchanged the scans the gate passes. The callbacks translate messages into the gate's own types,
 * and the gate keeps the state on which it decides. A scan first goes through the geometry check,
 * then through the gate, which calls back into lookup_pose only when its earlier tests have not
 * already decided. Gate, check and transform buffer must exist before a callback runs, so the
 * constructor builds them ahead of the subscriptions.
 */
#include "korvane_lidar/scan_trust_filter.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "korvane_common/number_text.hpp"
#include "korvane_lidar/laser_scan_view.hpp"
#include "korvane_lidar/node_log.hpp"
#include "tf2/exceptions.h"
#include "tf2_ros/qos.hpp"

namespace
{

// The names must match the rows of settings_table, which also holds the limits the values have to
// keep; apart from sample_stride, nothing is checked again here.
korvane_lidar::GateSettings gate_settings(const korvane_common::DeclaredSettings & p)
{
  korvane_lidar::GateSettings s;
  s.bootstrap_scan_count = p.integer("bootstrap_scan_count");
  s.min_occupied_cells_before_gating = p.integer("min_occupied_cells_before_gating");
  s.enable_motion_gate = p.flag("enable_motion_gate");
  s.max_linear_speed = p.number("max_linear_speed");
  s.max_angular_speed = p.number("max_angular_speed");
  s.max_linear_accel = p.number("max_linear_accel");
  s.max_angular_accel = p.number("max_angular_accel");
  s.enable_overlap_gate = p.flag("enable_overlap_gate");
  // The table sets no lower limit for this value, so 0 or less becomes 1, which samples every
  // beam.
  s.sample_stride = std::max<std::int64_t>(p.integer("sample_stride"), 1);
  s.min_validation_points = p.integer("min_validation_points");
  s.min_overlap_ratio = p.number("min_overlap_ratio");
  s.occupied_near_radius = p.number("occupied_near_radius");
  s.enable_ghost_wall_gate = p.flag("enable_ghost_wall_gate");
  s.ghost_min_offset = p.number("ghost_min_offset");
  s.ghost_max_offset = p.number("ghost_max_offset");
  s.ghost_max_point_gap = p.number("ghost_max_point_gap");
  s.ghost_min_run_length = p.number("ghost_min_run_length");
  s.enable_starvation_guard = p.flag("enable_starvation_guard");
  s.starvation_window_size = p.integer("starvation_window_size");
  s.starvation_threshold = p.number("starvation_threshold");
  s.pass_on_tf_failure = p.flag("pass_on_tf_failure");
  s.debug_log_every_n_scans = p.integer("debug_log_every_n_scans");
  return s;
}

}  // namespace

// The defaults work together: the 40 unjudged start-up passes enter the guard's window of 50, so
// it takes 43 rejections, with no recorded pass between them, before the guard first forces a
// pass.
std::vector<korvane_common::SettingRow> ScanTrustFilter::settings_table()
{
  using korvane_common::at_least;
  using korvane_common::between;
  using korvane_common::flag_row;
  using korvane_common::integer_row;
  using korvane_common::number_row;
  using korvane_common::text_row;
  // The counts are compared with the gate's 32-bit counters. A NaN limit, ratio or radius
  // turns its gate off or makes it drop every judged scan; a window of no decisions keeps
  // the starvation guard from ever forcing a pass.
  const auto count = between(0, std::numeric_limits<std::int32_t>::max());
  return {
    text_row("input_scan_topic", "/scan", "scans to judge"),
    text_row("output_scan_topic", "/scan_filtered", "passed scans"),
    text_row("map_topic", "/map", "occupancy grid"),
    text_row("odom_topic", "/odometry/filtered", "odometry"),
    integer_row("bootstrap_scan_count", 40, "scans", "scans that pass unjudged after start-up",
      count),
    integer_row("min_occupied_cells_before_gating", 200, "cells",
      "occupied map cells needed before scans are judged", count),
    flag_row("enable_motion_gate", true, "drop scans taken while moving or accelerating too fast"),
    number_row("max_linear_speed", 0.35, "m/s", "motion gate", at_least(0.0)),
    number_row("max_angular_speed", 0.75, "rad/s", "motion gate", at_least(0.0)),
    number_row("max_linear_accel", 0.75, "m/s²", "motion gate", at_least(0.0)),
    number_row("max_angular_accel", 1.5, "rad/s²", "motion gate", at_least(0.0)),
    flag_row("enable_overlap_gate", true, "drop scans that do not overlap the map"),
    integer_row("sample_stride", 3, "beams",
      "every this-many-th beam is projected; below 1 counts as 1"),
    integer_row("min_validation_points", 30, "points",
      "projected points on known cells needed before the overlap can drop a scan", count),
    number_row("min_overlap_ratio", 0.58, "",
      "least share of those points near an occupied cell", between(0.0, 1.0)),
    number_row("occupied_near_radius", 0.12, "m", "search radius for an occupied cell",
      at_least(0.0)),
    flag_row("enable_ghost_wall_gate", true,
      "drop scans that show a wall just behind a mapped wall"),
    number_row("ghost_min_offset", 0.08, "m", "inner edge of the ghost-wall band", at_least(0.0)),
    number_row("ghost_max_offset", 0.35, "m", "outer edge of the band", at_least(0.0)),
    number_row("ghost_max_point_gap", 0.18, "m", "largest step within one ghost run",
      at_least(0.0)),
    number_row("ghost_min_run_length", 0.75, "m", "ghost run length that drops a scan",
      at_least(0.0)),
    flag_row("enable_starvation_guard", true, "force passes when too many scans are dropped"),
    integer_row("starvation_window_size", 50, "decisions", "length of the guard's window",
      between(1, std::numeric_limits<std::int32_t>::max())),
    number_row("starvation_threshold", 0.85, "",
      "share of drops above which passes are forced", between(0.0, 1.0)),
    flag_row("pass_on_tf_failure", true,
      "pass (true) or drop (false) a scan whose pose cannot be looked up"),
    integer_row("debug_log_every_n_scans", 20, "scans",
      "decision lines on every this-many-th scan; 1 or less every scan"),
  };
}

ScanTrustFilter::ScanTrustFilter(const rclcpp::NodeOptions & options)
: rclcpp::Node("scan_trust_filter_node", options)
{
  const auto p = korvane_common::declare_settings(*this, settings_table());
  input_scan_topic_ = p.text("input_scan_topic");
  output_scan_topic_ = p.text("output_scan_topic");
  map_topic_ = p.text("map_topic");
  odom_topic_ = p.text("odom_topic");
  gate_ = std::make_unique<korvane_lidar::ScanGate>(
    gate_settings(p), korvane_lidar::node_log_sink(*this),
    korvane_lidar::node_clock_ns(*this));
  scan_check_ = std::make_unique<korvane_lidar::ScanGeometryCheck>(
    korvane_lidar::node_log_sink(*this), korvane_lidar::node_clock_ns(*this));
  // Keeps ten seconds of moving transforms, so a lookup for a much older stamp fails.
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(get_clock(), tf2::durationFromSec(10.0));
  // Its own thread marks the buffer as fed from outside the executor, which is what lets a
  // lookup in the scan callback wait for a transform.
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(
    *tf_buffer_, this, true, tf2_ros::DynamicListenerQoS(100), tf2_ros::StaticListenerQoS(100));
  // Transient local delivery lets a node started after the map was published still receive the
  // last map, provided the publisher offers it too.
  map_sub_ = create_subscription<nav_msgs::msg::OccupancyGrid>(
    map_topic_, rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local(),
    [this](nav_msgs::msg::OccupancyGrid::SharedPtr msg) {on_map(std::move(msg));});
  odom_sub_ = create_subscription<nav_msgs::msg::Odometry>(
    odom_topic_, rclcpp::QoS(20),
    [this](const nav_msgs::msg::Odometry & msg) {on_odom(msg);});
  // Scans come in best effort, so a lost one is not sent again, while the output is offered as
  // reliable with a queue of 10.
  scan_sub_ = create_subscription<sensor_msgs::msg::LaserScan>(
    input_scan_topic_, rclcpp::SensorDataQoS(),
    [this](sensor_msgs::msg::LaserScan::SharedPtr scan) {on_scan(std::move(scan));});
  scan_pub_ = create_publisher<sensor_msgs::msg::LaserScan>(output_scan_topic_, rclcpp::QoS(10));
  RCLCPP_INFO(
    get_logger(), "Scan trust filter: %s -> %s", input_scan_topic_.c_str(),
    output_scan_topic_.c_str());
}

// Passes the stamp as seconds in a double: 5 s and 250000000 ns become 5.25. A stamp of 0 leaves
// the gate without a baseline, so the message after it updates no acceleration.
void ScanTrustFilter::on_odom(const nav_msgs::msg::Odometry & msg)
{
  const double t = msg.header.stamp.sec + msg.header.stamp.nanosec * 1e-9;
  gate_->on_odometry(
    t, msg.twist.twist.linear.x, msg.twist.twist.linear.y, msg.twist.twist.angular.z);
}

// Builds the gate's view of the grid and reports a refusal. msg is only copied into the cells
// pointer, so it stays valid for the warnings even after map has been moved away.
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

// Gives the pose of the scan's frame in the map frame at the scan's stamp. Failure is reported
// through an empty result and the text in error, so no transform exception reaches the gate, which
// then follows pass_on_tf_failure.
std::optional<korvane_lidar::Pose2> ScanTrustFilter::lookup_pose(
  const std_msgs::msg::Header & header, std::string & error) const
{
  // The stamp taken as nanoseconds of ROS time; a message time before zero, which the
  // client library's own conversion refuses by throwing, fails like any other lookup.
  const rclcpp::Time stamp(
    static_cast<std::int64_t>(header.stamp.sec) * 1000000000 + header.stamp.nanosec,
    RCL_ROS_TIME);
  try {
    // Waits up to 0.1 s for the transform, which can hold up the scan callback for that long.
    const auto t = tf_buffer_->lookupTransform(
      "map", header.frame_id, stamp, rclcpp::Duration::from_seconds(0.1));
    const auto & q = t.transform.rotation;
    // The yaw comes from the quaternion: w = z = 0.7071 with x = y = 0 gives atan2(1, 0), a
    // quarter turn to the left. Roll and pitch are dropped, as the gate works in the plane.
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
  // The lambda captures scan by reference; that holds because the gate calls it, if at all, before
  // its on_scan returns and does not store it.
  const bool passed = gate_->on_scan(
    korvane_lidar::beam_scan_of(*scan),
    [this, &scan](std::string & error) {return lookup_pose(scan->header, error);});
  // The message goes out as it came, with its own stamp and frame; a rejected scan produces no
  // output.
  if (passed) {
    scan_pub_->publish(*scan);
  }
}

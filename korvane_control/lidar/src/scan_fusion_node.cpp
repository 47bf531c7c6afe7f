#include "korvane_lidar/scan_fusion_node.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "korvane_common/number_text.hpp"
#include "korvane_lidar/laser_scan_view.hpp"
#include "korvane_lidar/node_log.hpp"

namespace
{

constexpr double kPi = 3.141592653589793;

std::int32_t to_int32(std::int64_t value)
{
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
           value, std::numeric_limits<std::int32_t>::min(),
           std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

ScanFusionNode::Settings ScanFusionNode::declare_settings(rclcpp::Node & node)
{
  // Declared in this order, each derived value computed as soon as its parameter is read, so a
  // refused value stops start-up before the parameters after it exist.
  Settings s;
  auto & m = s.merge;
  const auto mount = [&node](const char * name, double default_value) {
      return korvane_lidar::mount_value(name, node.declare_parameter<double>(name, default_value));
    };
  m.front.x = mount("front.x", 0.0);
  m.front.y = mount("front.y", 0.0);
  m.front.yaw = mount("front.yaw", 0.0);
  m.back.x = mount("back.x", 0.0);
  m.back.y = mount("back.y", 0.0);
  m.back.yaw = mount("back.yaw", kPi);
  // A half angle that is not a number uses no beam and such a tolerance counts no neighbour:
  // every merged scan would come out empty without a word. The range limits are published as
  // the output's own, which consumers take as given.
  using korvane_lidar::finite_setting;
  s.valid_half_angle_deg = finite_setting(
    "valid_half_angle_deg", node.declare_parameter<double>("valid_half_angle_deg", 103.0),
    "the valid half angle must be a finite number of degrees");
  m.valid_half_angle = s.valid_half_angle_deg * kPi / 180.0;
  s.output_resolution_deg = node.declare_parameter<double>("output_resolution_deg", 0.5);
  m.resolution = s.output_resolution_deg * kPi / 180.0;
  m.bin_count = korvane_lidar::bin_count_for(s.output_resolution_deg);
  const char * const limit = "an output range limit must be a finite number of metres";
  s.range_min = finite_setting("range_min", node.declare_parameter<double>("range_min", 0.05),
      limit);
  s.range_max = finite_setting("range_max", node.declare_parameter<double>("range_max", 12.0),
      limit);
  s.output_frame = node.declare_parameter<std::string>("output_frame", "base_scan");
  m.min_intensity = node.declare_parameter<double>("min_intensity", 0.0);
  m.min_neighbors = to_int32(node.declare_parameter<std::int64_t>("min_neighbors", 1));
  const double window_deg = node.declare_parameter<double>("neighbor_window_deg", 2.0);
  m.neighbor_window_bins =
    korvane_lidar::neighbor_window_bins_for(window_deg, s.output_resolution_deg);
  m.neighbor_dist_tol = finite_setting(
    "neighbor_dist_tol", node.declare_parameter<double>("neighbor_dist_tol", 0.3),
    "the neighbour tolerance must be a finite number of metres");
  return s;
}

ScanFusionNode::ScanFusionNode(const rclcpp::NodeOptions & options)
: rclcpp::Node("scan_fusion", options),
  settings_(declare_settings(*this)),
  merger_(settings_.merge),
  front_check_(korvane_lidar::node_log_sink(*this), korvane_lidar::node_clock_ns(*this),
    "front scan"),
  back_check_(korvane_lidar::node_log_sink(*this), korvane_lidar::node_clock_ns(*this),
    "back scan")
{
  front_sub_ = create_subscription<sensor_msgs::msg::LaserScan>(
    "/front/scan", rclcpp::SensorDataQoS(),
    [this](sensor_msgs::msg::LaserScan::SharedPtr scan) {on_front_scan(std::move(scan));});
  back_sub_ = create_subscription<sensor_msgs::msg::LaserScan>(
    "/back/scan", rclcpp::SensorDataQoS(),
    [this](sensor_msgs::msg::LaserScan::SharedPtr scan) {on_back_scan(std::move(scan));});
  scan_pub_ = create_publisher<sensor_msgs::msg::LaserScan>("/scan", rclcpp::QoS(10));
  using korvane_common::format_fixed;
  const auto & m = settings_.merge;
  RCLCPP_INFO(
    get_logger(),
    "Scan fusion ready \u2014 frame=%s bins=%d res=%s\u00b0 valid=\u00b1%s\u00b0 "
    "min_intensity=%s neighbors\u2265%d win=\u00b1%d bins tol=%sm",
    settings_.output_frame.c_str(), static_cast<int>(m.bin_count),
    format_fixed(settings_.output_resolution_deg, 2).c_str(),
    format_fixed(settings_.valid_half_angle_deg, 1).c_str(),
    format_fixed(m.min_intensity, 0).c_str(), static_cast<int>(m.min_neighbors),
    static_cast<int>(m.neighbor_window_bins), format_fixed(m.neighbor_dist_tol, 2).c_str());
}

void ScanFusionNode::on_front_scan(sensor_msgs::msg::LaserScan::SharedPtr scan)
{
  // A refused scan leaves the pending one of its side as it was.
  if (!front_check_.accept(korvane_lidar::scan_geometry_of(*scan))) {
    return;
  }
  front_scan_ = std::move(scan);
  merge_and_publish();
}

void ScanFusionNode::on_back_scan(sensor_msgs::msg::LaserScan::SharedPtr scan)
{
  if (!back_check_.accept(korvane_lidar::scan_geometry_of(*scan))) {
    return;
  }
  back_scan_ = std::move(scan);
  merge_and_publish();
}

void ScanFusionNode::merge_and_publish()
{
  if (!front_scan_ || !back_scan_) {
    return;
  }
  korvane_lidar::MergedBins bins = merger_.merge(
    korvane_lidar::beam_scan_of(*front_scan_), korvane_lidar::beam_scan_of(*back_scan_));

  auto out = std::make_unique<sensor_msgs::msg::LaserScan>();
  out->header.frame_id = settings_.output_frame;
  out->header.stamp = now();
  out->angle_min = static_cast<float>(-kPi);
  out->angle_max = static_cast<float>(kPi);
  out->angle_increment = static_cast<float>(settings_.merge.resolution);
  out->time_increment = 0.0f;
  out->scan_time = front_scan_->scan_time;
  out->range_min = static_cast<float>(settings_.range_min);
  out->range_max = static_cast<float>(settings_.range_max);
  out->ranges = std::move(bins.ranges);
  out->intensities = std::move(bins.intensities);
  scan_pub_->publish(std::move(out));
  // The next output waits for a new scan from each lidar.
  front_scan_.reset();
  back_scan_.reset();
}

/*
 * Merges the scans of a front and a back lidar into one full-circle scan in the base frame.
 * Settings are declared, checked and turned from degrees into radians and bin counts once, during
 * construction, and then feed the merger. Each accepted scan replaces the pending one of its side
 * and triggers a merge attempt, which does nothing until both sides hold a scan. After publishing,
 * both pending scans are dropped, so no input scan is used in two outputs.
 */
#include "korvane_lidar/scan_fusion_node.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "korvane_common/errors.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_lidar/laser_scan_view.hpp"
#include "korvane_lidar/node_log.hpp"

namespace
{

constexpr double kPi = 3.141592653589793;

// Clamps instead of letting the cast wrap: 3000000000 becomes 2147483647, whereas a wrapped value
// would be negative and, as min_neighbors, would turn the neighbour filter off.
std::int32_t to_int32(std::int64_t value)
{
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
           value, std::numeric_limits<std::int32_t>::min(),
           std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// The row names are the keys that declare_settings below reads back, so a renamed row must be
// renamed in both places. Headings of the lidar mounts are in radians, while the field of view,
// bin width and neighbour window are in degrees.
std::vector<korvane_common::SettingRow> ScanFusionNode::settings_table()
{
  using korvane_common::above;
  using korvane_common::at_least;
  using korvane_common::integer_row;
  using korvane_common::number_row;
  using korvane_common::text_row;
  // A half angle or a tolerance of zero or less uses no beam or counts no neighbour: every
  // merged scan would come out empty without a word. The range limits are published as the
  // output's own, which consumers take as given.
  return {
    number_row("front.x", 0.0, "m", "front lidar position in the base frame, x"),
    number_row("front.y", 0.0, "m", "front lidar position, y"),
    number_row("front.yaw", 0.0, "rad", "front lidar heading"),
    number_row("back.x", 0.0, "m", "back lidar position, x"),
    number_row("back.y", 0.0, "m", "back lidar position, y"),
    number_row("back.yaw", kPi, "rad", "back lidar heading"),
    number_row("valid_half_angle_deg", 103.0, "degrees",
      "a beam counts only within this angle of its lidar's forward axis", above(0.0)),
    number_row("output_resolution_deg", 0.5, "degrees", "width of one output bin", above(0.0)),
    number_row("range_min", 0.05, "m", "range_min of the output", at_least(0.0)),
    number_row("range_max", 12.0, "m", "range_max of the output", above(0.0)),
    text_row("output_frame", "base_scan", "frame_id of the output"),
    number_row("min_intensity", 0.0, "",
      "beams of lower intensity are dropped (when above 0)"),
    integer_row("min_neighbors", 1, "bins",
      "neighbours a bin needs to stay; 0 or less turns the filter off"),
    number_row("neighbor_window_deg", 2.0, "degrees", "half width of the neighbour window",
      at_least(0.0)),
    number_row("neighbor_dist_tol", 0.3, "m", "largest range difference of a neighbour",
      at_least(0.0)),
  };
}

// Reads the declared values and derives the merger's units from them: with the defaults, 103
// degrees becomes about 1.798 rad, and 0.5 degrees becomes about 0.00873 rad and 720 bins. An
// exception here ends the construction of the node, since this runs in its initializer list.
ScanFusionNode::Settings ScanFusionNode::declare_settings(rclcpp::Node & node)
{
  const auto p = korvane_common::declare_settings(node, settings_table());
  Settings s;
  auto & m = s.merge;
  m.front.x = p.number("front.x");
  m.front.y = p.number("front.y");
  m.front.yaw = p.number("front.yaw");
  m.back.x = p.number("back.x");
  m.back.y = p.number("back.y");
  m.back.yaw = p.number("back.yaw");
  s.valid_half_angle_deg = p.number("valid_half_angle_deg");
  m.valid_half_angle = s.valid_half_angle_deg * kPi / 180.0;
  s.output_resolution_deg = p.number("output_resolution_deg");
  m.resolution = s.output_resolution_deg * kPi / 180.0;
  // Takes degrees, not the radians just stored, and throws for a resolution that gives no bin or
  // too many.
  m.bin_count = korvane_lidar::bin_count_for(s.output_resolution_deg);
  s.range_min = p.number("range_min");
  s.range_max = p.number("range_max");
  // Consumers drop every range outside the output's limits: inverted or equal limits would
  // make each merged scan one that holds no return.
  if (!(s.range_min < s.range_max)) {
    throw korvane_common::ValueError(
            "range_min must be below range_max (" + korvane_common::double_text(s.range_max) +
            "), got " + korvane_common::double_text(s.range_min));
  }
  s.output_frame = p.text("output_frame");
  m.min_intensity = p.number("min_intensity");
  m.min_neighbors = to_int32(p.integer("min_neighbors"));
  // Rounded up to whole bins: 2.0 degrees at 0.5 degrees a bin gives 4 bins to each side.
  m.neighbor_window_bins =
    korvane_lidar::neighbor_window_bins_for(p.number("neighbor_window_deg"),
      s.output_resolution_deg);
  m.neighbor_dist_tol = p.number("neighbor_dist_tol");
  return s;
}

// merger_ reads settings_.merge, so the class must declare settings_ before it: members are
// initialised in declaration order, whatever the order written here.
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

// Keeps only the newest accepted scan of this side. With nothing pending, front scans F1 and F2
// followed by a back scan B1 publish F2 merged with B1, and F1 is never used.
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
  // A null pointer marks a side without a new scan since the last output.
  if (!front_scan_ || !back_scan_) {
    return;
  }
  korvane_lidar::MergedBins bins = merger_.merge(
    korvane_lidar::beam_scan_of(*front_scan_), korvane_lidar::beam_scan_of(*back_scan_));

  auto out = std::make_unique<sensor_msgs::msg::LaserScan>();
  out->header.frame_id = settings_.output_frame;
  // The stamp is the time of merging, not that of either input scan.
  out->header.stamp = now();
  // Bin 0 starts at -pi because the merger adds pi to each bearing before dividing by the
  // resolution; the two must change together. At 0.5 degrees a bin, bin 450 thus starts at 45
  // degrees.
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

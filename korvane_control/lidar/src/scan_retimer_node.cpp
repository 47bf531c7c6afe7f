#include "korvane_lidar/scan_retimer_node.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "korvane_common/number_text.hpp"
#include "korvane_lidar/laser_scan_view.hpp"
#include "korvane_lidar/node_log.hpp"

namespace korvane_lidar
{

std::int64_t retimed_stamp_ns(std::int64_t now_ns, float scan_time, double stamp_offset)
{
  constexpr std::int64_t kLatest =
    static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) * 1000000000 + 999999999;
  const double scan_seconds = std::isfinite(scan_time) ? static_cast<double>(scan_time) : 0.0;
  // Truncated toward zero, as a duration from seconds is.
  const double back_ns = std::trunc((scan_seconds - stamp_offset) * 1e9);
  const double stamp = static_cast<double>(now_ns) - back_ns;
  if (!(stamp > 0.0) || !(std::fabs(back_ns) < 9e18)) {
    return stamp > 0.0 ? kLatest : 0;
  }
  if (stamp >= static_cast<double>(kLatest)) {
    return kLatest;
  }
  // Within range the subtraction is exact in integers; the double only chose the branch.
  return now_ns - static_cast<std::int64_t>(back_ns);
}

}  // namespace korvane_lidar

std::vector<korvane_common::SettingRow> ScanRetimerNode::settings_table()
{
  // Beyond ten seconds an offset is no lidar's latency: it stamps every scan at the end of
  // time or at 0.
  return {korvane_common::number_row("stamp_offset", 0.0, "s", "added to each restamped time",
      korvane_common::between(-10.0, 10.0))};
}

ScanRetimerNode::ScanRetimerNode(const rclcpp::NodeOptions & options)
: rclcpp::Node("scan_retimer", options),
  stamp_offset_(korvane_common::declare_settings(*this, settings_table()).number("stamp_offset")),
  scan_check_(korvane_lidar::node_log_sink(*this), korvane_lidar::node_clock_ns(*this))
{
  scan_pub_ = create_publisher<sensor_msgs::msg::LaserScan>("scan_out", rclcpp::SensorDataQoS());
  scan_sub_ = create_subscription<sensor_msgs::msg::LaserScan>(
    "scan_in", rclcpp::SensorDataQoS(),
    [this](sensor_msgs::msg::LaserScan::SharedPtr scan) {on_scan_in(std::move(scan));});
  RCLCPP_INFO(
    get_logger(),
    "single-lidar scan normalizer ready: scan_in -> scan_out (restamps, fixes angle_max to "
    "match ranges) stamp_offset=%ss",
    korvane_common::format_fixed(stamp_offset_, 3).c_str());
}

void ScanRetimerNode::on_scan_in(sensor_msgs::msg::LaserScan::SharedPtr scan)
{
  if (!scan_check_.accept(korvane_lidar::scan_geometry_of(*scan))) {
    return;
  }
  // The one copy of the scan; it is handed to the publisher whole.
  auto out = std::make_unique<sensor_msgs::msg::LaserScan>(*scan);
  const std::int64_t stamp_ns =
    korvane_lidar::retimed_stamp_ns(now().nanoseconds(), out->scan_time, stamp_offset_);
  out->header.stamp.sec = static_cast<std::int32_t>(stamp_ns / 1000000000);
  out->header.stamp.nanosec = static_cast<std::uint32_t>(stamp_ns % 1000000000);
  if (out->ranges.size() > 1) {
    // Finite: the check refused a scan whose last beam's angle overflows.
    out->angle_max =
      korvane_lidar::last_beam_angle(out->angle_min, out->angle_increment, out->ranges.size());
  } else if (!std::isfinite(out->angle_max)) {
    // No second beam to place the last one by: the first angle stands for it, so that the
    // scan is not passed on with an angle that is no number.
    out->angle_max = out->angle_min;
  }
  scan_pub_->publish(std::move(out));
}

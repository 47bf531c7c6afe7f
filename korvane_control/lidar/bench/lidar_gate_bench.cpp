// Gate time per scan with every gate on and the pose looked up in a filled transform buffer,
// on a 500 x 500 map and on a 4000 x 4000 map holding the same room, the two timed in turns.
// Prints the large-map time over the small-map time; nothing per scan may grow with the map.
// Exit 1 when a ratio is above kBound or a gate did not pass the room's scan on every timed call.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "korvane_lidar/scan_gate.hpp"
#include "tf2/buffer_core.h"
#include "warm_heap.hpp"

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr double kRoomHalf = 4.0;  // a 8 x 8 m room centred on the map origin's (10, 10)
constexpr double kCentre = 10.0;

// The room's walls in a grid of 5 cm cells of `side` cells from the origin.
korvane_lidar::MapGrid room_map(std::uint32_t side)
{
  korvane_lidar::MapGrid m;
  m.resolution = 0.05f;
  m.width = side;
  m.height = side;
  auto cells = std::make_shared<std::vector<std::int8_t>>(
    static_cast<std::size_t>(side) * side, 0);
  const auto cell = [](double metres) {return static_cast<std::int64_t>(metres / 0.05);};
  const std::int64_t low = cell(kCentre - kRoomHalf);
  const std::int64_t high = cell(kCentre + kRoomHalf);
  for (std::int64_t i = low; i <= high; ++i) {
    for (std::int64_t wall : {low, high}) {
      (*cells)[static_cast<std::size_t>(wall * side + i)] = 100;
      (*cells)[static_cast<std::size_t>(i * side + wall)] = 100;
    }
  }
  m.cells = cells;
  return m;
}

// A full turn of `beams` from the room's centre, slightly off the cell centres.
std::vector<float> room_ranges(int beams)
{
  std::vector<float> ranges(static_cast<std::size_t>(beams));
  for (int i = 0; i < beams; ++i) {
    const double a = -kPi + 2.0 * kPi * i / beams;
    const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    ranges[i] = static_cast<float>(std::min(c > 1e-9 ? kRoomHalf / c : 1e9,
      s > 1e-9 ? kRoomHalf / s : 1e9) - 0.01);
  }
  return ranges;
}

geometry_msgs::msg::TransformStamped transform(
  const std::string & parent, const std::string & child, double t, double x, double y)
{
  geometry_msgs::msg::TransformStamped ts;
  ts.header.frame_id = parent;
  ts.child_frame_id = child;
  ts.header.stamp.sec = static_cast<std::int32_t>(t);
  ts.header.stamp.nanosec = static_cast<std::uint32_t>((t - std::floor(t)) * 1e9);
  ts.transform.translation.x = x;
  ts.transform.translation.y = y;
  ts.transform.rotation.w = 1.0;
  return ts;
}

// Measured at 0.91 to 1.16; a gate whose work per scan grew with the map's side would be near
// 8, with its cells 64.
constexpr double kBound = 1.4;

}  // namespace

int main()
{
  korvane_bench::report_title(
    "lidar_gate_bench", "scan gate time per scan on a 4000 x 4000 map against a 500 x 500 one");
  korvane_bench::keep_freed_memory();
  // map -> odom static, odom -> base_link at 20 Hz for 10 s, base_link -> laser static.
  tf2::BufferCore buffer;
  buffer.setTransform(transform("map", "odom", 0.0, kCentre, kCentre), "bench", true);
  buffer.setTransform(transform("base_link", "laser", 0.0, 0.0, 0.0), "bench", true);
  for (int i = 0; i <= 200; ++i) {
    buffer.setTransform(transform("odom", "base_link", 100.0 + i * 0.05, 0.0, 0.0), "bench");
  }
  const tf2::TimePoint stamp = tf2::timeFromSec(105.025);
  const korvane_lidar::PoseLookup lookup = [&](std::string &) {
      const auto t = buffer.lookupTransform("map", "laser", stamp);
      const auto & q = t.transform.rotation;
      return std::optional<korvane_lidar::Pose2>(korvane_lidar::Pose2{
          t.transform.translation.x, t.transform.translation.y,
          std::atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z))});
    };

  korvane_lidar::GateSettings settings;
  settings.bootstrap_scan_count = 0;
  settings.debug_log_every_n_scans = 1000000000;
  const auto quiet = [](korvane_lidar::LogLevel, const std::string &) {};
  const auto clock = [] {return std::int64_t{0};};

  bool ok = true;
  std::printf("beams  map_500_us  map_4000_us\n");
  for (int beams : {720, 2000}) {
    const std::vector<float> ranges = room_ranges(beams);
    const korvane_lidar::BeamScan scan{static_cast<float>(-kPi),
      static_cast<float>(2.0 * kPi / beams), 0.05f, 12.0f, ranges.data(), ranges.size(), nullptr,
      0};
    korvane_lidar::ScanGate small(settings, quiet, clock);
    korvane_lidar::ScanGate large(settings, quiet, clock);
    small.on_map(room_map(500));
    large.on_map(room_map(4000));
    const std::vector<double> seconds = lidar_bench::seconds_per_call_in_turns({
        [&] {small.on_scan(scan, lookup);}, [&] {large.on_scan(scan, lookup);}});
    std::printf("%5d  %10.2f  %11.2f\n", beams, seconds[0] * 1e6, seconds[1] * 1e6);
    const std::string size = std::to_string(beams) + " beams";
    ok &= korvane_bench::report_ratio(
      ("4000 px map / 500 px map, " + size).c_str(), seconds[1] / seconds[0], kBound);
    ok &= korvane_bench::report_check(("every timed scan passed on both maps, " + size).c_str(),
      small.scans_seen() > 0 && small.pass_count() == small.scans_seen() &&
      large.scans_seen() > 0 && large.pass_count() == large.scans_seen());
  }
  return ok ? 0 : 1;
}

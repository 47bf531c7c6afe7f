// Gate time per scan with every gate on and the pose looked up in a filled transform buffer,
// on a 500 x 500 map and on a 4000 x 4000 map holding the same room, against the map reads of
// a gate done plainly on the small map (the same pose look-up, and per sampled beam its end
// point and every cell of the discs the overlap and ghost gates look into), the three timed in
// turns. Prints the small-map time over that reference, and the large-map time over the
// small-map time: nothing per scan may grow with the map. Exit 1 when a ratio is above its
// bound or a gate did not pass the room's scan on every timed call.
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

// Measured at 0.92 to 1.11; a gate whose work per scan grew with the map's side would be near
// 8, with its cells 64. A gate slower on every map leaves this ratio as it is: kMapReadsBound
// holds it.
constexpr double kBound = 1.4;
// The gate against the plain map reads: measured at 1.59 to 2.14; with the gate at twice its
// time 2.83 to 4.35 (3.70 and more but once).
constexpr double kMapReadsBound = 2.5;

volatile std::int64_t sink = 0;

// The map reads of a gate on one scan, plainly: the pose, and per sampled beam its end point
// in the map and the occupied cells of the discs of the overlap radius and of the ghost gate's
// inner offset around it, every cell of both read.
void bare_map_reads(
  const korvane_lidar::BeamScan & scan, const korvane_lidar::PoseLookup & lookup,
  const korvane_lidar::MapGrid & map, const korvane_lidar::GateSettings & settings)
{
  std::string error;
  const std::optional<korvane_lidar::Pose2> pose = lookup(error);
  if (!pose) {
    return;
  }
  const std::vector<std::int8_t> & cells = *map.cells;
  const auto width = static_cast<std::int64_t>(map.width);
  const auto height = static_cast<std::int64_t>(map.height);
  std::int64_t occupied = 0;
  const auto count_disc = [&](std::int64_t column, std::int64_t row, double radius) {
      const auto k = static_cast<std::int64_t>(std::ceil(radius / map.resolution));
      for (std::int64_t dy = -k; dy <= k; ++dy) {
        for (std::int64_t dx = -k; dx <= k; ++dx) {
          const std::int64_t c = column + dx;
          const std::int64_t r = row + dy;
          if (dx * dx + dy * dy <= k * k && c >= 0 && r >= 0 && c < width && r < height) {
            occupied += cells[static_cast<std::size_t>(r * width + c)] > 49;
          }
        }
      }
    };
  const auto stride = static_cast<std::size_t>(settings.sample_stride);
  for (std::size_t i = 0; i < scan.range_count; i += stride) {
    const double a = pose->yaw + scan.angle_min + static_cast<double>(i) * scan.angle_increment;
    const double x = pose->x + scan.ranges[i] * std::cos(a);
    const double y = pose->y + scan.ranges[i] * std::sin(a);
    const auto column = static_cast<std::int64_t>(std::floor((x - map.origin_x) / map.resolution));
    const auto row = static_cast<std::int64_t>(std::floor((y - map.origin_y) / map.resolution));
    count_disc(column, row, settings.occupied_near_radius);
    count_disc(column, row, settings.ghost_min_offset);
  }
  sink = sink + occupied;
}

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
  std::printf("beams  map_reads_us  map_500_us  map_4000_us\n");
  for (int beams : {720, 2000}) {
    const std::vector<float> ranges = room_ranges(beams);
    const korvane_lidar::BeamScan scan{static_cast<float>(-kPi),
      static_cast<float>(2.0 * kPi / beams), 0.05f, 12.0f, ranges.data(), ranges.size(), nullptr,
      0};
    korvane_lidar::ScanGate small(settings, quiet, clock);
    korvane_lidar::ScanGate large(settings, quiet, clock);
    const korvane_lidar::MapGrid small_map = room_map(500);
    small.on_map(small_map);
    large.on_map(room_map(4000));
    const std::vector<double> seconds = lidar_bench::seconds_per_call_in_turns({
        [&] {small.on_scan(scan, lookup);}, [&] {large.on_scan(scan, lookup);},
        [&] {bare_map_reads(scan, lookup, small_map, settings);}});
    std::printf("%5d  %12.2f  %10.2f  %11.2f\n", beams, seconds[2] * 1e6, seconds[0] * 1e6,
      seconds[1] * 1e6);
    const std::string size = std::to_string(beams) + " beams";
    ok &= korvane_bench::report_ratio(("500 px map / plain map reads, " + size).c_str(),
      seconds[0] / seconds[2], kMapReadsBound);
    ok &= korvane_bench::report_ratio(
      ("4000 px map / 500 px map, " + size).c_str(), seconds[1] / seconds[0], kBound);
    ok &= korvane_bench::report_check(("every timed scan passed on both maps, " + size).c_str(),
      small.scans_seen() > 0 && small.pass_count() == small.scans_seen() &&
      large.scans_seen() > 0 && large.pass_count() == large.scans_seen());
  }
  return ok ? 0 : 1;
}

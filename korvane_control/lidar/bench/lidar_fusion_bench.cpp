// Merge time per front/back scan pair against the trigonometry every beam costs at least
// (one sine/cosine pair, one hypot and one atan2 per beam of the same scans), measured in turns
// in the same run, for 400, 1000 and 2000 beams per lidar. The scans are those of a 6 x 4 m
// room around the base, so the merged scan must be that room: every bin with a point holds the
// wall's distance at its bearing, and nearly every bin that a usable beam falls in has one.
// Exit 1 when a ratio is above kBound or the merged scan is not the room.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "korvane_lidar/scan_merger.hpp"
#include "warm_heap.hpp"

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr double kHalfLength = 3.0;  // the room's walls at x = +-3 m and y = +-2 m
constexpr double kHalfWidth = 2.0;
// Measured at 0.87 to 1.08; with the merge at twice its time, 1.82 to 2.23.
constexpr double kBound = 1.5;

// The distance from (x, 0) in the base frame to the room's wall along the bearing.
double wall_distance(double x, double bearing)
{
  const double c = std::cos(bearing);
  const double s = std::sin(bearing);
  double t = 1e9;
  if (c > 1e-12) {
    t = std::min(t, (kHalfLength - x) / c);
  } else if (c < -1e-12) {
    t = std::min(t, (-kHalfLength - x) / c);
  }
  if (std::fabs(s) > 1e-12) {
    t = std::min(t, kHalfWidth / std::fabs(s));
  }
  return t;
}

struct Scan
{
  std::vector<float> ranges;
  std::vector<float> intensities;
  korvane_lidar::BeamScan view;
};

// A full turn of `beams` from a lidar at `mount` (yaw 0 or pi), with a dropout every 101 beams.
Scan room_scan(int beams, const korvane_lidar::MountPose & mount)
{
  Scan s;
  s.ranges.resize(static_cast<std::size_t>(beams));
  s.intensities.resize(s.ranges.size());
  const double step = 2.0 * kPi / beams;
  for (int i = 0; i < beams; ++i) {
    const double a = -kPi + i * step;
    s.ranges[i] = (i % 101 == 0) ? std::nanf("") :
      static_cast<float>(wall_distance(mount.x, a + mount.yaw));
    s.intensities[i] = static_cast<float>(100 + i % 50);
  }
  s.view = {static_cast<float>(-kPi), static_cast<float>(step), 0.05f, 12.0f, s.ranges.data(),
    s.ranges.size(), s.intensities.data(), s.intensities.size()};
  return s;
}

korvane_lidar::MergeSettings defaults()
{
  korvane_lidar::MergeSettings s;
  s.front = {0.2, 0.0, 0.0};
  s.back = {-0.2, 0.0, kPi};
  s.valid_half_angle = 103.0 * kPi / 180.0;
  s.resolution = 0.5 * kPi / 180.0;
  s.bin_count = korvane_lidar::bin_count_for(0.5);
  s.min_neighbors = 1;
  s.neighbor_window_bins = korvane_lidar::neighbor_window_bins_for(2.0, 0.5);
  s.neighbor_dist_tol = 0.3;
  return s;
}

// The bins a usable beam of the scan falls in (inside the field of view, a finite range).
void bins_hit(const Scan & scan, const korvane_lidar::MountPose & mount,
  const korvane_lidar::MergeSettings & settings, std::set<int> & bins)
{
  for (std::size_t i = 0; i < scan.ranges.size(); ++i) {
    const double a = scan.view.angle_min + i * static_cast<double>(scan.view.angle_increment);
    const double r = scan.ranges[i];
    if (!std::isfinite(r) || std::fabs(a) > settings.valid_half_angle) {
      continue;
    }
    const double x = mount.x + r * std::cos(a + mount.yaw);
    const double y = mount.y + r * std::sin(a + mount.yaw);
    bins.insert(static_cast<int>((std::atan2(y, x) + kPi) / settings.resolution) %
      settings.bin_count);
  }
}

// Whether the merged bins are the room: each finite bin within 1 % and 1 cm of the wall's
// distance at its centre bearing (the distance changes by less across half a bin), and at
// least 95 % of the bins a usable beam falls in holding a point.
bool is_the_room(const korvane_lidar::MergedBins & merged, const Scan & front, const Scan & back,
  const korvane_lidar::MergeSettings & settings)
{
  int filled = 0;
  int off_the_wall = 0;
  for (int bin = 0; bin < settings.bin_count; ++bin) {
    const float range = merged.ranges[static_cast<std::size_t>(bin)];
    if (!std::isfinite(range)) {
      continue;
    }
    ++filled;
    const double wall = wall_distance(0.0, -kPi + (bin + 0.5) * settings.resolution);
    if (std::fabs(range - wall) > 0.01 * wall + 0.01) {
      ++off_the_wall;
    }
  }
  std::set<int> hit;
  bins_hit(front, settings.front, settings, hit);
  bins_hit(back, settings.back, settings, hit);
  std::printf("  %d bins filled of %zu that a usable beam falls in, %d off the walls\n", filled,
    hit.size(), off_the_wall);
  return off_the_wall == 0 && filled >= 0.95 * static_cast<double>(hit.size());
}

volatile double sink = 0.0;

}  // namespace

int main()
{
  korvane_bench::report_title(
    "lidar_fusion_bench", "front and back scan merge against the per-beam trigonometry");
  korvane_bench::keep_freed_memory();
  const korvane_lidar::MergeSettings settings = defaults();
  const korvane_lidar::ScanMerger merger(settings);
  bool ok = true;
  std::printf("beams/lidar  merge_us  reference_us\n");
  for (int beams : {400, 1000, 2000}) {
    const Scan front = room_scan(beams, settings.front);
    const Scan back = room_scan(beams, settings.back);
    korvane_lidar::MergedBins merged;
    const std::vector<double> seconds = lidar_bench::seconds_per_call_in_turns({
        [&] {merged = merger.merge(front.view, back.view);},
        [&] {
          double sum = 0.0;
          for (const Scan * s : {&front, &back}) {
            double a = s->view.angle_min;
            for (const float r : s->ranges) {
              const double x = r * std::cos(a) + 0.2;
              const double y = r * std::sin(a);
              sum += std::hypot(x, y) + std::atan2(y, x);
              a += s->view.angle_increment;
            }
          }
          sink = sink + sum;
        }});
    std::printf("%11d  %8.2f  %12.2f\n", beams, seconds[0] * 1e6, seconds[1] * 1e6);
    const std::string size = std::to_string(beams) + " beams per lidar";
    ok &= korvane_bench::report_ratio(
      ("merge / trigonometry, " + size).c_str(), seconds[0] / seconds[1], kBound);
    ok &= korvane_bench::report_check(("the merged scan is the room, " + size).c_str(),
      is_the_room(merged, front, back, settings));
  }
  return ok ? 0 : 1;
}

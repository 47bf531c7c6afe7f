// Merge time per front/back scan pair against the trigonometry every beam costs at least
// (one sine/cosine pair, one hypot and one atan2 per beam of the same scans), measured in the
// same run. Prints the ratio per scan size; the merge should stay within 1.5 of the reference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_timing.hpp"
#include "korvane_lidar/scan_merger.hpp"

namespace
{

constexpr double kPi = 3.141592653589793;

struct Scan
{
  std::vector<float> ranges;
  std::vector<float> intensities;
  korvane_lidar::BeamScan view;
};

// A full turn of `beams` returns from a rectangular room with some clutter and a few dropouts.
Scan room_scan(int beams, double mount_x)
{
  Scan s;
  s.ranges.resize(static_cast<std::size_t>(beams));
  s.intensities.resize(s.ranges.size());
  const double step = 2.0 * kPi / beams;
  for (int i = 0; i < beams; ++i) {
    const double a = -kPi + i * step;
    const double c = std::fabs(std::cos(a)), sn = std::fabs(std::sin(a));
    const double wall = std::min(c > 1e-9 ? (3.0 - mount_x) / c : 1e9, sn > 1e-9 ? 2.0 / sn : 1e9);
    const double clutter = (i % 37 < 5) ? 0.6 : 0.0;
    s.ranges[i] = (i % 101 == 0) ? std::nanf("") : static_cast<float>(wall - clutter);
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

volatile double sink = 0.0;

}  // namespace

int main()
{
  const korvane_lidar::ScanMerger merger(defaults());
  std::printf("beams/lidar  merge_us  reference_us  ratio\n");
  for (int beams : {400, 1000, 2000}) {
    const Scan front = room_scan(beams, 0.2);
    const Scan back = room_scan(beams, -0.2);
    const double merge = lidar_bench::seconds_per_call([&] {
        const korvane_lidar::MergedBins bins = merger.merge(front.view, back.view);
        sink = sink + bins.ranges[360];
      });
    const double reference = lidar_bench::seconds_per_call([&] {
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
      });
    std::printf("%11d  %8.2f  %12.2f  %5.2f\n", beams, merge * 1e6, reference * 1e6,
      merge / reference);
  }
  return 0;
}

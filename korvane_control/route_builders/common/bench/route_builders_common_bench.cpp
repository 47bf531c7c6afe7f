// Times the exact distance transforms on two 4000 x 4000 maps (a building floor and a field
// of scattered obstacles with long walls) against OpenCV's precise L2 distance transform on
// the same mask, all on one thread in this process and timed in turns, and prints the ratios.
// The bounds (kDistanceBound, kEuclideanBound, kNearestBound) sit above the ratios measured
// and below those of each transform at twice its time.
// Exit 1 when a bound is missed, when the distances differ from OpenCV's, or when a nearest
// cell is not a background cell at the cell's own distance.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_clock.hpp"
#include "bench_report.hpp"
#include "floor_plan.hpp"
#include "warm_heap.hpp"
#include "korvane_route_builders/distance_transform.hpp"

namespace kr = korvane_route_builders;

namespace
{

constexpr int kSide = 4000;
constexpr int kRepeats = 5;
// Passes over both maps, each transform's best run kept over all of them: one pass in which a
// transform was slow in every run (once read 3.5 times its usual time on a loaded machine) is
// outdone by the other.
constexpr int kPasses = 2;
// Measured at 0.33 to 0.59, 0.42 to 0.70 and 0.40 to 0.78 (the highest with the topology
// builder's benchmark running beside it), and with each transform at twice its time 0.70 to
// 0.98, 0.81 to 1.11 and 0.84 to 1.08.
constexpr double kDistanceBound = 0.65;
constexpr double kEuclideanBound = 0.76;
constexpr double kNearestBound = 0.81;

// The building floor: free space (1) between walls (0).
kr::Grid<std::uint8_t> floor_map()
{
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(kSide, kSide);
  kr::Grid<std::uint8_t> mask(kSide, kSide, 1);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    mask.data()[i] = pixels[i] != 0 ? 1 : 0;
  }
  return mask;
}

// Free space with scattered obstacle cells and a few long walls.
kr::Grid<std::uint8_t> scattered_map()
{
  kr::Grid<std::uint8_t> mask(kSide, kSide, 1);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(0, kSide - 1);
  for (int i = 0; i < kSide * kSide / 500; ++i) {
    mask(pos(rng), pos(rng)) = 0;
  }
  for (int i = 0; i < 40; ++i) {
    const int a = pos(rng);
    const int from = pos(rng);
    const int to = std::min(kSide, from + kSide / 4);
    for (int j = from; j < to; ++j) {
      if (i % 2 == 0) {
        mask(a, j) = 0;
      } else {
        mask(j, a) = 0;
      }
    }
  }
  return mask;
}

// Whether each cell's nearest background cell is a background cell at the cell's squared
// distance.
bool nearest_cells_hold(
  const kr::Grid<std::uint8_t> & mask, const kr::DistanceTransformWithNearest & result)
{
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      const std::int32_t nearest = result.nearest(r, c);
      const int nr = nearest / kSide;
      const int nc = nearest % kSide;
      const std::int64_t dr = r - nr;
      const std::int64_t dc = c - nc;
      if (nearest < 0 || mask(nr, nc) != 0 ||
        dr * dr + dc * dc != result.squared_distance(r, c))
      {
        return false;
      }
    }
  }
  return true;
}

// One map, the four transforms' best times and their latest results.
struct MapTimes
{
  MapTimes(const char * map_name, kr::Grid<std::uint8_t> map_mask)
  : name(map_name), mask(std::move(map_mask)) {}

  const char * name;
  kr::Grid<std::uint8_t> mask;
  std::array<double, 4> ms = kr::bench::unmeasured<4>();  // OpenCV's, then the three
  kr::Grid<std::int64_t> squared;
  kr::Grid<double> euclidean;
  kr::DistanceTransformWithNearest with_nearest;
  cv::Mat theirs;
};

// kRepeats runs of the four transforms in turns on one map.
void time_map(MapTimes & m)
{
  const cv::Mat src(kSide, kSide, CV_8UC1, m.mask.data());
  const std::vector<double> ms = kr::bench::best_of_in_turns(kRepeats, {
      [&] {cv::distanceTransform(src, m.theirs, cv::DIST_L2, cv::DIST_MASK_PRECISE);},
      [&] {m.squared = kr::squared_distance_transform(m.mask);},
      [&] {m.euclidean = kr::euclidean_distance_transform(m.mask);},
      [&] {m.with_nearest = kr::squared_distance_transform_with_nearest(m.mask);}});
  for (std::size_t k = 0; k < ms.size(); ++k) {
    kr::bench::keep_least(m.ms[k], ms[k]);
  }
}

// One map's times, ratios and checks; whether every bound and check held.
bool report_map(const MapTimes & m)
{
  double worst = 0.0;
  bool same = m.squared == m.with_nearest.squared_distance;
  for (int r = 0; r < kSide; ++r) {
    const float * t = m.theirs.ptr<float>(r);
    for (int c = 0; c < kSide; ++c) {
      worst = std::max(worst, std::abs(m.euclidean(r, c) - t[c]));
      same = same && m.euclidean(r, c) == std::sqrt(static_cast<double>(m.squared(r, c)));
    }
  }
  const std::array<double, 4> & ms = m.ms;
  std::printf("%s map, %d x %d, one thread, best of %d passes of %d runs in turns\n", m.name,
    kSide, kSide, kPasses, kRepeats);
  std::printf("  cv::distanceTransform DIST_L2 PRECISE:   %8.1f ms\n", ms[0]);
  std::printf("  squared_distance_transform:              %8.1f ms\n", ms[1]);
  std::printf("  euclidean_distance_transform:            %8.1f ms\n", ms[2]);
  std::printf("  squared_distance_transform_with_nearest: %8.1f ms\n", ms[3]);
  std::printf("  largest difference from OpenCV:          %8.2g cells\n", worst);
  bool ok = korvane_bench::report_ratio(
    "squared_distance_transform / OpenCV", ms[1] / ms[0], kDistanceBound);
  ok &= korvane_bench::report_ratio(
    "euclidean_distance_transform / OpenCV", ms[2] / ms[0], kEuclideanBound);
  ok &= korvane_bench::report_ratio(
    "squared_distance_transform_with_nearest / OpenCV", ms[3] / ms[0], kNearestBound);
  ok &= korvane_bench::report_check("the distances are OpenCV's (within 0.01 cells)",
    worst < 1e-2 && same);
  ok &= korvane_bench::report_check("every nearest cell is background at that distance",
    nearest_cells_hold(m.mask, m.with_nearest));
  return ok;
}

}  // namespace

int main()
{
  korvane_bench::report_title("route_builders_common_bench",
    "exact distance transforms against cv::distanceTransform on two 4000 x 4000 maps");
  cv::setNumThreads(1);
  korvane_bench::keep_freed_memory();
  std::array<MapTimes, 2> maps = {MapTimes("floor", floor_map()),
    MapTimes("scattered", scattered_map())};
  for (int pass = 0; pass < kPasses; ++pass) {
    for (MapTimes & m : maps) {
      time_map(m);
    }
  }
  bool ok = true;
  for (const MapTimes & m : maps) {
    ok &= report_map(m);
  }
  return ok ? 0 : 1;
}

// Timing of the Voronoi-topology builder's pixel stages on generated building floors (the
// floor plan of the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m. Run by
// hand, never by ctest. Prints milliseconds per stage (load, inflate, ridges, small
// components, thinning, degrees) and ratios measured in this run:
// - the ridge tests after the distance transform against cv::distanceTransform (DIST_L2,
//   DIST_MASK_PRECISE) of the same free mask (at most 1.0);
// - the thinning against cv::ximgproc::thinning on a zero-padded copy of the same mask
//   (at most 1.0, with the same trace);
// - remove_small_components against cv::connectedComponentsWithStats alone (at most 1.5);
// - every stage 2000 px over 1000 px (four times the area: at most 5).
// Exits with status 1 when a bound is missed or the traces differ.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_clock.hpp"
#include "bench_report.hpp"
#include "floor_plan.hpp"
#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/pgm_image.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"
#include "korvane_topology/map_input.hpp"
#include "korvane_topology/topology_trace.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;

namespace
{

constexpr double kResolution = 0.05;
constexpr double kClearance = 0.26;
constexpr int kRuns = 3;

using korvane_route_builders::bench::best_of;
using korvane_route_builders::bench::report_ratio;
using korvane_route_builders::bench::report_stage_scaling;
using korvane_route_builders::bench::milliseconds;

enum Stage {kLoad, kInflate, kRidges, kSmallComponents, kThinning, kDegrees, kStages};
const std::array<const char *, kStages> kStageNames = {
  "load", "inflate", "ridges", "small components", "thinning", "degrees"};

struct Timings
{
  std::array<double, kStages> stage{};
  double ridge_tests = 0.0;      // ridges minus their distance transform
  double cv_distance = 0.0;
  double cv_thinning = 0.0;
  double cv_components = 0.0;
  bool same_trace = false;
};

cv::Mat padded_view(const kr::Grid<std::uint8_t> & mask)
{
  const cv::Mat view(mask.rows(), mask.cols(), CV_8UC1, const_cast<std::uint8_t *>(mask.data()));
  cv::Mat padded;
  cv::copyMakeBorder(view * 255, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
  return padded;
}

Timings time_floor(int side)
{
  Timings t;
  std::ostringstream sink;
  const std::string path = "/tmp/topology_bench_floor_" + std::to_string(::getpid()) + ".pgm";
  kr::Grid<std::uint8_t> grey(side, side);
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
  std::copy(pixels.begin(), pixels.end(), grey.data());
  // The floor's free grey (254) is free for this builder too (250 or more).
  kr::write_p5_image(path, "bench floor", grey);

  kt::OccupancyGrid occupancy;
  t.stage[kLoad] = best_of(kRuns, [&] {occupancy = *kt::load_occupancy_grid(path, 0, sink, sink);});
  ::unlink(path.c_str());

  kr::Grid<float> inflated;
  t.stage[kInflate] = best_of(kRuns,
    [&] {inflated = kt::inflate_obstacles(occupancy.occupancy, kResolution, kClearance, sink);});

  kr::VoronoiRidges ridges;
  t.stage[kRidges] = best_of(kRuns,
    [&] {ridges = kr::extract_voronoi_ridges(inflated, kResolution, 0.0, 2, sink);});

  kr::Grid<std::uint8_t> free(side, side);
  for (std::size_t i = 0; i < free.size(); ++i) {
    free.data()[i] = inflated.data()[i] < 0.5f;
  }
  const double edt = best_of(kRuns, [&] {kr::squared_distance_transform_with_nearest(free);});
  t.ridge_tests = std::max(t.stage[kRidges] - edt, 0.0);
  const cv::Mat free_view(side, side, CV_8UC1, free.data());
  cv::Mat cv_dist;
  t.cv_distance = best_of(kRuns,
    [&] {cv::distanceTransform(free_view, cv_dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);});

  kr::Grid<std::uint8_t> cleaned;
  t.stage[kSmallComponents] = best_of(kRuns,
    [&] {cleaned = kr::remove_small_components(ridges.ridges, 3, sink);});
  const cv::Mat ridge_view(side, side, CV_8UC1, ridges.ridges.data());
  cv::Mat labels, stats, centroids;
  t.cv_components = best_of(kRuns, [&] {
      cv::connectedComponentsWithStats(ridge_view, labels, stats, centroids, 8, CV_32S,
      cv::CCL_WU);
    });

  kr::Grid<std::uint8_t> trace;
  t.stage[kThinning] = best_of(kRuns, [&] {trace = kt::thin_mask_for_topology(cleaned);});
  const cv::Mat padded = padded_view(cleaned);
  cv::Mat theirs;
  t.cv_thinning = best_of(kRuns,
    [&] {cv::ximgproc::thinning(padded, theirs, cv::ximgproc::THINNING_ZHANGSUEN);});
  t.same_trace = true;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      t.same_trace = t.same_trace && (trace(r, c) != 0) == (theirs.at<std::uint8_t>(r + 1, c + 1) != 0);
    }
  }

  t.stage[kDegrees] = best_of(kRuns, [&] {
      kt::compute_skeleton_branch_degree(trace);
      kr::compute_skeleton_degree(cleaned);
    });
  return t;
}

}  // namespace

int main()
{
  cv::setNumThreads(1);
  const Timings small = time_floor(1000);
  const Timings large = time_floor(2000);
  bool ok = small.same_trace && large.same_trace;

  std::printf("topology pixel stages on the generated floor, one thread, best of %d runs\n", kRuns);
  for (const auto * t : {&small, &large}) {
    const int side = t == &small ? 1000 : 2000;
    std::printf("%d px (cv::distanceTransform %.1f ms, ximgproc::thinning %.1f ms, "
      "connectedComponentsWithStats %.1f ms)\n", side, t->cv_distance, t->cv_thinning,
      t->cv_components);
    ok &= report_ratio("ridge tests after the EDT / cv::distanceTransform",
      t->ridge_tests / t->cv_distance, 1.0);
    ok &= report_ratio("thinning / cv::ximgproc::thinning", t->stage[kThinning] / t->cv_thinning,
      1.0);
    ok &= report_ratio("remove_small_components / connectedComponentsWithStats",
      t->stage[kSmallComponents] / t->cv_components, 1.5);
    std::printf("  same trace as cv::ximgproc::thinning: %s\n", t->same_trace ? "yes" : "NO");
  }
  ok &= report_stage_scaling(kStageNames, small.stage, large.stage, 1000, 2000, 5.0);
  return ok ? 0 : 1;
}

// Timing of the Voronoi-regions builder's pixel stages on generated building floors (the
// floor plan of the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m. Run by
// hand, never by ctest. Every stage works on the same input each run: the output of the stage
// before it, computed once per floor. After one warm-up run per floor, the two floors (and
// the OpenCV references) are timed in turns and the best of several runs kept. Prints
// milliseconds per stage and ratios measured in this run:
// - the thinning against cv::ximgproc::thinning on a zero-padded copy of the same mask
//   (at most 1.0, with the same skeleton);
// - the node regions against cv::connectedComponentsWithStats twice and one cv::dilate on
//   the same skeleton (at most 3);
// - every stage 2000 px over 1000 px (four times the area: at most 5).
// Exits with status 1 when a bound is missed or the skeletons differ.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_clock.hpp"
#include "bench_report.hpp"
#include "floor_plan.hpp"
#include "korvane_region/corridors.hpp"
#include "korvane_region/map_input.hpp"
#include "korvane_region/node_regions.hpp"
#include "korvane_region/skeleton.hpp"
#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/pgm_image.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;

namespace
{

constexpr double kResolution = 0.05;
constexpr double kClearance = 0.26;
constexpr int kRuns = 5;
constexpr int kSides[] = {1000, 2000};

using korvane_route_builders::bench::best_of_in_turns;
using korvane_route_builders::bench::report_ratio;
using korvane_route_builders::bench::report_stage_scaling;

enum Stage {kLoad, kInflate, kRidges, kThinning, kSmallComponents, kDegrees, kNodeRegions,
  kCorridors, kStages};
const std::array<const char *, kStages> kStageNames = {
  "load", "inflate", "ridges", "thinning", "small components", "degrees", "node regions",
  "corridors"};

// One floor with every stage's latest output, which the next stage reads.
struct Floor
{
  explicit Floor(int floor_side)
  : side(floor_side),
    path("/tmp/region_bench_floor_" + std::to_string(::getpid()) + "_" +
      std::to_string(floor_side) + ".pgm")
  {
    kr::Grid<std::uint8_t> grey(side, side);
    const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
    std::copy(pixels.begin(), pixels.end(), grey.data());
    kr::write_p5_image(path, "bench floor", grey);
  }
  ~Floor() {::unlink(path.c_str());}
  Floor(const Floor &) = delete;
  Floor & operator=(const Floor &) = delete;

  int side;
  std::string path;
  std::ostringstream sink;  // the stages' metric lines

  kr::OccupancyGrid occupancy;
  kr::Grid<float> inflated;
  kr::VoronoiRidges ridges;
  kr::Grid<std::uint8_t> skeleton;
  kr::Grid<std::uint8_t> cleaned;
  kr::Grid<std::uint8_t> degree;
  kg::NodeRegions regions;
  std::vector<kg::TracedEdge> edges;

  // The OpenCV references' inputs and outputs.
  cv::Mat padded_ridges;
  cv::Mat cv_skeleton;
  cv::Mat labels, stats, centroids, dilated;
};

// The stage's work on one floor.
void run_stage(Stage stage, Floor & f)
{
  switch (stage) {
    case kLoad:
      f.occupancy = *kg::load_occupancy_grid(f.path, kr::kDefaultFreeThresh,
        kr::kDefaultOccupiedThresh, 0, f.sink);
      break;
    case kInflate:
      f.inflated = kr::inflate_obstacles(f.occupancy.cells, kResolution, kClearance, f.sink);
      break;
    case kRidges:
      f.ridges = kr::extract_voronoi_ridges(f.inflated, kResolution, 0.0, 2, f.sink);
      break;
    case kThinning:
      f.skeleton = kg::zhang_suen_thinning(f.ridges.ridges, kg::kThinningPasses, f.sink);
      break;
    case kSmallComponents:
      f.cleaned = kr::remove_small_components(f.skeleton, 3, f.sink);
      break;
    case kDegrees:
      f.degree = kr::compute_skeleton_degree(f.cleaned);
      break;
    case kNodeRegions:
      f.regions = kg::label_node_regions(f.cleaned, f.degree, f.ridges.distance_m);
      break;
    case kCorridors:
      f.edges = kg::trace_edges_between_regions(f.cleaned, f.regions.region_labels);
      break;
    case kStages:
      break;
  }
}

// The reference of the thinning: cv::ximgproc::thinning of the zero-padded ridge mask.
void cv_thinning(Floor & f)
{
  cv::ximgproc::thinning(f.padded_ridges, f.cv_skeleton, cv::ximgproc::THINNING_ZHANGSUEN);
}

// The reference of the node regions: the two labellings and the dilation they are built on.
void cv_regions(Floor & f)
{
  const cv::Mat skeleton(f.side, f.side, CV_8UC1, f.cleaned.data());
  cv::connectedComponentsWithStats(skeleton, f.labels, f.stats, f.centroids, 8, CV_32S,
    cv::CCL_WU);
  cv::dilate(skeleton, f.dilated, cv::Mat::ones(3, 3, CV_8U));
  cv::connectedComponentsWithStats(f.dilated, f.labels, f.stats, f.centroids, 8, CV_32S,
    cv::CCL_WU);
}

bool same_skeleton(const Floor & f)
{
  for (int r = 0; r < f.side; ++r) {
    for (int c = 0; c < f.side; ++c) {
      if ((f.skeleton(r, c) != 0) != (f.cv_skeleton.at<std::uint8_t>(r + 1, c + 1) != 0)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main()
{
  cv::setNumThreads(1);
  // Freed heap memory stays in the process for the next run. Otherwise glibc hands large
  // blocks back to the kernel or not depending on their sizes, and on some virtual machines
  // faulting them back in costs more than the stages' work: the runs after the warm-up would
  // time the allocator's state instead of the code, differently for each floor size.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  Floor small(kSides[0]);
  Floor large(kSides[1]);
  Floor * floors[] = {&small, &large};
  std::array<double, kStages> small_ms{};
  std::array<double, kStages> large_ms{};
  double cv_thinning_ms[2] = {};
  double cv_regions_ms[2] = {};

  for (int s = 0; s < kStages; ++s) {
    const auto stage = static_cast<Stage>(s);
    if (stage == kThinning) {
      for (Floor * f : floors) {
        const cv::Mat view(f->side, f->side, CV_8UC1, f->ridges.ridges.data());
        cv::copyMakeBorder(view * 255, f->padded_ridges, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
      }
    }
    std::vector<std::function<void()>> works = {
      [&] {run_stage(stage, small);}, [&] {run_stage(stage, large);}};
    if (stage == kThinning) {
      works.push_back([&] {cv_thinning(small);});
      works.push_back([&] {cv_thinning(large);});
    } else if (stage == kNodeRegions) {
      works.push_back([&] {cv_regions(small);});
      works.push_back([&] {cv_regions(large);});
    }
    const std::vector<double> ms = best_of_in_turns(kRuns, works);
    small_ms[s] = ms[0];
    large_ms[s] = ms[1];
    if (stage == kThinning) {
      std::copy(ms.begin() + 2, ms.end(), cv_thinning_ms);
    } else if (stage == kNodeRegions) {
      std::copy(ms.begin() + 2, ms.end(), cv_regions_ms);
    }
  }

  bool ok = true;
  std::printf("region pixel stages on the generated floor, one thread, best of %d runs in turns\n",
    kRuns);
  for (int k = 0; k < 2; ++k) {
    const Floor & f = *floors[k];
    const bool same = same_skeleton(f);
    ok &= same;
    std::printf("%d px: %zu regions, %zu corridors (ximgproc::thinning %.1f ms, "
      "two connectedComponentsWithStats and a dilate %.1f ms)\n", f.side,
      f.regions.node_regions.size(), f.edges.size(), cv_thinning_ms[k], cv_regions_ms[k]);
    const std::array<double, kStages> & ms = k == 0 ? small_ms : large_ms;
    ok &= report_ratio("thinning / cv::ximgproc::thinning", ms[kThinning] / cv_thinning_ms[k],
      1.0);
    ok &= report_ratio("node regions / (2 x connectedComponentsWithStats + dilate)",
      ms[kNodeRegions] / cv_regions_ms[k], 3.0);
    std::printf("  same skeleton as cv::ximgproc::thinning: %s\n", same ? "yes" : "NO");
  }
  ok &= report_stage_scaling(kStageNames, small_ms, large_ms, kSides[0], kSides[1], 5.0);
  return ok ? 0 : 1;
}

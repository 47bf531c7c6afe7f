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
// Then the whole run of region_route_builder on the same floors with ten waypoints, and its
// graph stages one by one (route graph, waypoint attachment, pruning, the written and re-read
// file), 2000 px over 1000 px (at most 5).
// Exits with status 1 when a bound is missed or the skeletons differ.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_clock.hpp"
#include "bench_report.hpp"
#include "stage_report.hpp"
#include "floor_plan.hpp"
#include "korvane_region/corridors.hpp"
#include "korvane_region/map_input.hpp"
#include "korvane_region/node_regions.hpp"
#include "korvane_region/pruning.hpp"
#include "korvane_region/region_route_builder.hpp"
#include "korvane_region/skeleton.hpp"
#include "korvane_region/skeleton_graph.hpp"
#include "korvane_region/waypoint_attachment.hpp"
#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/pgm_image.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_builders/waypoints.hpp"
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

using korvane_route_builders::bench::best_of;
using korvane_route_builders::bench::best_of_in_turns;
using korvane_bench::report_ratio;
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


// The whole run, and its graph stages one by one on the products of the pixel stages.
enum RunStage {kWholeRun, kRouteGraph, kAttach, kPrune, kFile, kRunStages};
const std::array<const char *, kRunStages> kRunStageNames = {
  "whole run", "route graph", "waypoints", "pruning", "file"};

struct WholeRun
{
  std::array<double, kRunStages> stage{};
  bool ok = false;
  std::size_t nodes = 0;
  std::size_t edges = 0;
};

WholeRun time_whole_run(int side)
{
  WholeRun t;
  std::ostringstream sink;
  const std::filesystem::path folder =
    std::filesystem::temp_directory_path() / ("region_bench_run_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  kr::Grid<std::uint8_t> grey(side, side);
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
  std::copy(pixels.begin(), pixels.end(), grey.data());
  kr::write_p5_image((folder / "floor.pgm").string(), "bench floor", grey);
  std::ofstream(folder / "floor.yaml") << "image: floor.pgm\nresolution: " << kResolution <<
    "\norigin: [0.0, 0.0, 0.0]\n";
  // The same ten waypoints, room centres, on both floors: attachment scans every edge once
  // per waypoint, so a fixed count keeps it linear in the floor's area.
  std::ofstream waypoint_file(folder / "floor.points.yaml");
  waypoint_file << "waypoints:\n";
  for (int k = 0; k < 10; ++k) {
    waypoint_file << "  - {name: room" << k << ", x: " << 52 + 100 * (k % 5) << ", y: " <<
      52 + 100 * (k / 5) << "}\n";
  }
  waypoint_file.close();
  const std::string output = (folder / "floor.geojson").string();
  const std::vector<std::string> args = {"--map-yaml", (folder / "floor.yaml").string(),
    "--waypoints", (folder / "floor.points.yaml").string(), "--output", output,
    "--robot-clearance", std::to_string(kClearance)};

  int status = 1;
  t.stage[kWholeRun] = best_of(kRuns,
    [&] {status = kg::run_region_route_builder(args, sink, sink);});
  t.ok = status == 0;

  const kr::OccupancyGrid occupancy = *kg::load_occupancy_grid(
    (folder / "floor.pgm").string(), kr::kDefaultFreeThresh, kr::kDefaultOccupiedThresh, 0, sink);
  const kr::Grid<float> inflated =
    kr::inflate_obstacles(occupancy.cells, kResolution, kClearance, sink);
  const kr::VoronoiRidges ridges = kr::extract_voronoi_ridges(inflated, kResolution, 0.0, 2, sink);
  const kr::Grid<std::uint8_t> skeleton = kr::remove_small_components(
    kg::zhang_suen_thinning(ridges.ridges, kg::kThinningPasses, sink), 3, sink);
  const kr::MapOrigin origin{0.0, 0.0};

  kg::RouteGraph graph;
  t.stage[kRouteGraph] = best_of(kRuns, [&] {
      graph = kg::skeleton_to_graph(skeleton, ridges.distance_m, inflated, kResolution, origin,
      side, side, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE, sink);
    });
  const std::vector<kr::NodeRecord> waypoints = kr::convert_waypoints_to_map_frame(
    kr::load_waypoints((folder / "floor.points.yaml").string(), sink), kResolution, origin, side,
    side, sink);
  kg::AttachedGraph attached;
  t.stage[kAttach] = best_of(kRuns, [&] {
      attached = kg::connect_waypoints_to_graph(graph.nodes, graph.edges, waypoints, inflated,
      kResolution, origin, side, side, 1.0, 3, 0.3, sink, sink);
    });
  kg::RouteGraph pruned;
  t.stage[kPrune] = best_of(kRuns, [&] {
      pruned = kg::prune_to_waypoints(attached.nodes, attached.edges, attached.waypoint_indices,
      false, sink);
    });
  t.stage[kFile] = best_of(kRuns,
    [&] {kr::write_route_graph_file(output, pruned.nodes, pruned.edges, "floor");});
  t.nodes = pruned.nodes.size();
  t.edges = pruned.edges.size();
  std::filesystem::remove_all(folder);
  return t;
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

  const WholeRun small_run = time_whole_run(1000);
  const WholeRun large_run = time_whole_run(2000);
  std::printf("\nregion_route_builder, whole run and graph stages, best of %d runs\n", kRuns);
  for (const auto * t : {&small_run, &large_run}) {
    std::printf("%d px: %zu nodes, %zu edge entries written, status %s\n",
      t == &small_run ? 1000 : 2000, t->nodes, t->edges, t->ok ? "0" : "NOT 0");
    ok &= t->ok;
  }
  ok &= report_stage_scaling(kRunStageNames, small_run.stage, large_run.stage, 1000, 2000, 5.0);
  return ok ? 0 : 1;
}

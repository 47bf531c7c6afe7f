// Timing of the Voronoi-regions builder's pixel stages on generated building floors (the
// floor plan of the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m. Run by
// hand, never by ctest. Every stage works on the same input each run: the output of the stage
// before it, computed once per floor. After one warm-up run per floor, the two floors (and
// the OpenCV references) are timed in turns and the best of several runs kept. Prints
// milliseconds per stage (processor time; kPasses passes over all stages, each stage's best
// run kept) and ratios measured in this run:
// - the thinning against cv::ximgproc::thinning on a zero-padded copy of the same mask
//   (at most kThinningBound, with the same skeleton);
// - the node regions against cv::connectedComponentsWithStats twice and one cv::dilate on
//   the same skeleton (at most kNodeRegionsBound);
// - every stage of at least 2 ms on the small floor, 2000 px over 1000 px (four times the
//   area: at most kLinearScalingBound; the thinning at most kThinningScalingBound).
// Then the whole run of region_route_builder on the same floors with ten waypoints, and its
// graph stages one by one (route graph, waypoint attachment, pruning, the written and re-read
// file), each with the two floors in turns, 2000 px over 1000 px (at most kLinearScalingBound).
// Exits with status 1 when a bound is missed, a whole run fails, the skeletons differ or a
// floor's stages made no regions, corridors, nodes or edges.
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
#include "warm_heap.hpp"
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
constexpr int kRuns = 3;
// Runs per pass of the node regions and their reference: the stage takes some 3 ms on the
// small floor, where a spell of the machine's other load in a few runs raises its ratio by up
// to half, which leaves little room below a slow-down by two; the best of more runs outdoes
// such spells.
constexpr int kNodeRegionsRuns = 9;
// Passes over all the stages, each stage timed kRuns times per pass and its best run kept over
// all passes: a stage's runs are spread over the whole benchmark rather than packed into a
// fraction of a second that one burst of the machine's other load can fill.
constexpr int kPasses = 4;
constexpr int kSides[] = {1000, 2000};

// Measured at 0.041 to 0.064 and 0.18 to 0.28; with the thinning or the node regions at twice
// their time, 0.080 to 0.124 and 0.30 to 0.43 (0.38 and more on the small floor). The node
// regions' ratio moves more from run to run than the thinning's: 0.18 to 0.24 in most runs,
// 0.28 in two of some twenty on a loaded machine.
constexpr double kThinningBound = 0.072;
constexpr double kNodeRegionsBound = 0.32;
// The thinning grows faster than the floor's area by nature: the ridge mask it works on holds
// 2.5 % more pixels per area on the larger floor (its outer wall weighs less), and it reads
// its padded copy of the mask (a byte a pixel) in the order of its candidates, which costs the
// same per pixel up to some 1400 px and 13 % more from 1700 px on, where the copy outgrows a
// 1 MiB level-2 cache. Measured at 4.7 on a quiet core, 4.44 to 5.28 beside other benchmark
// runs; at twice its time on the larger floor, twice that.
constexpr double kThinningScalingBound = 7.0;

using korvane_route_builders::bench::best_of_in_turns;
using korvane_route_builders::bench::keep_least;
using korvane_route_builders::bench::kLinearScalingBound;
using korvane_route_builders::bench::unmeasured;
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

// One floor's input files for the whole run, in a folder of their own, the products of its
// pixel stages, and the latest output of each graph stage, which the next stage reads.
struct RunFloor
{
  explicit RunFloor(int floor_side)
  : side(floor_side),
    folder(std::filesystem::temp_directory_path() /
      ("region_bench_run_" + std::to_string(::getpid()) + "_" + std::to_string(floor_side)))
  {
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
    output = (folder / "floor.geojson").string();
    args = {"--map-yaml", (folder / "floor.yaml").string(), "--waypoints",
      (folder / "floor.points.yaml").string(), "--output", output, "--robot-clearance",
      std::to_string(kClearance)};

    const kr::OccupancyGrid occupancy = *kg::load_occupancy_grid(
      (folder / "floor.pgm").string(), kr::kDefaultFreeThresh, kr::kDefaultOccupiedThresh, 0,
      sink);
    inflated = kr::inflate_obstacles(occupancy.cells, kResolution, kClearance, sink);
    ridges = kr::extract_voronoi_ridges(inflated, kResolution, 0.0, 2, sink);
    skeleton = kr::remove_small_components(
      kg::zhang_suen_thinning(ridges.ridges, kg::kThinningPasses, sink), 3, sink);
    waypoints = kr::convert_waypoints_to_map_frame(
      kr::load_waypoints((folder / "floor.points.yaml").string(), sink), kResolution, origin,
      side, side, sink);
  }
  ~RunFloor() {std::filesystem::remove_all(folder);}
  RunFloor(const RunFloor &) = delete;
  RunFloor & operator=(const RunFloor &) = delete;

  int side;
  std::filesystem::path folder;
  std::string output;
  std::vector<std::string> args;
  std::ostringstream sink;
  const kr::MapOrigin origin{0.0, 0.0};
  kr::Grid<float> inflated;
  kr::VoronoiRidges ridges;
  kr::Grid<std::uint8_t> skeleton;
  std::vector<kr::NodeRecord> waypoints;

  int status = 1;
  kg::RouteGraph graph;
  kg::AttachedGraph attached;
  kg::RouteGraph pruned;
};

void run_graph_stage(RunStage stage, RunFloor & f)
{
  switch (stage) {
    case kWholeRun:
      f.status = kg::run_region_route_builder(f.args, f.sink, f.sink);
      break;
    case kRouteGraph:
      f.graph = kg::skeleton_to_graph(f.skeleton, f.ridges.distance_m, f.inflated, kResolution,
        f.origin, f.side, f.side, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE, f.sink);
      break;
    case kAttach:
      f.attached = kg::connect_waypoints_to_graph(f.graph.nodes, f.graph.edges, f.waypoints,
        f.inflated, kResolution, f.origin, f.side, f.side, 1.0, 3, 0.3, f.sink, f.sink);
      break;
    case kPrune:
      f.pruned = kg::prune_to_waypoints(f.attached.nodes, f.attached.edges,
        f.attached.waypoint_indices, false, f.sink);
      break;
    case kFile:
      kr::write_route_graph_file(f.output, f.pruned.nodes, f.pruned.edges, "floor");
      break;
    case kRunStages:
      break;
  }
}

}  // namespace

int main()
{
  korvane_bench::report_title("region_route_builder_bench",
    "the Voronoi-regions builder's stages against OpenCV and 2000 px over 1000 px");
  cv::setNumThreads(1);
  korvane_bench::keep_freed_memory();
  Floor small(kSides[0]);
  Floor large(kSides[1]);
  Floor * floors[] = {&small, &large};
  std::array<double, kStages> small_ms = unmeasured<kStages>();
  std::array<double, kStages> large_ms = unmeasured<kStages>();
  std::array<double, 2> cv_thinning_ms = unmeasured<2>();
  std::array<double, 2> cv_regions_ms = unmeasured<2>();

  for (int pass = 0; pass < kPasses; ++pass) {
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
      const std::vector<double> ms =
        best_of_in_turns(stage == kNodeRegions ? kNodeRegionsRuns : kRuns, works);
      keep_least(small_ms[s], ms[0]);
      keep_least(large_ms[s], ms[1]);
      if (stage == kThinning) {
        keep_least(cv_thinning_ms[0], ms[2]);
        keep_least(cv_thinning_ms[1], ms[3]);
      } else if (stage == kNodeRegions) {
        keep_least(cv_regions_ms[0], ms[2]);
        keep_least(cv_regions_ms[1], ms[3]);
      }
    }
  }

  bool ok = true;
  std::printf("region pixel stages on the generated floor, one thread, best of %d passes of %d "
    "runs in turns (the node regions' of %d)\n", kPasses, kRuns, kNodeRegionsRuns);
  for (int k = 0; k < 2; ++k) {
    const Floor & f = *floors[k];
    const bool same = same_skeleton(f);
    std::printf("%d px: %zu regions, %zu corridors (ximgproc::thinning %.1f ms, "
      "two connectedComponentsWithStats and a dilate %.1f ms)\n", f.side,
      f.regions.node_regions.size(), f.edges.size(), cv_thinning_ms[k], cv_regions_ms[k]);
    const std::array<double, kStages> & ms = k == 0 ? small_ms : large_ms;
    ok &= report_ratio("thinning / cv::ximgproc::thinning", ms[kThinning] / cv_thinning_ms[k],
      kThinningBound);
    ok &= report_ratio("node regions / (2 x connectedComponentsWithStats + dilate)",
      ms[kNodeRegions] / cv_regions_ms[k], kNodeRegionsBound);
    ok &= korvane_bench::report_check("same skeleton as cv::ximgproc::thinning", same);
  }
  ok &= korvane_bench::report_check("both floors have node regions and corridors, the larger more",
    !small.regions.node_regions.empty() && !small.edges.empty() &&
    large.regions.node_regions.size() > small.regions.node_regions.size() &&
    large.edges.size() > small.edges.size());
  ok &= report_stage_scaling(kStageNames, small_ms, large_ms, kSides[0], kSides[1],
    kLinearScalingBound, {{"thinning", kThinningScalingBound}});

  RunFloor small_run(kSides[0]);
  RunFloor large_run(kSides[1]);
  std::array<double, kRunStages> small_run_ms = unmeasured<kRunStages>();
  std::array<double, kRunStages> large_run_ms = unmeasured<kRunStages>();
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int s = 0; s < kRunStages; ++s) {
      const auto stage = static_cast<RunStage>(s);
      const std::vector<double> ms = best_of_in_turns(kRuns, {
          [&] {run_graph_stage(stage, small_run);}, [&] {run_graph_stage(stage, large_run);}});
      keep_least(small_run_ms[s], ms[0]);
      keep_least(large_run_ms[s], ms[1]);
    }
  }
  std::printf("\nregion_route_builder, whole run and graph stages, best of %d passes of %d runs in "
    "turns\n", kPasses, kRuns);
  for (const RunFloor * f : {&small_run, &large_run}) {
    std::printf("%d px: %zu nodes, %zu edge entries written\n", f->side, f->pruned.nodes.size(),
      f->pruned.edges.size());
    ok &= korvane_bench::report_check(
      ("the whole run on " + std::to_string(f->side) + " px exits with status 0").c_str(),
      f->status == 0);
  }
  ok &= korvane_bench::report_check("both written graphs have nodes and edges, the larger more",
    !small_run.pruned.nodes.empty() && !small_run.pruned.edges.empty() &&
    large_run.pruned.nodes.size() > small_run.pruned.nodes.size() &&
    large_run.pruned.edges.size() > small_run.pruned.edges.size());
  ok &= report_stage_scaling(kRunStageNames, small_run_ms, large_run_ms, kSides[0], kSides[1],
    kLinearScalingBound);
  return ok ? 0 : 1;
}

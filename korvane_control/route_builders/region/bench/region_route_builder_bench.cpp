// Timing of the Voronoi-regions builder's pixel stages on generated building floors (the
// floor plan of the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m. Run by
// hand, never by ctest. Prints milliseconds per stage and ratios measured in this run:
// - the thinning against cv::ximgproc::thinning on a zero-padded copy of the same mask
//   (at most 1.0, with the same skeleton);
// - the node regions against cv::connectedComponentsWithStats twice and one cv::dilate on
//   the same skeleton (at most 3);
// - every stage 2000 px over 1000 px (four times the area: at most 5).
// Then the whole run of region_route_builder on the same floors with ten waypoints, and its
// graph stages one by one (route graph, waypoint attachment, pruning, the written and re-read
// file), 2000 px over 1000 px (at most 5).
// Exits with status 1 when a bound is missed or the skeletons differ.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

using korvane_route_builders::bench::best_of;
using korvane_route_builders::bench::report_ratio;
using korvane_route_builders::bench::report_stage_scaling;

enum Stage {kLoad, kInflate, kRidges, kThinning, kSmallComponents, kDegrees, kNodeRegions,
  kCorridors, kStages};
const std::array<const char *, kStages> kStageNames = {
  "load", "inflate", "ridges", "thinning", "small components", "degrees", "node regions",
  "corridors"};

struct Timings
{
  std::array<double, kStages> stage{};
  double cv_thinning = 0.0;
  double cv_regions = 0.0;  // connectedComponentsWithStats twice and dilate
  bool same_skeleton = false;
  std::size_t regions = 0;
  std::size_t corridors = 0;
};

Timings time_floor(int side)
{
  Timings t;
  std::ostringstream sink;
  const std::string path = "/tmp/region_bench_floor_" + std::to_string(::getpid()) + ".pgm";
  kr::Grid<std::uint8_t> grey(side, side);
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
  std::copy(pixels.begin(), pixels.end(), grey.data());
  kr::write_p5_image(path, "bench floor", grey);

  kr::OccupancyGrid occupancy;
  t.stage[kLoad] = best_of(kRuns, [&] {
      occupancy = *kg::load_occupancy_grid(path, kr::kDefaultFreeThresh,
      kr::kDefaultOccupiedThresh, 0, sink);
    });
  ::unlink(path.c_str());

  kr::Grid<float> inflated;
  t.stage[kInflate] = best_of(kRuns,
    [&] {inflated = kr::inflate_obstacles(occupancy.cells, kResolution, kClearance, sink);});

  kr::VoronoiRidges ridges;
  t.stage[kRidges] = best_of(kRuns,
    [&] {ridges = kr::extract_voronoi_ridges(inflated, kResolution, 0.0, 2, sink);});

  kr::Grid<std::uint8_t> skeleton;
  t.stage[kThinning] = best_of(kRuns,
    [&] {skeleton = kg::zhang_suen_thinning(ridges.ridges, kg::kThinningPasses, sink);});
  const cv::Mat view(side, side, CV_8UC1, ridges.ridges.data());
  cv::Mat padded;
  cv::copyMakeBorder(view * 255, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
  cv::Mat theirs;
  t.cv_thinning = best_of(kRuns,
    [&] {cv::ximgproc::thinning(padded, theirs, cv::ximgproc::THINNING_ZHANGSUEN);});
  t.same_skeleton = true;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      t.same_skeleton = t.same_skeleton &&
        (skeleton(r, c) != 0) == (theirs.at<std::uint8_t>(r + 1, c + 1) != 0);
    }
  }

  kr::Grid<std::uint8_t> cleaned;
  t.stage[kSmallComponents] = best_of(kRuns,
    [&] {cleaned = kr::remove_small_components(skeleton, 3, sink);});

  kr::Grid<std::uint8_t> degree;
  t.stage[kDegrees] = best_of(kRuns, [&] {degree = kr::compute_skeleton_degree(cleaned);});

  kg::NodeRegions regions;
  t.stage[kNodeRegions] = best_of(kRuns,
    [&] {regions = kg::label_node_regions(cleaned, degree, ridges.distance_m);});
  t.regions = regions.node_regions.size();
  const cv::Mat skeleton_view(side, side, CV_8UC1, cleaned.data());
  cv::Mat labels, stats, centroids, dilated;
  const cv::Mat kernel = cv::Mat::ones(3, 3, CV_8U);
  t.cv_regions = best_of(kRuns, [&] {
      cv::connectedComponentsWithStats(skeleton_view, labels, stats, centroids, 8, CV_32S,
      cv::CCL_WU);
      cv::dilate(skeleton_view, dilated, kernel);
      cv::connectedComponentsWithStats(dilated, labels, stats, centroids, 8, CV_32S,
      cv::CCL_WU);
    });

  std::vector<kg::TracedEdge> edges;
  t.stage[kCorridors] = best_of(kRuns,
    [&] {edges = kg::trace_edges_between_regions(cleaned, regions.region_labels);});
  t.corridors = edges.size();
  return t;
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
      graph = kg::skeleton_to_graph(skeleton, ridges.distance_m, kResolution, origin, side, side,
      kg::DEFAULT_LOW_DEGREE_NODE_STRIDE, sink);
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
  const Timings small = time_floor(1000);
  const Timings large = time_floor(2000);
  bool ok = small.same_skeleton && large.same_skeleton;

  std::printf("region pixel stages on the generated floor, one thread, best of %d runs\n", kRuns);
  for (const auto * t : {&small, &large}) {
    const int side = t == &small ? 1000 : 2000;
    std::printf("%d px: %zu regions, %zu corridors (ximgproc::thinning %.1f ms, "
      "two connectedComponentsWithStats and a dilate %.1f ms)\n", side, t->regions,
      t->corridors, t->cv_thinning, t->cv_regions);
    ok &= report_ratio("thinning / cv::ximgproc::thinning", t->stage[kThinning] / t->cv_thinning,
      1.0);
    ok &= report_ratio("node regions / (2 x connectedComponentsWithStats + dilate)",
      t->stage[kNodeRegions] / t->cv_regions, 3.0);
    std::printf("  same skeleton as cv::ximgproc::thinning: %s\n", t->same_skeleton ? "yes" : "NO");
  }
  ok &= report_stage_scaling(kStageNames, small.stage, large.stage, 1000, 2000, 5.0);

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

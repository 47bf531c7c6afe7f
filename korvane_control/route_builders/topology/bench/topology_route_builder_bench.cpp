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
// The stages from the tracing on, and the graph stages (noise pruning, close-node merging at
// the default radius and at proximity 1.0, attachment of 20 waypoints) on the raw graphs the
// pixel stages built from the two floors, run once untimed and then best of kTurnRuns with the
// two floors taking turns, so that a change in the machine's load falls on both sizes alike;
// 2000 px over 1000 px at most 5.
// Exits with status 1 when a bound is missed or the traces differ.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <random>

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
#include "korvane_topology/close_node_merging.hpp"
#include "korvane_topology/densification.hpp"
#include "korvane_topology/map_input.hpp"
#include "korvane_topology/noise_pruning.hpp"
#include "korvane_topology/raw_graph.hpp"
#include "korvane_topology/segment_tracing.hpp"
#include "korvane_topology/trace_flooding.hpp"
#include "korvane_topology/waypoint_attachment.hpp"
#include "korvane_topology/topology_trace.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;

namespace
{

constexpr double kResolution = 0.05;
constexpr double kClearance = 0.26;
constexpr int kRuns = 3;
constexpr int kTurnRuns = 5;

using korvane_route_builders::bench::best_of;
using korvane_route_builders::bench::report_ratio;
using korvane_route_builders::bench::report_stage_scaling;
using korvane_route_builders::bench::milliseconds;

constexpr double kSampleSpacing = 0.12;
constexpr double kMinNodeSpacing = 0.06;

enum Stage
{
  kLoad, kInflate, kRidges, kSmallComponents, kThinning, kDegrees, kTracing, kMarkersAndSamples,
  kFlooding, kDensification, kStages
};
const std::array<const char *, kStages> kStageNames = {
  "load", "inflate", "ridges", "small components", "thinning", "degrees", "tracing",
  "markers and samples", "flooding", "densification"};

struct Timings
{
  std::array<double, kStages> stage{};
  double ridge_tests = 0.0;      // ridges minus their distance transform
  double cv_distance = 0.0;
  double cv_thinning = 0.0;
  double cv_components = 0.0;
  bool same_trace = false;
  std::size_t nodes = 0;          // markers and walk samples
  std::size_t edges = 0;          // after densification
  std::int64_t dense_samples = 0;
  kt::Graph raw;                  // nodes and edges after densification
  // What the pixel stages made, the input of the stages from the tracing on.
  int side = 0;
  kr::Grid<std::uint8_t> cleaned;
  kr::Grid<std::uint8_t> trace;
  kr::Grid<std::uint8_t> degree;
  kr::Grid<double> distance_m;
};

// Best of kTurnRuns of `stage(floor)` (which returns its own milliseconds, so that it can leave
// copying its input out) for floors 0 and 1, after one untimed run of each; the floors take
// turns run by run.
template<typename Work>
std::array<double, 2> best_in_turns(Work && stage)
{
  stage(0);
  stage(1);
  std::array<double, 2> best{stage(0), stage(1)};
  for (int run = 1; run < kTurnRuns; ++run) {
    for (int floor = 0; floor < 2; ++floor) {
      best[floor] = std::min(best[floor], stage(floor));
    }
  }
  return best;
}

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

  kr::Grid<std::uint8_t> degree;
  t.stage[kDegrees] = best_of(kRuns, [&] {
      degree = kt::compute_skeleton_branch_degree(trace);
      kr::compute_skeleton_degree(cleaned);
    });

  t.side = side;
  t.cleaned = std::move(cleaned);
  t.trace = std::move(trace);
  t.degree = std::move(degree);
  t.distance_m = std::move(ridges.distance_m);
  return t;
}

// Tracing, marker and sample nodes, flooding and densification of both floors, in turns;
// each stage gets the same input on every run.
void time_trace_stages(std::array<Timings *, 2> floors)
{
  std::array<std::vector<kt::PixelPath>, 2> segments;
  std::array<kt::MarkerAndSampleNodes, 2> placed;
  std::array<std::vector<kt::GraphEdge>, 2> edges;
  std::array<kt::DensifiedEdges, 2> densified;
  std::array<std::vector<kt::GraphNode>, 2> dense_nodes;
  const auto map_of = [&](int f) {
      return kt::MapGeometry{kResolution, kr::MapOrigin{0.0, 0.0}, floors[f]->side,
        floors[f]->side};
    };
  const auto record = [&](Stage stage, const std::array<double, 2> & ms) {
      floors[0]->stage[stage] = ms[0];
      floors[1]->stage[stage] = ms[1];
    };
  record(kTracing, best_in_turns([&](int f) {
      const Timings & t = *floors[f];
      return milliseconds([&] {segments[f] = kt::trace_topology_segments(t.trace, t.degree);});
    }));
  record(kMarkersAndSamples, best_in_turns([&](int f) {
      const Timings & t = *floors[f];
      return milliseconds([&] {
          placed[f] = kt::place_marker_and_sample_nodes(t.cleaned, t.distance_m, t.trace,
          t.degree, segments[f], map_of(f), kSampleSpacing, kMinNodeSpacing);
        });
    }));
  record(kFlooding, best_in_turns([&](int f) {
      const Timings & t = *floors[f];
      return milliseconds([&] {
          edges[f] = kt::build_edges_by_multisource_dijkstra(placed[f].nodes, t.cleaned, t.trace,
          t.distance_m);
        });
    }));
  record(kDensification, best_in_turns([&](int f) {
      const Timings & t = *floors[f];
      dense_nodes[f] = placed[f].nodes;
      return milliseconds([&] {
          densified[f] = kt::densify_edges_along_trace(dense_nodes[f], edges[f], t.cleaned,
          t.trace, t.distance_m, map_of(f), kSampleSpacing);
        });
    }));
  for (int f = 0; f < 2; ++f) {
    Timings & t = *floors[f];
    t.nodes = placed[f].nodes.size();
    t.edges = densified[f].edges.size();
    t.dense_samples = densified[f].added_samples;
    t.raw = kt::Graph{std::move(dense_nodes[f]), std::move(densified[f].edges)};
  }
}

// ---- graph stages ------------------------------------------------------------------------

enum GraphStage {kPrune, kMergeDefault, kMergeWide, kAttach, kGraphStages};
const std::array<const char *, kGraphStages> kGraphStageNames = {
  "prune", "merge 0.33", "merge 1.0", "attach"};

struct GraphTimings
{
  std::array<double, kGraphStages> stage{};
  std::size_t raw_nodes = 0;
  std::size_t raw_edges = 0;
  std::size_t cleaned_nodes = 0;
};

// The graph stages on the raw graphs of both floors, in turns; every run works on a fresh
// copy of its input, the copy left out of the time.
std::array<GraphTimings, 2> time_graph(const std::array<const Timings *, 2> & floors)
{
  std::array<GraphTimings, 2> t;
  const auto record = [&](GraphStage stage, const std::array<double, 2> & ms) {
      t[0].stage[stage] = ms[0];
      t[1].stage[stage] = ms[1];
    };
  std::array<kt::PruneResult, 2> pruned;
  record(kPrune, best_in_turns([&](int f) {
      kt::Graph g = floors[f]->raw;
      return milliseconds([&] {
          pruned[f] = kt::prune_noisy_graph_features(std::move(g.nodes), std::move(g.edges), 0.2,
          4);
        });
    }));
  std::array<kt::MergeResult, 2> merged;
  record(kMergeDefault, best_in_turns([&](int f) {
      kt::Graph g{pruned[f].nodes, pruned[f].edges};
      return milliseconds([&] {
          merged[f] = kt::merge_directly_connected_close_nodes_until_stable(
            std::move(g.nodes), std::move(g.edges), 0.33 * kSampleSpacing);
        });
    }));
  record(kMergeWide, best_in_turns([&](int f) {
      kt::Graph g{pruned[f].nodes, pruned[f].edges};
      return milliseconds([&] {
          kt::merge_directly_connected_close_nodes_until_stable(
            std::move(g.nodes), std::move(g.edges), 1.0 * kSampleSpacing);
        });
    }));

  // A site has a handful of waypoints whatever its size: 20, spread over each floor.
  std::array<std::vector<kt::GraphNode>, 2> waypoints;
  for (int f = 0; f < 2; ++f) {
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> place(0.0, floors[f]->side * kResolution);
    for (int k = 0; k < 20; ++k) {
      kt::GraphNode w;
      w.name = "waypoint_" + std::to_string(k + 1);
      w.x = place(engine);
      w.y = place(engine);
      w.type = kt::kWaypointType;
      waypoints[f].push_back(w);
    }
  }
  record(kAttach, best_in_turns([&](int f) {
      kt::Graph g{merged[f].nodes, merged[f].edges};
      const int side = floors[f]->side;
      return milliseconds([&] {
          kt::add_user_waypoints_to_graph(std::move(g.nodes), std::move(g.edges), waypoints[f],
          kResolution, kr::MapOrigin{0.0, 0.0}, side, side);
        });
    }));
  for (int f = 0; f < 2; ++f) {
    t[f].raw_nodes = floors[f]->raw.nodes.size();
    t[f].raw_edges = floors[f]->raw.edges.size();
    t[f].cleaned_nodes = merged[f].nodes.size();
  }
  return t;
}

}  // namespace

int main()
{
  cv::setNumThreads(1);
  // Freed memory stays with malloc for reuse. Otherwise glibc's adaptive threshold serves the
  // 1000 px floor's node and edge lists from warm heap memory and the 2000 px floor's, four
  // times larger, from fresh pages of the system on every run, and those page faults (not the
  // stages' work) decide the ratio. A single run of the tool faults in all its memory once,
  // in proportion to its size, at either size.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  Timings small = time_floor(1000);
  Timings large = time_floor(2000);
  time_trace_stages({&small, &large});
  bool ok = small.same_trace && large.same_trace;

  std::printf("topology pixel stages on the generated floor, one thread, best of %d runs "
    "(from the tracing on: best of %d in turns)\n", kRuns, kTurnRuns);
  for (const auto * t : {&small, &large}) {
    const int side = t == &small ? 1000 : 2000;
    std::printf("%d px (cv::distanceTransform %.1f ms, ximgproc::thinning %.1f ms, "
      "connectedComponentsWithStats %.1f ms)\n", side, t->cv_distance, t->cv_thinning,
      t->cv_components);
    std::printf("  %zu marker and sample nodes, %lld dense samples, %zu edges\n", t->nodes,
      static_cast<long long>(t->dense_samples), t->edges);
    ok &= report_ratio("ridge tests after the EDT / cv::distanceTransform",
      t->ridge_tests / t->cv_distance, 1.0);
    ok &= report_ratio("thinning / cv::ximgproc::thinning", t->stage[kThinning] / t->cv_thinning,
      1.0);
    ok &= report_ratio("remove_small_components / connectedComponentsWithStats",
      t->stage[kSmallComponents] / t->cv_components, 1.5);
    std::printf("  same trace as cv::ximgproc::thinning: %s\n", t->same_trace ? "yes" : "NO");
  }
  ok &= report_stage_scaling(kStageNames, small.stage, large.stage, 1000, 2000, 5.0);

  const std::array<GraphTimings, 2> graph = time_graph({&small, &large});
  const GraphTimings & graph_small = graph[0];
  const GraphTimings & graph_large = graph[1];
  std::printf("topology graph stages on the floors' raw graphs, best of %d runs in turns\n",
    kTurnRuns);
  for (const auto * g : {&graph_small, &graph_large}) {
    std::printf("  %d px: raw graph %zu nodes, %zu edges; %zu nodes after pruning and merging\n",
      g == &graph_small ? 1000 : 2000, g->raw_nodes, g->raw_edges, g->cleaned_nodes);
  }
  ok &= report_stage_scaling(
    kGraphStageNames, graph_small.stage, graph_large.stage, 1000, 2000, 5.0);
  return ok ? 0 : 1;
}

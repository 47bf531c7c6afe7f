// Timing of the Voronoi-topology builder's pixel stages on generated building floors (the
// floor plan of the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m. Run by
// hand, never by ctest. Prints milliseconds per stage (load, inflate, ridges, small
// components, thinning, degrees) and ratios measured in this run:
// - the ridge tests after the distance transform, timed on their own from a distance
//   transform made beforehand, against cv::distanceTransform (DIST_L2, DIST_MASK_PRECISE) of
//   the same free mask (at most kRidgeTestsBound);
// - the thinning against cv::ximgproc::thinning on a zero-padded copy of the same mask
//   (at most kThinningBound, with the same trace);
// - remove_small_components against cv::connectedComponentsWithStats alone (at most
//   kComponentsBound, timed kComponentsCalls calls at a time);
// - every stage of at least 2 ms on the small floor, 2000 px over 1000 px (four times the
//   area: at most kLinearScalingBound; the thinning, the flooding and the merging, which grow
//   faster than the area by nature, at most their own bounds).
// All times are processor time. The pixel stages up to the degrees are warmed up and then
// timed in rounds in which both floors, and each stage's reference, take turns, so that a
// change in the machine's load hits them alike.
// The stages from the tracing on, and the graph stages (noise pruning, close-node merging at
// the default radius and at proximity 1.0, attachment of 20 waypoints) on the raw graphs the
// pixel stages built from the two floors, run once untimed and then kTurnRuns times with the
// two floors taking turns, so that a change in the machine's load falls on both sizes alike.
// Each of these runs kPasses times over all its stages and keeps each stage's best run.
// Last the whole command with its defaults on both floors in turns: total and per-stage
// milliseconds (each stage's best run), the file's size, 2000 px over 1000 px at most
// kLinearScalingBound.
// Exits with status 1 when a bound is missed, a run fails, the traces differ or a floor's
// stages made no nodes or edges.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <streambuf>
#include <utility>
#include <string>
#include <vector>

#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_clock.hpp"
#include "bench_report.hpp"
#include "stage_report.hpp"
#include "warm_heap.hpp"
#include "floor_plan.hpp"
#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/pgm_image.hpp"
#include "korvane_route_builders/segment_check.hpp"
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
#include "korvane_topology/topology_route_builder.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
namespace kb = korvane_route_builders::bench;

namespace
{

constexpr double kResolution = 0.05;
constexpr double kClearance = 0.26;
constexpr int kRuns = 5;
// Rounds of the pixel stages, both floors and each reference in turn.
constexpr int kPixelRuns = 3;
constexpr int kTurnRuns = 4;
// Passes over all the stages, each stage timed kPixelRuns or kTurnRuns times per pass and its
// best run kept over all passes: a stage's runs are spread over the whole benchmark rather
// than packed into a fraction of a second that one burst of the machine's other load can
// fill.
constexpr int kPasses = 4;
// Calls of the thinning per timed run: one takes some 2 ms on the small floor, at the edge of
// the size ratios' floor, and its ratio would be held in some runs and not in others. The
// stage table gives the time of this many calls.
constexpr int kThinningCalls = 2;
// Calls of remove_small_components per timed run, for the same reason: one takes some 0.5 ms
// on the small floor, where a cache miss or a moment of the machine's load moves its ratio
// against OpenCV's labelling as much as a real slow-down would.
constexpr int kComponentsCalls = 8;

// Measured at 0.59 to 0.79, 0.038 to 0.060 and 0.055 to 0.099; with the ridge tests, the
// thinning or the component removal at twice its time, 1.01 to 1.34, 0.074 to 0.106 and 0.112
// to 0.221 (0.124 and more on the large floor). The removal's ratio moves by more than half
// from run to run on a loaded machine, so its bound has less room on either side than the
// others'.
constexpr double kRidgeTestsBound = 0.9;
constexpr double kThinningBound = 0.065;
constexpr double kComponentsBound = 0.115;
// The thinning grows faster than the floor's area by nature: the ridge mask it works on holds
// 2.5 % more pixels per area on the larger floor (its outer wall weighs less), and it reads
// its padded copy of the mask (a byte a pixel) in the order of its candidates, which costs the
// same per pixel up to some 1400 px and 13 % more from 1700 px on, where the copy outgrows a
// 1 MiB level-2 cache. Measured at 4.7 on a quiet core, 4.19 to 5.41 beside other benchmark
// runs; at twice its time on the larger floor, twice that.
constexpr double kThinningScalingBound = 7.0;
// The flooding sorts each band of its frontier, which grows with the floor, so it grows as
// n log n: measured at 4.5 to 4.6 on a quiet core, 4.49 to 6.15 beside other benchmark runs.
constexpr double kFloodingScalingBound = 7.5;
// The merging takes its candidates from a priority queue (n log n): measured at 4.6 to 4.9 on a
// quiet core, 4.44 to 5.28 beside other benchmark runs.
constexpr double kMergeScalingBound = 7.0;

using korvane_route_builders::bench::best_of;
using korvane_route_builders::bench::keep_least;
using korvane_route_builders::bench::kLinearScalingBound;
using korvane_route_builders::bench::kUnmeasured;
using korvane_route_builders::bench::unmeasured;
using korvane_bench::report_check;
using korvane_bench::report_ratio;
using korvane_route_builders::bench::report_stage_scaling;
using korvane_route_builders::bench::milliseconds;
using korvane_route_builders::bench::cold_milliseconds_into;
using korvane_route_builders::bench::milliseconds_into;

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
  std::array<double, kStages> stage = unmeasured<kStages>();
  double ridge_tests = kUnmeasured;  // the ridge tests after the distance transform, alone
  double cv_distance = kUnmeasured;
  double cv_thinning = kUnmeasured;
  double cv_components = kUnmeasured;
  bool same_trace = false;
  bool same_ridges = false;       // the ridge tests alone gave the whole stage's ridges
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
  kr::Grid<float> inflated;       // what the waypoint links are checked on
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

// The pixel stages' input and results on one floor.
struct PixelFloor
{
  int side = 0;
  std::string path;  // the floor as a map image
  kt::OccupancyGrid occupancy;
  kr::Grid<float> inflated;
  kr::Grid<std::uint8_t> free;  // the free mask of the ridge step, for the distance transforms
  kr::VoronoiRidges ridges;
  kr::DistanceTransformWithNearest transform;  // of the free mask, for the ridge tests alone
  kr::VoronoiRidges tested;                    // what the ridge tests alone gave
  kr::Grid<std::uint8_t> cleaned;
  kr::Grid<std::uint8_t> trace;
  kr::Grid<std::uint8_t> degree;
  cv::Mat cv_distance;
  cv::Mat cv_labels, cv_stats, cv_centroids;
  cv::Mat padded;
  cv::Mat cv_trace;
  Timings t;
};

PixelFloor write_floor(int side)
{
  PixelFloor f;
  f.side = side;
  f.path = "/tmp/topology_bench_floor_" + std::to_string(::getpid()) + "_" +
    std::to_string(side) + ".pgm";
  kr::Grid<std::uint8_t> grey(side, side);
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
  std::copy(pixels.begin(), pixels.end(), grey.data());
  // The floor's free grey (254) is free for this builder too (250 or more).
  kr::write_p5_image(f.path, "bench floor", grey);
  return f;
}

// The pixel stages of both floors, in pipeline order, each stage's two floors and its
// reference timed in turns.
void time_pixel_stages(PixelFloor & small, PixelFloor & large)
{
  std::ostringstream sink;
  auto on_both = [&](Stage stage, auto && work) {
      const std::vector<double> ms = kb::best_of_in_turns(kPixelRuns, {
          [&] {work(small);}, [&] {work(large);}});
      keep_least(small.t.stage[stage], ms[0]);
      keep_least(large.t.stage[stage], ms[1]);
    };
  // The stage and its reference on both floors: the four times in the order small stage,
  // small reference, large stage, large reference.
  auto with_reference = [&](auto && work, auto && reference) {
      return kb::best_of_in_turns(kPixelRuns, {
          [&] {work(small);}, [&] {reference(small);}, [&] {work(large);},
          [&] {reference(large);}});
    };

  on_both(kLoad, [&](PixelFloor & f) {
      f.occupancy = *kt::load_occupancy_grid(f.path, 0, sink, sink);
    });
  on_both(kInflate, [&](PixelFloor & f) {
      f.inflated = kt::inflate_obstacles(f.occupancy.cells, kResolution, kClearance, sink);
    });

  for (PixelFloor * f : {&small, &large}) {
    f->free = kr::Grid<std::uint8_t>(f->side, f->side);
    for (std::size_t i = 0; i < f->free.size(); ++i) {
      f->free.data()[i] = f->inflated.data()[i] < 0.5f;
    }
  }
  // The ridge tests on their own: each run starts from a copy of the free mask made before
  // its clock starts and the distance transform made once here.
  for (PixelFloor * f : {&small, &large}) {
    f->transform = kr::squared_distance_transform_with_nearest(f->free);
  }
  const auto whole_ridges = [&](PixelFloor & f) {
      return milliseconds([&] {
          f.ridges = kr::extract_voronoi_ridges(f.inflated, kResolution, 0.0, 2, sink);
        });
    };
  const auto ridge_tests = [&](PixelFloor & f) {
      kr::Grid<std::uint8_t> free = f.free;
      return milliseconds_into(f.tested, [&] {
          return kr::voronoi_ridges_from_transform(
            std::move(free), f.transform, kResolution, 0.0, 2, sink);
        });
    };
  const auto cv_distance = [&](PixelFloor & f) {
      return milliseconds([&] {
          cv::distanceTransform(cv::Mat(f.side, f.side, CV_8UC1, f.free.data()), f.cv_distance,
          cv::DIST_L2, cv::DIST_MASK_PRECISE);
        });
    };
  const std::vector<double> ridges = kb::best_of_timed_in_turns(kPixelRuns, {
      [&] {return whole_ridges(small);}, [&] {return ridge_tests(small);},
      [&] {return cv_distance(small);}, [&] {return whole_ridges(large);},
      [&] {return ridge_tests(large);}, [&] {return cv_distance(large);}});
  for (int k = 0; k < 2; ++k) {
    PixelFloor & f = k == 0 ? small : large;
    keep_least(f.t.stage[kRidges], ridges[3 * k]);
    keep_least(f.t.ridge_tests, ridges[3 * k + 1]);
    keep_least(f.t.cv_distance, ridges[3 * k + 2]);
    f.t.same_ridges = f.tested.ridges == f.ridges.ridges;
    f.transform = kr::DistanceTransformWithNearest{};
    f.tested = kr::VoronoiRidges{};
  }

  const std::vector<double> components = with_reference(
    [&](PixelFloor & f) {
      for (int call = 0; call < kComponentsCalls; ++call) {
        f.cleaned = kr::remove_small_components(f.ridges.ridges, 3, sink);
      }
    },
    [&](PixelFloor & f) {
      cv::connectedComponentsWithStats(
        cv::Mat(f.side, f.side, CV_8UC1, f.ridges.ridges.data()), f.cv_labels, f.cv_stats,
        f.cv_centroids, 8, CV_32S, cv::CCL_WU);
    });
  for (PixelFloor * f : {&small, &large}) {
    f->padded = padded_view(f->cleaned);
  }
  const std::vector<double> thinning = with_reference(
    [&](PixelFloor & f) {
      for (int call = 0; call < kThinningCalls; ++call) {
        f.trace = kt::thin_mask_for_topology(f.cleaned);
      }
    },
    [&](PixelFloor & f) {
      cv::ximgproc::thinning(f.padded, f.cv_trace, cv::ximgproc::THINNING_ZHANGSUEN);
    });
  for (int k = 0; k < 2; ++k) {
    PixelFloor & f = k == 0 ? small : large;
    keep_least(f.t.stage[kSmallComponents], components[2 * k]);
    keep_least(f.t.cv_components, components[2 * k + 1]);
    keep_least(f.t.stage[kThinning], thinning[2 * k]);
    keep_least(f.t.cv_thinning, thinning[2 * k + 1]);
    f.t.same_trace = true;
    for (int r = 0; r < f.side; ++r) {
      for (int c = 0; c < f.side; ++c) {
        f.t.same_trace = f.t.same_trace &&
          (f.trace(r, c) != 0) == (f.cv_trace.at<std::uint8_t>(r + 1, c + 1) != 0);
      }
    }
  }

  on_both(kDegrees, [&](PixelFloor & f) {
      f.degree = kt::compute_skeleton_branch_degree(f.trace);
      kr::compute_skeleton_degree(f.cleaned);
    });
}

// The stages after the degrees on one floor, from its pixel stages' results.
Timings time_floor(PixelFloor & f)
{
  Timings t = std::move(f.t);
  t.side = f.side;
  t.cleaned = std::move(f.cleaned);
  t.trace = std::move(f.trace);
  t.degree = std::move(f.degree);
  t.distance_m = std::move(f.ridges.distance_m);
  t.inflated = std::move(f.inflated);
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
      keep_least(floors[0]->stage[stage], ms[0]);
      keep_least(floors[1]->stage[stage], ms[1]);
    };
  for (int pass = 0; pass < kPasses; ++pass) {
    record(kTracing, best_in_turns([&](int f) {
        const Timings & t = *floors[f];
        return milliseconds_into(segments[f], [&] {
            return kt::trace_topology_segments(t.trace, t.degree);
          });
      }));
    record(kMarkersAndSamples, best_in_turns([&](int f) {
        const Timings & t = *floors[f];
        return milliseconds_into(placed[f], [&] {
            return kt::place_marker_and_sample_nodes(t.cleaned, t.distance_m, t.trace,
            t.degree, segments[f], map_of(f), kSampleSpacing, kMinNodeSpacing);
          });
      }));
    record(kFlooding, best_in_turns([&](int f) {
        const Timings & t = *floors[f];
        return milliseconds_into(edges[f], [&] {
            return kt::build_edges_by_multisource_dijkstra(placed[f].nodes, t.cleaned, t.trace,
            t.distance_m);
          });
      }));
    record(kDensification, best_in_turns([&](int f) {
        const Timings & t = *floors[f];
        dense_nodes[f] = placed[f].nodes;
        return milliseconds_into(densified[f], [&] {
            return kt::densify_edges_along_trace(dense_nodes[f], edges[f], t.cleaned,
            t.trace, t.distance_m, map_of(f), kSampleSpacing);
          });
      }));
  }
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
  std::array<double, kGraphStages> stage = unmeasured<kGraphStages>();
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
      keep_least(t[0].stage[stage], ms[0]);
      keep_least(t[1].stage[stage], ms[1]);
    };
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
  std::array<kt::PruneResult, 2> pruned;
  std::array<kt::MergeResult, 2> merged;
  std::array<kt::MergeResult, 2> merged_wide;
  std::array<kt::AttachResult, 2> attached;
  for (int pass = 0; pass < kPasses; ++pass) {
    record(kPrune, best_in_turns([&](int f) {
        kt::Graph g = floors[f]->raw;
        return cold_milliseconds_into(pruned[f], [&] {
            return kt::prune_noisy_graph_features(std::move(g.nodes), std::move(g.edges), 0.2,
            4);
          });
      }));
    record(kMergeDefault, best_in_turns([&](int f) {
        kt::Graph g{pruned[f].nodes, pruned[f].edges};
        return cold_milliseconds_into(merged[f], [&] {
            return kt::merge_directly_connected_close_nodes_until_stable(
              std::move(g.nodes), std::move(g.edges), 0.33 * kSampleSpacing);
          });
      }));
    record(kMergeWide, best_in_turns([&](int f) {
        kt::Graph g{pruned[f].nodes, pruned[f].edges};
        return cold_milliseconds_into(merged_wide[f], [&] {
            return kt::merge_directly_connected_close_nodes_until_stable(
              std::move(g.nodes), std::move(g.edges), 1.0 * kSampleSpacing);
          });
      }));
    record(kAttach, best_in_turns([&](int f) {
        kt::Graph g{merged[f].nodes, merged[f].edges};
        const int side = floors[f]->side;
        const kr::SegmentCheck sight =
          kr::LineCheck(floors[f]->inflated, kResolution, kr::MapOrigin{0.0, 0.0});
        std::ostringstream warnings;
        return cold_milliseconds_into(attached[f], [&] {
            return kt::add_user_waypoints_to_graph(std::move(g.nodes), std::move(g.edges), waypoints[f],
            kResolution, kr::MapOrigin{0.0, 0.0}, side, side, sight, warnings);
          });
      }));
  }
  for (int f = 0; f < 2; ++f) {
    t[f].raw_nodes = floors[f]->raw.nodes.size();
    t[f].raw_edges = floors[f]->raw.edges.size();
    t[f].cleaned_nodes = merged[f].nodes.size();
  }
  return t;
}

// ---- whole run -----------------------------------------------------------------------------

// Stage ends of a run of the command, found from its metric lines: a stage ends with the
// line named here (the lines are written and flushed as each stage finishes).
enum RunStage {kRunLoad, kRunInflate, kRunRidges, kRunComponents, kRunGraph, kRunWrite,
  kRunTotal, kRunStages};
const std::array<const char *, kRunStages> kRunStageNames = {
  "load", "inflate", "ridges", "small components", "graph and attach", "write file",
  "whole run"};
const std::array<const char *, kRunTotal> kRunStageEnds = {
  "map_size_y_m", "free_cells_after_inflation", "voronoi_max_clearance_m",
  "voronoi_skeleton_cells_cleaned", "waypoints_loaded", "output_written"};

// Takes the processor time at which each line of standard output is complete, in seconds.
class LineClock : public std::streambuf
{
public:
  std::vector<std::pair<std::string, double>> lines;

protected:
  int_type overflow(int_type c) override
  {
    if (c == '\n') {
      lines.emplace_back(current_, korvane_bench::thread_seconds());
      current_.clear();
    } else if (c != traits_type::eof()) {
      current_ += static_cast<char>(c);
    }
    return c;
  }

private:
  std::string current_;
};

struct RunTimings
{
  std::array<double, kRunStages> stage{};
  std::uintmax_t file_bytes = 0;
  std::string feature_count;
  bool ok = false;
};

// The input files of a whole run on the floor of `side` px with 20 waypoints, in a folder of
// their own.
struct RunFloor
{
  int side = 0;
  std::string folder;
  std::vector<std::string> args;
};

RunFloor write_run_floor(int side)
{
  RunFloor floor;
  floor.side = side;
  floor.folder =
    "/tmp/topology_bench_run_" + std::to_string(::getpid()) + "_" + std::to_string(side);
  std::filesystem::create_directories(floor.folder);
  kr::Grid<std::uint8_t> grey(side, side);
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
  std::copy(pixels.begin(), pixels.end(), grey.data());
  kr::write_p5_image(floor.folder + "/floor.pgm", "bench floor", grey);
  std::ofstream(floor.folder + "/floor.yaml") <<
    "image: floor.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\nnegate: 0\n";
  std::ofstream points(floor.folder + "/floor.points.yaml");
  points << "waypoints:\n";
  std::mt19937 engine(11);
  std::uniform_int_distribution<int> place(0, side - 1);
  for (int k = 0; k < 20; ++k) {
    points << "  - {name: waypoint_" << k + 1 << ", x: " << place(engine) << ", y: " <<
      place(engine) << "}\n";
  }
  points.close();
  floor.args = {"--map-yaml", floor.folder + "/floor.yaml", "--waypoints",
    floor.folder + "/floor.points.yaml"};
  return floor;
}

// One whole run of the command on `floor`, its stages read from the times of its metric lines.
RunTimings time_whole_run(const RunFloor & floor)
{
  LineClock clock;
  std::ostream out(&clock);
  std::ostringstream err;
  const double start = korvane_bench::thread_seconds();
  const int status = kt::run_topology_route_builder(floor.args, out, err);
  RunTimings t;
  t.ok = status == 0;
  if (!t.ok) {
    std::printf("  whole run on %d px failed: %s", floor.side, err.str().c_str());
    return t;
  }
  auto previous = start;
  std::size_t line = 0;
  for (int s = 0; s < kRunTotal; ++s) {
    while (line < clock.lines.size() &&
      clock.lines[line].first.rfind(std::string(kRunStageEnds[s]) + " = ", 0) != 0)
    {
      ++line;
    }
    const auto end = line < clock.lines.size() ? clock.lines[line].second : previous;
    t.stage[s] = (end - previous) * 1e3;
    previous = end;
  }
  t.stage[kRunTotal] = (clock.lines.back().second - start) * 1e3;
  for (const auto & [text, when] : clock.lines) {
    if (text.rfind("output_feature_count = ", 0) == 0) {
      t.feature_count = text.substr(23);
    }
  }
  t.file_bytes = std::filesystem::file_size(floor.folder + "/floor.geojson");
  return t;
}

// kRuns whole runs on each floor, the floors taking turns; each stage's best of its runs (a
// stall of the machine in one stage of a run then does not hide the others).
bool report_whole_runs()
{
  const std::array<RunFloor, 2> floors = {write_run_floor(1000), write_run_floor(2000)};
  std::array<RunTimings, 2> best;
  for (int run = 0; run < kRuns; ++run) {
    for (int f = 0; f < 2; ++f) {
      const RunTimings t = time_whole_run(floors[f]);
      if (!t.ok) {
        for (const RunFloor & floor : floors) {
          std::filesystem::remove_all(floor.folder);
        }
        return report_check("every whole run exits with status 0", false);
      }
      if (run == 0) {
        best[f] = t;
      }
      for (int s = 0; s < kRunStages; ++s) {
        best[f].stage[s] = std::min(best[f].stage[s], t.stage[s]);
      }
    }
  }
  for (const RunFloor & floor : floors) {
    std::filesystem::remove_all(floor.folder);
  }
  std::printf("topology_route_builder with its defaults, 20 waypoints, best of %d runs in turns "
    "for each stage\n", kRuns);
  for (int f = 0; f < 2; ++f) {
    std::printf("  %d px: %s features, file %.1f MB\n", floors[f].side,
      best[f].feature_count.c_str(), static_cast<double>(best[f].file_bytes) / 1e6);
  }
  report_check("every whole run exits with status 0", true);
  return report_stage_scaling(
    kRunStageNames, best[0].stage, best[1].stage, 1000, 2000, kLinearScalingBound);
}

}  // namespace

int main()
{
  korvane_bench::report_title("topology_route_builder_bench",
    "the Voronoi-topology builder's stages against OpenCV and 2000 px over 1000 px");
  cv::setNumThreads(1);
  // A single run of the tool faults in all its memory once, in proportion to its size, at
  // either size; the runs here reuse theirs.
  korvane_bench::keep_freed_memory();
  PixelFloor small_floor = write_floor(1000);
  PixelFloor large_floor = write_floor(2000);
  for (int pass = 0; pass < kPasses; ++pass) {
    time_pixel_stages(small_floor, large_floor);
  }
  for (const PixelFloor * f : {&small_floor, &large_floor}) {
    ::unlink(f->path.c_str());
  }
  Timings small = time_floor(small_floor);
  Timings large = time_floor(large_floor);
  time_trace_stages({&small, &large});
  bool ok = true;

  std::printf("topology pixel stages on the generated floor, one thread, best of %d passes of %d "
    "runs in turns, the thinning's of %d calls, the small components' of %d (from the tracing "
    "on: of %d in turns)\n", kPasses, kPixelRuns, kThinningCalls, kComponentsCalls, kTurnRuns);
  for (const auto * t : {&small, &large}) {
    const int side = t == &small ? 1000 : 2000;
    std::printf("%d px (cv::distanceTransform %.1f ms, ximgproc::thinning %.1f ms, "
      "connectedComponentsWithStats %.1f ms)\n", side, t->cv_distance, t->cv_thinning,
      t->cv_components);
    std::printf("  %zu marker and sample nodes, %lld dense samples, %zu edges\n", t->nodes,
      static_cast<long long>(t->dense_samples), t->edges);
    ok &= report_ratio("ridge tests after the EDT / cv::distanceTransform",
      t->ridge_tests / t->cv_distance, kRidgeTestsBound);
    ok &= report_check("the ridge tests alone give the stage's ridges", t->same_ridges);
    ok &= report_ratio("thinning / cv::ximgproc::thinning",
      t->stage[kThinning] / kThinningCalls / t->cv_thinning,
      kThinningBound);
    ok &= report_ratio("remove_small_components / connectedComponentsWithStats",
      t->stage[kSmallComponents] / kComponentsCalls / t->cv_components, kComponentsBound);
    ok &= report_check("same trace as cv::ximgproc::thinning", t->same_trace);
  }
  ok &= report_check("both floors have nodes and edges, the larger more",
    small.nodes > 0 && small.edges > 0 && large.nodes > small.nodes && large.edges > small.edges);
  ok &= report_stage_scaling(kStageNames, small.stage, large.stage, 1000, 2000, kLinearScalingBound,
    {{"thinning", kThinningScalingBound}, {"flooding", kFloodingScalingBound}});

  const std::array<GraphTimings, 2> graph = time_graph({&small, &large});
  const GraphTimings & graph_small = graph[0];
  const GraphTimings & graph_large = graph[1];
  std::printf("topology graph stages on the floors' raw graphs, best of %d passes of %d runs in "
    "turns\n", kPasses, kTurnRuns);
  for (const auto * g : {&graph_small, &graph_large}) {
    std::printf("  %d px: raw graph %zu nodes, %zu edges; %zu nodes after pruning and merging\n",
      g == &graph_small ? 1000 : 2000, g->raw_nodes, g->raw_edges, g->cleaned_nodes);
  }
  ok &= report_check("both cleaned graphs have nodes, the larger more",
    graph_small.cleaned_nodes > 0 && graph_large.cleaned_nodes > graph_small.cleaned_nodes);
  ok &= report_stage_scaling(kGraphStageNames, graph_small.stage, graph_large.stage, 1000, 2000,
    kLinearScalingBound, {{"merge 0.33", kMergeScalingBound}, {"merge 1.0", kMergeScalingBound}});

  ok &= report_whole_runs();
  return ok ? 0 : 1;
}

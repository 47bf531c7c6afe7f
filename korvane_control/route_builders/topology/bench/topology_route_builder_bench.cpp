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
// The pixel stages up to the degrees are warmed up and then timed in rounds in which both
// floors, and each stage's reference, take turns, so that a change in the machine's load hits
// them alike.
// The stages from the tracing on, and the graph stages (noise pruning, close-node merging at
// the default radius and at proximity 1.0, attachment of 20 waypoints) on the raw graphs the
// pixel stages built from the two floors, run once untimed and then best of kTurnRuns with the
// two floors taking turns, so that a change in the machine's load falls on both sizes alike;
// 2000 px over 1000 px at most 5.
// Last the whole command with its defaults on both floors in turns: total and per-stage
// milliseconds (each stage's best run), the file's size, 2000 px over 1000 px at most 5.
// Exits with status 1 when a bound is missed or the traces differ.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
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
constexpr int kPixelRuns = 7;
constexpr int kTurnRuns = 9;

using korvane_route_builders::bench::best_of;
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
      small.t.stage[stage] = ms[0];
      large.t.stage[stage] = ms[1];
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
  for (PixelFloor * f : {&small, &large}) {
    ::unlink(f->path.c_str());
  }
  on_both(kInflate, [&](PixelFloor & f) {
      f.inflated = kt::inflate_obstacles(f.occupancy.cells, kResolution, kClearance, sink);
    });

  for (PixelFloor * f : {&small, &large}) {
    f->free = kr::Grid<std::uint8_t>(f->side, f->side);
    for (std::size_t i = 0; i < f->free.size(); ++i) {
      f->free.data()[i] = f->inflated.data()[i] < 0.5f;
    }
  }
  const std::vector<double> ridges = kb::best_of_in_turns(kPixelRuns, {
      [&] {small.ridges = kr::extract_voronoi_ridges(small.inflated, kResolution, 0.0, 2, sink);},
      [&] {kr::squared_distance_transform_with_nearest(small.free);},
      [&] {
        cv::distanceTransform(cv::Mat(small.side, small.side, CV_8UC1, small.free.data()),
        small.cv_distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
      },
      [&] {large.ridges = kr::extract_voronoi_ridges(large.inflated, kResolution, 0.0, 2, sink);},
      [&] {kr::squared_distance_transform_with_nearest(large.free);},
      [&] {
        cv::distanceTransform(cv::Mat(large.side, large.side, CV_8UC1, large.free.data()),
        large.cv_distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
      }});
  for (int k = 0; k < 2; ++k) {
    PixelFloor & f = k == 0 ? small : large;
    f.t.stage[kRidges] = ridges[3 * k];
    f.t.ridge_tests = std::max(ridges[3 * k] - ridges[3 * k + 1], 0.0);
    f.t.cv_distance = ridges[3 * k + 2];
  }

  const std::vector<double> components = with_reference(
    [&](PixelFloor & f) {f.cleaned = kr::remove_small_components(f.ridges.ridges, 3, sink);},
    [&](PixelFloor & f) {
      cv::connectedComponentsWithStats(
        cv::Mat(f.side, f.side, CV_8UC1, f.ridges.ridges.data()), f.cv_labels, f.cv_stats,
        f.cv_centroids, 8, CV_32S, cv::CCL_WU);
    });
  for (PixelFloor * f : {&small, &large}) {
    f->padded = padded_view(f->cleaned);
  }
  const std::vector<double> thinning = with_reference(
    [&](PixelFloor & f) {f.trace = kt::thin_mask_for_topology(f.cleaned);},
    [&](PixelFloor & f) {
      cv::ximgproc::thinning(f.padded, f.cv_trace, cv::ximgproc::THINNING_ZHANGSUEN);
    });
  for (int k = 0; k < 2; ++k) {
    PixelFloor & f = k == 0 ? small : large;
    f.t.stage[kSmallComponents] = components[2 * k];
    f.t.cv_components = components[2 * k + 1];
    f.t.stage[kThinning] = thinning[2 * k];
    f.t.cv_thinning = thinning[2 * k + 1];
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
      floors[0]->stage[stage] = ms[0];
      floors[1]->stage[stage] = ms[1];
    };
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
      return cold_milliseconds_into(pruned[f], [&] {
          return kt::prune_noisy_graph_features(std::move(g.nodes), std::move(g.edges), 0.2,
          4);
        });
    }));
  std::array<kt::MergeResult, 2> merged;
  std::array<kt::MergeResult, 2> merged_wide;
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
  std::array<kt::AttachResult, 2> attached;
  record(kAttach, best_in_turns([&](int f) {
      kt::Graph g{merged[f].nodes, merged[f].edges};
      const int side = floors[f]->side;
      const kr::SegmentCheck sight =
        kr::sight_check(floors[f]->inflated, kResolution, kr::MapOrigin{0.0, 0.0});
      std::ostringstream warnings;
      return cold_milliseconds_into(attached[f], [&] {
          return kt::add_user_waypoints_to_graph(std::move(g.nodes), std::move(g.edges), waypoints[f],
          kResolution, kr::MapOrigin{0.0, 0.0}, side, side, sight, warnings);
        });
    }));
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

// Takes the time at which each line of standard output is complete.
class LineClock : public std::streambuf
{
public:
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> lines;

protected:
  int_type overflow(int_type c) override
  {
    if (c == '\n') {
      lines.emplace_back(current_, std::chrono::steady_clock::now());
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
  const auto start = std::chrono::steady_clock::now();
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
    t.stage[s] = std::chrono::duration<double, std::milli>(end - previous).count();
    previous = end;
  }
  t.stage[kRunTotal] =
    std::chrono::duration<double, std::milli>(clock.lines.back().second - start).count();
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
        return false;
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
  return report_stage_scaling(kRunStageNames, best[0].stage, best[1].stage, 1000, 2000, 5.0);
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
  PixelFloor small_floor = write_floor(1000);
  PixelFloor large_floor = write_floor(2000);
  time_pixel_stages(small_floor, large_floor);
  Timings small = time_floor(small_floor);
  Timings large = time_floor(large_floor);
  time_trace_stages({&small, &large});
  bool ok = small.same_trace && large.same_trace;

  std::printf("topology pixel stages on the generated floor, one thread, best of %d runs "
    "in turns (from the tracing on: best of %d in turns)\n", kPixelRuns, kTurnRuns);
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

  ok &= report_whole_runs();
  return ok ? 0 : 1;
}

// Timing of skeleton_route_builder's stages on generated building floors (the floor plan of
// the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m, one OpenCV thread.
// Run by hand, never by ctest. Prints milliseconds per stage and the ratios measured in this
// run, each with its bound:
// - the thinning against cv::ximgproc::thinning on the same frame-cleared free-space mask,
//   both warmed up and then timed in turns, best of kThinningRuns (at most kThinningBound, with
//   the same trace);
// - 2000 px over 1000 px for the spacing fill and for the edges (four times the area: at most
//   kFillScalingBound and kEdgeScalingBound, for work that grows a little faster than the
//   area by nature, with slack). Each timed run makes kBatch calls,
//   so that a run lasts at least 2 ms on the small floor (a single call of 0.5 to 1 ms reads
//   its ratio through the timer and the machine's load). Both floors are timed in turns, each
//   stage warmed up first and the best of many runs kept, so that a change in the machine's
//   load hits both sizes alike.
// Exits with status 1 when a bound is missed or the traces differ.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_clock.hpp"
#include "bench_report.hpp"
#include "floor_plan.hpp"
#include "stage_report.hpp"
#include "warm_heap.hpp"
#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_skeleton/graph_edges.hpp"
#include "korvane_skeleton/node_placement.hpp"

namespace kr = korvane_route_builders;
namespace ksk = korvane_skeleton;

namespace
{

constexpr double kResolution = 0.05;
constexpr double kClearance = 0.15;
constexpr double kSpacing = 0.4;
const kr::MapOrigin kOrigin{0.0, 0.0};

using korvane_route_builders::bench::best_of_in_turns;
using korvane_route_builders::bench::milliseconds;

constexpr int kRatioRuns = 6;
// Passes over both stages, each stage's best run kept over all of them: its runs are spread
// over the whole measurement rather than packed into a fraction of a second that one burst of
// the machine's other load can fill.
constexpr int kPasses = 4;
constexpr int kBatch = 8;
// cv::ximgproc::thinning takes some 10 s on the large floor.
constexpr int kThinningRuns = 3;
// Measured at 0.028 to 0.038: only the free space's border is visited pass by pass, where
// OpenCV sweeps the whole image twice per pass. With the thinning at twice its time, 0.057 to
// 0.065.
constexpr double kThinningBound = 0.045;
// Both stages grow faster than the floor's area by nature: the larger floor has 4.22 times the
// skeleton pixels and 4.25 times the edges for four times the area (its outer wall weighs
// less), and the grids they read at scattered places, the clearances (8 bytes a pixel) for the
// spacing fill and the inflated grid (4 bytes a pixel) along every edge, are 32 and 16 MB there,
// which no cache holds. The spacing fill measured at 4.2 to 4.3 on a quiet core, 4.15 to 4.83
// beside other benchmark runs; the edges at 4.6 to 5.1 and 4.64 to 6.21. Either at twice its
// time on the larger floor reads twice that: the edges so read 8.90 to 12.22.
constexpr double kFillScalingBound = 7.0;
constexpr double kEdgeScalingBound = 7.5;

struct Floor
{
  int side = 0;
  kr::Grid<float> inflated;
  kr::Grid<std::uint8_t> free;
  cv::Mat framed;  // the free mask as OpenCV's thinning takes it
  kr::Grid<std::uint8_t> skeleton;
  cv::Mat opencv_trace;
  std::vector<std::size_t> skeleton_cells;
  kr::Grid<std::int64_t> squared_clearance;
  std::vector<kr::NodeRecord> nodes;
  double thinning = 0.0;
  double opencv_thinning = 0.0;
  std::size_t filled = 0;
  std::size_t edge_count = 0;
};

void print_stage(int side, const char * stage, double ms)
{
  std::printf("%5d px  %-26s %9.1f ms\n", side, stage, ms);
}

// The stages up to the thinning, each timed once, and the thinning's input.
Floor prepare(int side)
{
  Floor f;
  f.side = side;
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
  kr::Grid<std::uint8_t> grey(side, side);
  std::copy(pixels.begin(), pixels.end(), grey.data());
  kr::OccupancyGrid occupancy;
  print_stage(side, "occupancy grid", milliseconds([&] {occupancy = kr::occupancy_from_grey(grey);}));
  print_stage(side, "inflation", milliseconds([&] {
      f.inflated = kr::inflate(occupancy.cells, kResolution, kClearance).inflated;
    }));

  f.free = kr::Grid<std::uint8_t>(side, side, 0);
  for (std::size_t i = 0; i < f.inflated.size(); ++i) {
    f.free.data()[i] = f.inflated.data()[i] < 0.5f;
  }
  // OpenCV's thinning never touches the outermost rows and columns: clear them first, as
  // the placer's thinning does.
  f.framed = cv::Mat(side, side, CV_8UC1);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const bool frame = r == 0 || c == 0 || r == side - 1 || c == side - 1;
      f.framed.at<std::uint8_t>(r, c) = f.free(r, c) && !frame ? 255 : 0;
    }
  }
  return f;
}

bool same_trace(const Floor & f)
{
  for (int r = 0; r < f.side; ++r) {
    for (int c = 0; c < f.side; ++c) {
      if ((f.skeleton(r, c) != 0) != (f.opencv_trace.at<std::uint8_t>(r, c) != 0)) {
        return false;
      }
    }
  }
  return true;
}

// The placer's thinning against OpenCV's on both floors, the four taking turns.
void time_thinning(Floor & small, Floor & large)
{
  const auto ours = [](Floor & f) {f.skeleton = kr::zhang_suen_thin(f.free).trace;};
  const auto opencv = [](Floor & f) {
      cv::ximgproc::thinning(f.framed, f.opencv_trace, cv::ximgproc::THINNING_ZHANGSUEN);
    };
  const std::vector<double> ms = best_of_in_turns(kThinningRuns, {
      [&] {ours(small);}, [&] {opencv(small);}, [&] {ours(large);}, [&] {opencv(large);}});
  small.thinning = ms[0];
  small.opencv_thinning = ms[1];
  large.thinning = ms[2];
  large.opencv_thinning = ms[3];
}

// The node placement once (a figure), and the inputs of the spacing fill.
void place_nodes(Floor & f)
{
  for (std::size_t i = 0; i < f.skeleton.size(); ++i) {
    if (f.skeleton.data()[i] != 0) {
      f.skeleton_cells.push_back(i);
    }
  }
  f.squared_clearance = kr::squared_distance_transform(f.free);
  std::ostringstream lines;
  const double placement = milliseconds([&] {
      f.nodes = ksk::sample_nodes_in_free_space(
        f.inflated, kResolution, kOrigin, f.side, f.side, kSpacing, lines);
    });
  std::printf("%5d px  %-26s %9.1f ms  (%zu nodes)\n", f.side, "node placement, whole",
    placement, f.nodes.size());
}

// The spacing fill as the placer runs it: every skeleton pixel by decreasing clearance.
void fill(Floor & f)
{
  ksk::NodeSpacing spacing(f.side, f.side, ksk::min_spacing_px(kSpacing, kResolution));
  ksk::offer_by_decreasing_clearance(f.skeleton_cells, f.squared_clearance, spacing);
  f.filled = spacing.pixels().size();
}

// The edges as the builder makes them, bridges between the parts included.
void connect(Floor & f)
{
  f.edge_count = ksk::connect_graph_nodes(
    f.nodes, f.inflated, kResolution, kOrigin, f.side, f.side, ksk::kDefaultMaxEdgeLengthM,
    ksk::bridge_length_for_spacing(kSpacing)).size();
}

}  // namespace

int main()
{
  korvane_bench::report_title("skeleton_route_builder_bench",
    "thinning against cv::ximgproc::thinning, spacing fill and edges 2000 px over 1000 px");
  cv::setNumThreads(1);
  korvane_bench::keep_freed_memory();
  Floor small = prepare(1000);
  Floor large = prepare(2000);
  time_thinning(small, large);
  bool ok = true;
  for (const Floor * f : {&small, &large}) {
    print_stage(f->side, "thinning", f->thinning);
    print_stage(f->side, "cv::ximgproc::thinning", f->opencv_thinning);
  }
  std::printf("thinning, best of %d runs in turns with OpenCV's on both floors\n", kThinningRuns);
  for (const Floor * f : {&small, &large}) {
    const std::string side = std::to_string(f->side) + " px";
    ok &= korvane_bench::report_ratio(("thinning / cv::ximgproc::thinning, " + side).c_str(),
      f->thinning / f->opencv_thinning, kThinningBound);
    ok &= korvane_bench::report_check(("same trace as cv::ximgproc::thinning, " + side).c_str(),
      same_trace(*f));
  }

  place_nodes(small);
  place_nodes(large);
  const auto batch = [](auto stage, Floor & f) {
      return [stage, &f] {
          for (int k = 0; k < kBatch; ++k) {
            stage(f);
          }
        };
    };
  std::array<double, 2> fill_ms = korvane_route_builders::bench::unmeasured<2>();
  std::array<double, 2> edge_ms = korvane_route_builders::bench::unmeasured<2>();
  for (int pass = 0; pass < kPasses; ++pass) {
    const std::vector<double> fills =
      best_of_in_turns(kRatioRuns, {batch(fill, small), batch(fill, large)});
    const std::vector<double> edges =
      best_of_in_turns(kRatioRuns, {batch(connect, small), batch(connect, large)});
    for (int k = 0; k < 2; ++k) {
      korvane_route_builders::bench::keep_least(fill_ms[k], fills[k]);
      korvane_route_builders::bench::keep_least(edge_ms[k], edges[k]);
    }
  }
  for (const Floor * f : {&small, &large}) {
    std::printf("%5d px  %zu of %zu skeleton pixels accepted, %zu directed edges\n", f->side,
      f->filled, f->skeleton_cells.size(), f->edge_count);
  }
  ok &= korvane_bench::report_check("both floors have nodes and edges",
    small.filled > 0 && large.filled > small.filled && small.edge_count > 0 &&
    large.edge_count > small.edge_count);
  std::printf("spacing fill and edges, milliseconds of %d calls, best of %d passes of %d runs, the "
    "floors in turns\n", kBatch, kPasses, kRatioRuns);
  const std::array<const char *, 2> names = {"spacing fill", "edges"};
  ok &= korvane_route_builders::bench::report_stage_scaling(names, {fill_ms[0], edge_ms[0]},
    {fill_ms[1], edge_ms[1]}, small.side, large.side, kFillScalingBound,
    {{"edges", kEdgeScalingBound}});
  return ok ? 0 : 1;
}

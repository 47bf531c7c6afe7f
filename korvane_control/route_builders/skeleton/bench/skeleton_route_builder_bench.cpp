// Timing of skeleton_route_builder's stages on generated building floors (the floor plan of
// the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m. Run by hand, never by
// ctest. Prints milliseconds per stage and three ratios measured in this run:
// - the thinning against cv::ximgproc::thinning on the same frame-cleared free-space mask
//   (must be at most 1.0, with the same trace);
// - 2000 px over 1000 px for the spacing fill and for the edges (four times the area: at
//   most 5, that is no worse than linear with some slack). Both floors are timed in
//   alternation, each stage warmed up first and the best of many runs kept, so that a change
//   in the machine's load hits both sizes alike.
// Exits with status 1 when a bound is missed or the traces differ.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_clock.hpp"
#include "floor_plan.hpp"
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

using korvane_route_builders::bench::best_of;
using korvane_route_builders::bench::milliseconds;

constexpr int kRatioRuns = 21;

struct Floor
{
  int side = 0;
  kr::Grid<float> inflated;
  kr::Grid<std::uint8_t> skeleton;
  std::vector<std::size_t> skeleton_cells;
  kr::Grid<std::int64_t> squared_clearance;
  std::vector<kr::NodeRecord> nodes;
  bool same_trace = false;
  double thinning = 0.0;
  double opencv_thinning = 0.0;
  double fill = 0.0;
  double edges = 0.0;
  std::size_t filled = 0;
  std::size_t edge_count = 0;
};

void print_stage(int side, const char * stage, double ms)
{
  std::printf("%5d px  %-26s %9.1f ms\n", side, stage, ms);
}

// The stages up to the node placement, each timed once, and the thinning against OpenCV's.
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

  kr::Grid<std::uint8_t> free(side, side, 0);
  for (std::size_t i = 0; i < f.inflated.size(); ++i) {
    free.data()[i] = f.inflated.data()[i] < 0.5f;
  }
  f.thinning = best_of(3, [&] {f.skeleton = kr::zhang_suen_thin(free).trace;});

  // OpenCV's thinning never touches the outermost rows and columns: clear them first, as
  // the placer's thinning does.
  cv::Mat framed(side, side, CV_8UC1);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const bool frame = r == 0 || c == 0 || r == side - 1 || c == side - 1;
      framed.at<std::uint8_t>(r, c) = free(r, c) && !frame ? 255 : 0;
    }
  }
  cv::Mat opencv_trace;
  f.opencv_thinning = milliseconds([&] {
      cv::ximgproc::thinning(framed, opencv_trace, cv::ximgproc::THINNING_ZHANGSUEN);
    });
  f.same_trace = true;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      f.same_trace = f.same_trace &&
        (f.skeleton(r, c) != 0) == (opencv_trace.at<std::uint8_t>(r, c) != 0);
    }
  }
  print_stage(side, "thinning", f.thinning);
  print_stage(side, "cv::ximgproc::thinning", f.opencv_thinning);

  for (std::size_t i = 0; i < f.skeleton.size(); ++i) {
    if (f.skeleton.data()[i] != 0) {
      f.skeleton_cells.push_back(i);
    }
  }
  f.squared_clearance = kr::squared_distance_transform(free);
  std::ostringstream lines;
  const double placement = milliseconds([&] {
      f.nodes = ksk::sample_nodes_in_free_space(
        f.inflated, kResolution, kOrigin, side, side, kSpacing, lines);
    });
  std::printf("%5d px  %-26s %9.1f ms  (%zu nodes)\n", side, "node placement, whole", placement,
    f.nodes.size());
  return f;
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

// Best of kRatioRuns for each floor, the floors taking turns, after one warm-up run each.
template<typename Stage>
void time_in_turns(Floor & small, Floor & large, Stage stage, double Floor::* best)
{
  stage(small);
  stage(large);
  small.*best = large.*best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < kRatioRuns; ++run) {
    for (Floor * f : {&small, &large}) {
      f->*best = std::min(f->*best, milliseconds([&] {stage(*f);}));
    }
  }
}

}  // namespace

int main()
{
  Floor small = prepare(1000);
  Floor large = prepare(2000);
  time_in_turns(small, large, fill, &Floor::fill);
  time_in_turns(small, large, connect, &Floor::edges);
  bool ok = true;
  for (const Floor * f : {&small, &large}) {
    std::printf("%5d px  %-26s %9.2f ms  (%zu of %zu pixels accepted)\n", f->side,
      "spacing fill", f->fill, f->filled, f->skeleton_cells.size());
    std::printf("%5d px  %-26s %9.2f ms  (%zu directed edges)\n", f->side, "edges", f->edges,
      f->edge_count);
  }
  for (const Floor * f : {&small, &large}) {
    const double ratio = f->thinning / f->opencv_thinning;
    std::printf("thinning / cv::ximgproc::thinning: %.3f, same trace: %s\n", ratio,
      f->same_trace ? "yes" : "NO");
    ok = ok && ratio <= 1.0 && f->same_trace;
  }
  const double fill_ratio = large.fill / small.fill;
  const double edge_ratio = large.edges / small.edges;
  std::printf("2000 px / 1000 px: spacing fill %.2f, edges %.2f (bound 5)\n", fill_ratio,
    edge_ratio);
  ok = ok && fill_ratio <= 5.0 && edge_ratio <= 5.0;
  return ok ? 0 : 1;
}

// Timing of skeleton_route_builder's stages on generated building floors (the floor plan of
// the route builders' benchmarks) of 1000 and 2000 px square at 0.05 m. Run by hand, never by
// ctest. Prints milliseconds per stage and three ratios measured in this run:
// - the thinning against cv::ximgproc::thinning on the same frame-cleared free-space mask
//   (must be at most 1.0, with the same trace);
// - 2000 px over 1000 px for the spacing fill and for the edges (four times the area: at
//   most 5, that is no worse than linear with some slack).
// Exits with status 1 when a bound is missed or the traces differ.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>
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

using korvane_route_builders::bench::best_of;
using korvane_route_builders::bench::milliseconds;

struct Timings
{
  double thinning = 0.0;
  double opencv_thinning = 0.0;
  bool same_trace = false;
  double fill = 0.0;
  double placement = 0.0;
  double edges = 0.0;
  std::size_t nodes = 0;
  std::size_t edge_count = 0;
};

Timings run(int side)
{
  Timings t;
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(side, side);
  kr::Grid<std::uint8_t> grey(side, side);
  std::copy(pixels.begin(), pixels.end(), grey.data());
  kr::OccupancyGrid occupancy;
  double ms = milliseconds([&] {occupancy = kr::occupancy_from_grey(grey);});
  std::printf("%5d px  %-26s %9.1f ms\n", side, "occupancy grid", ms);
  kr::Grid<float> inflated;
  ms = milliseconds([&] {inflated = kr::inflate(occupancy.cells, kResolution, kClearance).inflated;});
  std::printf("%5d px  %-26s %9.1f ms\n", side, "inflation", ms);

  kr::Grid<std::uint8_t> free(side, side, 0);
  for (std::size_t i = 0; i < inflated.size(); ++i) {
    free.data()[i] = inflated.data()[i] < 0.5f;
  }
  kr::Grid<std::uint8_t> skeleton;
  t.thinning = best_of(3, [&] {skeleton = kr::zhang_suen_thin(free).trace;});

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
  t.opencv_thinning = milliseconds([&] {
      cv::ximgproc::thinning(framed, opencv_trace, cv::ximgproc::THINNING_ZHANGSUEN);
    });
  t.same_trace = true;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      t.same_trace = t.same_trace && (skeleton(r, c) != 0) == (opencv_trace.at<std::uint8_t>(r, c) != 0);
    }
  }

  // The spacing fill as the placer runs it: every skeleton pixel by decreasing clearance.
  const kr::Grid<double> distance = kr::euclidean_distance_transform(free);
  std::vector<std::size_t> cells;
  for (std::size_t i = 0; i < skeleton.size(); ++i) {
    if (skeleton.data()[i] != 0) {
      cells.push_back(i);
    }
  }
  t.fill = best_of(5, [&] {
      std::vector<double> scores(cells.size());
      for (std::size_t k = 0; k < cells.size(); ++k) {
        scores[k] = distance.data()[cells[k]];
      }
      std::vector<std::size_t> order(cells.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(), [&scores](std::size_t a, std::size_t b) {
          return scores[a] > scores[b];
        });
      ksk::NodeSpacing spacing(side, side, ksk::min_spacing_px(kSpacing, kResolution));
      for (const std::size_t k : order) {
        spacing.offer(static_cast<int>(cells[k] / side), static_cast<int>(cells[k] % side));
      }
    });

  std::vector<kr::NodeRecord> nodes;
  std::ostringstream lines;
  const kr::MapOrigin origin{0.0, 0.0};
  t.placement = milliseconds([&] {
      nodes = ksk::sample_nodes_in_free_space(
        inflated, kResolution, origin, side, side, kSpacing, lines);
    });
  t.nodes = nodes.size();
  std::vector<kr::EdgeTriple> edges;
  t.edges = best_of(5, [&] {
      edges = ksk::connect_graph_nodes(nodes, inflated, kResolution, origin, side, side);
    });
  t.edge_count = edges.size();

  std::printf("%5d px  %-26s %9.1f ms\n", side, "thinning", t.thinning);
  std::printf("%5d px  %-26s %9.1f ms\n", side, "cv::ximgproc::thinning", t.opencv_thinning);
  std::printf("%5d px  %-26s %9.1f ms\n", side, "spacing fill", t.fill);
  std::printf("%5d px  %-26s %9.1f ms  (%zu nodes)\n", side, "node placement, whole", t.placement,
    t.nodes);
  std::printf("%5d px  %-26s %9.1f ms  (%zu directed edges)\n", side, "edges", t.edges,
    t.edge_count);
  return t;
}

}  // namespace

int main()
{
  const Timings small = run(1000);
  const Timings large = run(2000);
  bool ok = true;
  for (const Timings * t : {&small, &large}) {
    const double ratio = t->thinning / t->opencv_thinning;
    std::printf("thinning / cv::ximgproc::thinning: %.3f, same trace: %s\n", ratio,
      t->same_trace ? "yes" : "NO");
    ok = ok && ratio <= 1.0 && t->same_trace;
  }
  const double fill_ratio = large.fill / small.fill;
  const double edge_ratio = large.edges / small.edges;
  std::printf("2000 px / 1000 px: spacing fill %.2f, edges %.2f (bound 5)\n", fill_ratio,
    edge_ratio);
  ok = ok && fill_ratio <= 5.0 && edge_ratio <= 5.0;
  return ok ? 0 : 1;
}

// The region builder's route graph pieces: pixel polylines, corridor sample nodes and
// two-way straight edges, appended to the node and edge lists the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvane_region/corridors.hpp"
#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/segment_check.hpp"

namespace korvane_region
{

// Nodes that two-way edges shorter than this would join stand on one point.
inline constexpr double kMinEdgeLengthM = 1e-9;

// The indices of the points that resample_polyline keeps, in order.
template<typename Point>
std::vector<std::size_t> resample_polyline_indices(
  const std::vector<Point> & polyline, std::int64_t stride)
{
  const std::size_t n = polyline.size();
  std::vector<std::size_t> kept;
  if (stride <= 1 || n < 3) {
    for (std::size_t i = 0; i < n; ++i) {
      kept.push_back(i);
    }
    return kept;
  }
  const auto step = static_cast<std::uint64_t>(stride);
  if (step >= n - 1) {
    return {0, n - 1};
  }
  kept.reserve(2 + (n - 2) / step);
  const auto keep = [&](std::size_t i) {
      if (kept.empty() || !(polyline[kept.back()] == polyline[i])) {
        kept.push_back(i);
      }
    };
  keep(0);
  for (std::uint64_t i = step; i < n - 1; i += step) {
    keep(static_cast<std::size_t>(i));
  }
  keep(n - 1);
  return kept;
}

// Every `stride`-th point of `polyline`: the first point, the points at indices stride,
// 2 * stride, ... below the last index, and the last point, with consecutive repeats
// dropped. A stride of 1 or less, or fewer than three points, gives the polyline unchanged; a
// stride of at least (points - 1) gives the first and last points alone, even when they are
// equal. The last interior sample lies 1 to `stride` points before the end.
template<typename Point>
std::vector<Point> resample_polyline(const std::vector<Point> & polyline, std::int64_t stride)
{
  std::vector<Point> kept;
  for (const std::size_t i : resample_polyline_indices(polyline, stride)) {
    kept.push_back(polyline[i]);
  }
  return kept;
}

// The bends a route along a polyline needs to stay clear, shared with the topology builder.
using korvane_route_builders::chord_bends;

// The map-frame point of every pixel, in order.
std::vector<korvane_route_builders::MapPoint> pixel_polyline_to_map(
  const std::vector<korvane_route_builders::PixelPoint> & pixel_polyline, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height);

// The summed straight lengths between consecutive points; 0 for fewer than two points.
double polyline_length(const std::vector<korvane_route_builders::MapPoint> & polyline);

// The name of the builder's own nodes: "voronoi_<index>".
korvane_common::Value voronoi_node_name(std::size_t index);

// A "grid" node of the builder's own, named for `index`, at `point` on `pixel`, without a
// clearance.
korvane_route_builders::NodeRecord grid_node_record(
  std::size_t index, const korvane_route_builders::MapPoint & point,
  const korvane_route_builders::PixelPoint & pixel);

// Appends (start, end, d) and then (end, start, d), d the straight distance between the two
// nodes in metres; nothing when the indices are equal or d is kMinEdgeLengthM or less. An
// existing edge between the two is not looked for.
void add_straight_edge(
  std::vector<korvane_route_builders::EdgeTriple> & edges,
  const std::vector<korvane_route_builders::NodeRecord> & nodes, std::size_t start_idx,
  std::size_t end_idx);

// Appends a "grid" node at `pixel` (named for its index, with its pixel and the clearance
// there) and returns its index. No node already on that pixel is looked for.
std::size_t add_corridor_sample_node(
  std::vector<korvane_route_builders::NodeRecord> & nodes,
  const korvane_route_builders::PixelPoint & pixel,
  const korvane_route_builders::Grid<double> & distance_m, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height);

}  // namespace korvane_region

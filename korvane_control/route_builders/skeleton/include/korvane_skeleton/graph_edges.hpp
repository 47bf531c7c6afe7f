// Straight edges among the skeleton nodes.
#pragma once

#include <vector>

#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_skeleton
{

inline constexpr double kDefaultMaxEdgeLengthM = 0.57;

// Links every pair of nodes i < j whose distance sqrt(dx * dx + dy * dy) is at most
// `max_edge_length_m` (inclusive) and whose segment from node i to node j passes
// is_collision_free at its default step: (i, j, d) directly followed by (j, i, d), d at full
// precision, ordered by i, then by j. The collision test runs only for pairs within range.
// The pairs come from cells one maximum length wide, visited cell by cell, so the work grows
// with the number of nodes, not with its square, and neighbouring segments are checked one
// after the other; the result is that of testing every pair.
std::vector<korvane_route_builders::EdgeTriple> connect_graph_nodes(
  const std::vector<korvane_route_builders::NodeRecord> & nodes,
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double max_edge_length_m = kDefaultMaxEdgeLengthM);

}  // namespace korvane_skeleton

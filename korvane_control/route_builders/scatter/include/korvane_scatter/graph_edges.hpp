// Edges among the grid nodes: every pair in range that sees each other across free space.
#pragma once

#include <vector>

#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_scatter
{

inline constexpr double kDefaultMaxEdgeLengthM = 5.0;

// Links every pair of nodes at most `max_edge_length_m` apart (inclusive) whose straight
// segment passes the builders' LineCheck over `inflated_grid` (in the map's own cells, between
// the nodes as the file holds them; the grid has the image's shape, img_width by img_height).
// The pairs measured come from a spatial hash of square cells one maximum length wide, cell
// numbers truncated toward zero (so the cells along each axis are twice as wide), searched
// 2 cells around each node. Each link is (i, j, d) with i < j directly followed by (j, i, d),
// ordered by i, then by cell offset (dx, then dy, ascending), then by j. The collision test
// runs only for pairs within range. Requires max_edge_length_m > 0.
std::vector<korvane_route_builders::EdgeTriple> connect_graph_nodes(
  const std::vector<korvane_route_builders::NodeRecord> & nodes,
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double max_edge_length_m = kDefaultMaxEdgeLengthM);

}  // namespace korvane_scatter

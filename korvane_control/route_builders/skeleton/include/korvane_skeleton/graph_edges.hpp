// Straight edges among the skeleton nodes.
#pragma once

#include <vector>

#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/route_graph_text.hpp"

namespace korvane_skeleton
{

inline constexpr double kDefaultMaxEdgeLengthM = 0.57;

// The builder writes its coordinates in full, so its segments are tested on the positions
// themselves.
inline constexpr korvane_route_builders::CoordinatePrecision kCoordinatePrecision =
  korvane_route_builders::CoordinatePrecision::kFull;

// Links every pair of nodes i < j whose distance sqrt(dx * dx + dy * dy) is at most
// `max_edge_length_m` (inclusive) and whose segment from node i to node j passes the
// builders' LineCheck over `inflated_grid` (in the map's own cells; the grid has the image's
// shape, img_width by img_height): (i, j, d) directly followed by (j, i, d), d at full
// precision, ordered by i, then by j. The collision test runs only for pairs within range.
// The pairs come from cells one maximum length wide, visited cell by cell, so the work grows
// with the number of nodes, not with its square, and neighbouring segments are checked one
// after the other; the result is that of testing every pair.
//
// Then, when `bridge_length_m` exceeds the maximum length, bridges follow these edges: the
// nodes are grouped into the parts that the edges join, and of the pairs i < j in different
// parts at a distance d of at most `bridge_length_m`, taken by d, then i, then j, each whose
// two nodes are still in different parts and whose segment passes the same check adds
// (i, j, d) and (j, i, d) and joins their parts. Without a bridge length (the default)
// nothing follows the edges.
std::vector<korvane_route_builders::EdgeTriple> connect_graph_nodes(
  const std::vector<korvane_route_builders::NodeRecord> & nodes,
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double max_edge_length_m = kDefaultMaxEdgeLengthM, double bridge_length_m = 0.0);

// The bridge length of a run: twice the larger of the edge length and the node spacing, the
// farthest that neighbours along the skeleton can lie apart after the spacing fill.
double bridge_length_for_spacing(double node_spacing_m);

}  // namespace korvane_skeleton

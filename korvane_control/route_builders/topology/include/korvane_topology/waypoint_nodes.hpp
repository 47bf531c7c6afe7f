// The user's waypoints as nodes of the topology graph, and the graph of an all-free map.
#pragma once

#include <ostream>
#include <vector>

#include "korvane_common/value.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_topology/graph.hpp"

namespace korvane_topology
{

// One "waypoint" node per entry that reads, in file order: `name` (the entry's in text form,
// "waypoint_<position>" counted from 1 when it has none), the map-frame position of its pixel
// (clamped into the image), `img_x`/`img_y` the unclamped pixel rounded half to even, and
// `theta` when the entry has one that is a finite number. An entry that is not a mapping, or
// whose "x" or "y" (0 when absent) is not a finite number, is left out after the line
// "WARNING: skipping waypoint <position>; could not read x/y fields" on `err`.
std::vector<GraphNode> convert_waypoints_to_map_nodes(
  const std::vector<korvane_common::Value> & raw_waypoints, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  std::ostream & err);

// Every pair of nodes joined once, (i, j) with i < j in lexicographic order; pairs no more than
// 1e-9 m apart get no edge.
std::vector<GraphEdge> build_all_free_waypoint_edges(const std::vector<GraphNode> & nodes);

}  // namespace korvane_topology

// Searches over the one-pixel topology trace: which nodes are neighbours along it, and the
// shortest pixel path between two trace pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_topology/graph.hpp"
#include "korvane_topology/segment_tracing.hpp"

namespace korvane_topology
{

// Floods the trace of `raw_mask` from every node's trace pixel (get_node_trace_pixel) at once,
// each trace pixel claimed for good by the first flood to reach it (8-neighbours, steps 1 and
// sqrt 2; ties by distance, then node index, row and column); a node whose pixel an earlier
// node holds, or that has none, floods nothing. Wherever two territories touch, their nodes
// get one straight edge (add_straight_edge), oriented from the flood that found the other.
// No edges for fewer than two nodes or an empty mask.
std::vector<GraphEdge> build_edges_by_multisource_dijkstra(
  const std::vector<GraphNode> & nodes, const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<double> & distance_m);

// The same over `topology_trace`, the trace already thinned from `raw_mask`.
std::vector<GraphEdge> build_edges_by_multisource_dijkstra(
  const std::vector<GraphNode> & nodes, const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<std::uint8_t> & topology_trace,
  const korvane_route_builders::Grid<double> & distance_m);

// The shortest 8-connected path on the trace from `start` to `goal`, both included; [start]
// when they are equal (whatever the trace holds there), empty when either is off the trace or
// the grid or no path joins them. Among equally long routes the first found is kept. Its state
// covers only the pixels it reaches, so its cost follows the part of the trace explored.
PixelPath dijkstra_path_on_trace(
  const korvane_route_builders::Grid<std::uint8_t> & topology_trace,
  const korvane_route_builders::PixelPoint & start, const korvane_route_builders::PixelPoint & goal);

}  // namespace korvane_topology

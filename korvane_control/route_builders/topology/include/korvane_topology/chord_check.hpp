// The straight chords of the topology graph tested on the inflated grid: a chord that cuts
// a corner of a wall bends along the ridge trace it was drawn for.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_topology/graph.hpp"
#include "korvane_topology/node_placement.hpp"

namespace korvane_topology
{

struct BentChords
{
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// Every edge whose chord between its two nodes passes the builders' LineCheck on
// `inflated_grid` (in the map's own cells, between the points the file holds) stays as it is. Any other follows the shortest path along the trace of
// `raw_mask` between the two nodes' trace pixels (get_node_trace_pixel): the path pixels
// where it must bend to stay clear (chord_bends, from the start node's pixel to the end
// node's) become nodes "sample_bend_<n>" of type "sample" (one per pixel, shared by the edges
// that bend there), joined in order by straight edges in place of the edge. An edge whose
// nodes have no trace path between them, whose path holds a blocked step or whose pieces
// between the nodes' own positions are not all in sight is left out: it cannot be driven
// straight piece by straight piece. The trace is thinned only when some chord is
// blocked.
BentChords bend_blocked_chords(
  std::vector<GraphNode> nodes, const std::vector<GraphEdge> & edges,
  const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<double> & distance_m,
  const korvane_route_builders::Grid<float> & inflated_grid, const MapGeometry & map);

}  // namespace korvane_topology

// Splitting the raw graph's edges along the trace into chains through dense sample nodes.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_topology/graph.hpp"
#include "korvane_topology/node_placement.hpp"

namespace korvane_topology
{

struct DensifiedEdges
{
  std::vector<GraphEdge> edges;
  // Dense sample nodes asked of add_node_at_raw_pixel (their names count them from 1).
  std::int64_t added_samples = 0;
};

// For the first edge of every node pair, in input order: the shortest trace path between the
// two nodes' trace pixels, with dense sample nodes ("sample_dense_<n>", type "sample", appended
// to `nodes`) at every `sample_spacing_m` of path length (at least one pixel) on ridge pixels
// near trace pixels that hold no node yet, joined start - samples - end by straight edges. A
// pair without two trace pixels or a path between them keeps one straight edge. With a spacing
// of 0 or less, or no edges, the input edges come back unchanged and nothing is added.
DensifiedEdges densify_edges_along_trace(
  std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
  const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<double> & distance_m, const MapGeometry & map,
  double sample_spacing_m);

// The same along `topology_trace`, the trace already thinned from `raw_mask`.
DensifiedEdges densify_edges_along_trace(
  std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
  const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<std::uint8_t> & topology_trace,
  const korvane_route_builders::Grid<double> & distance_m, const MapGeometry & map,
  double sample_spacing_m);

}  // namespace korvane_topology

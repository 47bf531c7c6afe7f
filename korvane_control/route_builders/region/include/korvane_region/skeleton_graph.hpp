// The raw route graph of the cleaned skeleton: one node per node region, straight two-way
// edges along the corridors between them, and sample nodes along corridors long against
// the stride.
#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <vector>

#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_region
{

// Corridor pixels between two sample nodes, unless a command line asks for fewer: large
// enough that a corridor becomes one straight edge between its regions.
inline constexpr std::int64_t DEFAULT_LOW_DEGREE_NODE_STRIDE = 10000;

struct RouteGraph
{
  std::vector<korvane_route_builders::NodeRecord> nodes;
  std::vector<korvane_route_builders::EdgeTriple> edges;
};

// Region nodes take the indices 0 .. R - 1 in the order of the node regions, at their node
// pixels; sample nodes follow in the order they are made. Each traced corridor runs from its
// start region's node pixel through its pixels to the end region's; where the step between a
// node pixel and the corridor's first (or last) pixel is not clear of `inflated_grid`
// (the builders' LineCheck between the pixels' positions, in the map's own cells), it runs through the region's own pixels instead (through both regions'
// pixels where two regions touch). The polyline is resampled with `low_degree_node_stride`,
// and its sample pixels become nodes (a pixel that already has one reuses it). Where the
// straight piece between two consecutive samples is not clear, the corridor bends at the
// pixels chord_bends names, which become sample nodes too; a clear piece stays one segment.
// A corridor with a step that no bend clears (a skeleton pixel on a blocked cell) gives no
// edge. A node pair is joined once in the whole call, however many corridors link it. Writes
// "skeleton_low_degree_node_stride", "skeleton_pixels_total", "skeleton_node_regions" and
// "skeleton_corridor_edges" (edge entries, two per segment) to `metrics`.
RouteGraph skeleton_to_graph(
  const korvane_route_builders::Grid<std::uint8_t> & skeleton,
  const korvane_route_builders::Grid<double> & distance_m,
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  std::int64_t low_degree_node_stride = DEFAULT_LOW_DEGREE_NODE_STRIDE,
  std::ostream & metrics = std::cout);

}  // namespace korvane_region

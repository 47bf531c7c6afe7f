// Making the topology builder's nodes on raw ridge pixels, and finding the trace pixel a node
// stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_topology/graph.hpp"

namespace korvane_topology
{

// The map geometry every node needs for its map-frame position.
struct MapGeometry
{
  double resolution = 0.0;
  korvane_route_builders::MapOrigin origin;
  int img_width = 0;
  int img_height = 0;
};

// Appends a node for the requested pixel and returns its index, or -1 (nothing appended) when
// no raw ridge pixel lies within 12 pixels. The pixel snaps onto the ridges within 3 pixels,
// then within 12 when that found none; the node gets the snapped pixel's map position
// (clamped into the image, no half-pixel offset), image column and row and clearance, and
// `degree` and `trace_x`/`trace_y` only when handed in. No duplicate check is made.
std::int64_t add_node_at_raw_pixel(
  std::vector<GraphNode> & nodes, const std::string & name, std::string_view node_type,
  int row, int col, const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<double> & distance_m, const MapGeometry & map,
  std::optional<std::int64_t> degree_value = std::nullopt,
  std::optional<korvane_route_builders::PixelPoint> trace_pixel = std::nullopt);

// The node's stored trace pixel when it lies inside the grid and on the trace; otherwise the
// trace pixel nearest its image pixel within 12 pixels (clearance breaking ties); otherwise,
// and for a node without image pixel fields, std::nullopt.
std::optional<korvane_route_builders::PixelPoint> get_node_trace_pixel(
  const GraphNode & node, const korvane_route_builders::Grid<std::uint8_t> & topology_trace,
  const korvane_route_builders::Grid<double> & distance_m);

}  // namespace korvane_topology

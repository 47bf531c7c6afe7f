/*
 * Places graph nodes on pixels of a mask and later finds the trace pixel that belongs to a node.
 * Both directions snap to a nearby set pixel if the wanted one does not serve, and report failure
 * when none is found. A node carries its snapped image pixel and, if given, a trace pixel, which
 * the later lookup tries first.
 */
#include "korvane_topology/node_placement.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvane_topology/snapping.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

// Whether (row, col), held in 64 bits, names a cell of `grid`.
template<typename T>
bool inside(const kr::Grid<T> & grid, std::int64_t row, std::int64_t col)
{
  // Compared in 64 bits, so callers can narrow to int afterwards without a large value wrapping
  // into the grid.
  return row >= 0 && row < grid.rows() && col >= 0 && col < grid.cols();
}

// A pixel coordinate held in 64 bits as an int for the window search; values beyond an int
// are far outside every grid and clamp to a point that stays outside it.
int to_int(std::int64_t value)
{
  // Half the int range leaves room to add or subtract a search radius without overflow.
  return static_cast<int>(std::clamp<std::int64_t>(
    value, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}

}  // namespace

std::int64_t add_node_at_raw_pixel(
  std::vector<GraphNode> & nodes, const std::string & name, std::string_view node_type,
  int row, int col, const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
  const MapGeometry & map, std::optional<std::int64_t> degree_value,
  std::optional<kr::PixelPoint> trace_pixel)
{
  kr::PixelPoint pixel = nearest_raw_ridge_pixel(row, col, raw_mask, distance_m);
  if (!raw_mask.contains(pixel.row, pixel.col) || raw_mask(pixel.row, pixel.col) == 0) {
    // The first search can return a pixel off the mask, hence this wider one. If it fails too, -1
    // is returned and `nodes` is unchanged.
    const std::optional<kr::PixelPoint> wide =
      nearest_mask_pixel(row, col, raw_mask, &distance_m, kWideSnapRadius);
    if (!wide) {
      return -1;
    }
    pixel = *wide;
  }
  const kr::MapPoint position = kr::image_to_map_frame(
    pixel.col, pixel.row, map.resolution, map.origin, map.img_width, map.img_height);
  GraphNode node;
  node.name = name;
  node.x = position.x;
  node.y = position.y;
  node.type = node_type;
  node.img_x = pixel.col;
  node.img_y = pixel.row;
  // Clearance and position are those of the snapped pixel, not of the requested one.
  node.clearance_m = distance_m(pixel.row, pixel.col);
  node.degree = degree_value;
  if (trace_pixel) {
    node.trace_y = trace_pixel->row;
    node.trace_x = trace_pixel->col;
  }
  nodes.push_back(std::move(node));
  return static_cast<std::int64_t>(nodes.size()) - 1;
}

std::optional<kr::PixelPoint> get_node_trace_pixel(
  const GraphNode & node, const kr::Grid<std::uint8_t> & topology_trace,
  const kr::Grid<double> & distance_m)
{
  // The stored pixel counts only while it is still set in this trace; otherwise the search starts
  // from the image pixel.
  if (node.trace_y && node.trace_x && inside(topology_trace, *node.trace_y, *node.trace_x) &&
    topology_trace(static_cast<int>(*node.trace_y), static_cast<int>(*node.trace_x)) != 0)
  {
    return kr::PixelPoint{static_cast<int>(*node.trace_x), static_cast<int>(*node.trace_y)};
  }
  if (!node.img_y || !node.img_x) {
    return std::nullopt;
  }
  return nearest_mask_pixel(
    to_int(*node.img_y), to_int(*node.img_x), topology_trace, &distance_m, kWideSnapRadius);
}

}  // namespace korvane_topology

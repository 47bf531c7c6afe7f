/*
 * Turns skeleton pixels into the nodes and edges of a route graph and measures lines in map
 * coordinates. add_corridor_sample_node places a pixel in the map frame, names it by its position
 * in the node list and appends it. add_straight_edge then joins two nodes by those positions, so
 * both must be in the list before it is called.
 */
#include "korvane_region/polylines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "korvane_route_builders/segment_check.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

std::vector<kr::MapPoint> pixel_polyline_to_map(
  const std::vector<kr::PixelPoint> & pixel_polyline, double resolution,
  const kr::MapOrigin & origin, int img_width, int img_height)
{
  std::vector<kr::MapPoint> points;
  points.reserve(pixel_polyline.size());
  for (const kr::PixelPoint & pixel : pixel_polyline) {
    points.push_back(
      kr::image_to_map_frame(pixel.col, pixel.row, resolution, origin, img_width, img_height));
  }
  return points;
}

double polyline_length(const std::vector<kr::MapPoint> & polyline)
{
  // Summing starts at the second point, so an empty or one-point line has length 0.
  double total = 0.0;
  for (std::size_t i = 1; i < polyline.size(); ++i) {
    total += std::hypot(polyline[i].x - polyline[i - 1].x, polyline[i].y - polyline[i - 1].y);
  }
  return total;
}

korvane_common::Value voronoi_node_name(std::size_t index)
{
  return "voronoi_" + std::to_string(index);
}

kr::NodeRecord grid_node_record(
  std::size_t index, const kr::MapPoint & point, const kr::PixelPoint & pixel)
{
  kr::NodeRecord node;
  node.name = voronoi_node_name(index);
  node.x = point.x;
  node.y = point.y;
  node.type = kr::kGridNodeType;
  node.img_x = pixel.col;
  node.img_y = pixel.row;
  return node;
}

// Stores the edge once in each direction with the same length: nodes at (0, 0) and (3, 4) give two
// entries of length 5. An edge from a node to itself, or one no longer than kMinEdgeLengthM, is
// dropped silently.
void add_straight_edge(
  std::vector<kr::EdgeTriple> & edges, const std::vector<kr::NodeRecord> & nodes,
  std::size_t start_idx, std::size_t end_idx)
{
  if (start_idx == end_idx) {
    return;
  }
  const kr::NodeRecord & start = nodes[start_idx];
  const kr::NodeRecord & end = nodes[end_idx];
  const double length = std::hypot(end.x - start.x, end.y - start.y);
  if (length <= kMinEdgeLengthM) {
    return;
  }
  edges.push_back(kr::EdgeTriple{start_idx, end_idx, length});
  edges.push_back(kr::EdgeTriple{end_idx, start_idx, length});
}

std::size_t add_corridor_sample_node(
  std::vector<kr::NodeRecord> & nodes, const kr::PixelPoint & pixel,
  const kr::Grid<double> & distance_m, double resolution, const kr::MapOrigin & origin,
  int img_width, int img_height)
{
  const kr::MapPoint point =
    kr::image_to_map_frame(pixel.col, pixel.row, resolution, origin, img_width, img_height);
  // Taken before the append, so it is both the new node's position and the number in its name.
  const std::size_t index = nodes.size();
  kr::NodeRecord node = grid_node_record(index, point, pixel);
  // The grid takes the row first, while image_to_map_frame above takes the column first.
  node.clearance_m = distance_m(pixel.row, pixel.col);
  nodes.push_back(std::move(node));
  return index;
}

}  // namespace korvane_region

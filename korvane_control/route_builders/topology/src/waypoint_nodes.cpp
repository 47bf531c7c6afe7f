/*
 * Turns waypoint entries given in image pixels into graph nodes in the map frame, and joins a list
 * of nodes pairwise with straight edges. An entry whose x or y cannot be read is reported to the
 * error stream and skipped, so a node's index can be lower than its entry's place in the input.
 * The edge builder refers to nodes by their index in the list it is given.
 */
#include "korvane_topology/waypoint_nodes.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "korvane_common/conversions.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_topology
{
namespace
{

using korvane_common::Value;

// A coordinate of an entry: 0 when absent, else the finite number it holds.
std::optional<double> coordinate(const Value & entry, const char * key)
{
  const auto it = entry.find(key);
  if (it == entry.end()) {
    return 0.0;
  }
  const std::optional<double> value = korvane_common::try_to_number(*it);
  // A NaN or infinite pixel has no place in the image and must not reach the file.
  if (!value || !std::isfinite(*value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<GraphNode> convert_waypoints_to_map_nodes(
  const std::vector<Value> & raw_waypoints, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  std::ostream & err)
{
  std::vector<GraphNode> waypoint_nodes;
  for (std::size_t i = 0; i < raw_waypoints.size(); ++i) {
    const Value & entry = raw_waypoints[i];
    // Positions count from 1 and include skipped entries: if the second of three unnamed entries
    // is skipped, the nodes are waypoint_1 and waypoint_3.
    const std::string position = std::to_string(i + 1);
    // The object check comes first because coordinate() looks up a key. Any other kind of value
    // takes the same skip path as an unreadable number.
    const std::optional<double> px = entry.is_object() ? coordinate(entry, "x") : std::nullopt;
    const std::optional<double> py = entry.is_object() ? coordinate(entry, "y") : std::nullopt;
    if (!px || !py) {
      korvane_route_builders::print_warning(
        err, "skipping waypoint " + position + "; could not read x/y fields");
      continue;
    }
    const korvane_route_builders::MapPoint map = korvane_route_builders::image_to_map_frame(
      *px, *py, resolution, origin, img_width, img_height);
    GraphNode node;
    const auto name = entry.find("name");
    node.name = name == entry.end() ? "waypoint_" + position : korvane_common::to_text(*name);
    node.x = map.x;
    node.y = map.y;
    node.type = kWaypointType;
    // Only the stored pixel is rounded; the map position above comes from the exact one.
    node.img_x = korvane_common::round_half_even(*px);
    node.img_y = korvane_common::round_half_even(*py);
    const auto theta = entry.find("theta");
    if (theta != entry.end()) {
      // Unlike a bad x or y, a bad theta does not cost the node: it stays in the list with theta
      // not set here.
      const std::optional<double> value = korvane_common::try_to_number(*theta);
      if (value && std::isfinite(*value)) {
        node.theta = *value;
      }
    }
    waypoint_nodes.push_back(std::move(node));
  }
  return waypoint_nodes;
}

std::vector<GraphEdge> build_all_free_waypoint_edges(const std::vector<GraphNode> & nodes)
{
  std::vector<GraphEdge> edges;
  SeenEdges seen_edges;
  const auto count = static_cast<std::int64_t>(nodes.size());
  for (std::int64_t start = 0; start < count; ++start) {
    // Starting past `start` offers each pair once and no node with itself, so 4 nodes give 6
    // calls.
    for (std::int64_t end = start + 1; end < count; ++end) {
      add_straight_edge(edges, nodes, start, end, seen_edges);
    }
  }
  return edges;
}

}  // namespace korvane_topology

/*
 * Turns the node and edge lists into the text of one feature collection and writes that text to a
 * file. A node's position in the list serves as its feature id, as the endpoint id in edges and as
 * the key to its coordinate text, so the three must stay in step. Building throws on a bad edge
 * index, while writing reports a korvane_common::Error through its return value.
 */
#include "korvane_topology/geojson_output.hpp"

#include <stdexcept>

#include "korvane_common/errors.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_builders/route_graph_text.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

std::pair<std::string, std::string> resolve_output_path(
  const std::string & waypoints_path, const std::optional<std::string> & output_path)
{
  std::string map_name = kr::map_name_from_waypoints_path(waypoints_path);
  return {std::move(map_name), kr::prepare_output_path(output_path, waypoints_path)};
}

namespace
{

void node_feature(
  std::string & out, const GraphNode & node, std::size_t id,
  const kr::CoordinateTexts & coordinates)
{
  kr::append_property_key(out, "id", true);
  kr::append_integer(out, std::uint64_t{id});
  kr::append_property_key(out, "name", false);
  kr::append_json_string(out, node.name);
  kr::append_property_key(out, "type", false);
  // An empty type is written as "unknown", but is_waypoint below still compares the stored type.
  kr::append_json_string(out, node.type.empty() ? "unknown" : node.type);
  // An unset optional leaves its key out altogether instead of writing a null.
  if (node.degree) {
    kr::append_property_key(out, "degree", false);
    kr::append_integer(out, *node.degree);
  }
  if (node.clearance_m) {
    kr::append_property_key(out, "clearance_m", false);
    kr::append_millimetres(out, *node.clearance_m);
  }
  if (node.theta) {
    kr::append_property_key(out, "theta", false);
    kr::append_millimetres(out, *node.theta);
  }
  kr::append_property_key(out, "is_waypoint", false);
  out += node.type == kWaypointType ? "true" : "false";
  kr::append_point_end(out, coordinates, id);
}

// Writes one direction of an edge; the caller swaps start and end for the other. The length
// arrives as finished text and is appended unquoted, as a number.
void edge_feature(
  std::string & out, std::size_t id, std::size_t start, std::size_t end,
  const std::string & length_text, const kr::CoordinateTexts & coordinates)
{
  kr::append_property_key(out, "id", true);
  kr::append_integer(out, std::uint64_t{id});
  kr::append_property_key(out, "startid", false);
  kr::append_integer(out, std::uint64_t{start});
  kr::append_property_key(out, "endid", false);
  kr::append_integer(out, std::uint64_t{end});
  kr::append_property_key(out, "length_m", false);
  out += length_text;
  kr::append_line_end(out, coordinates, start, end);
}

// Converts an edge's signed index to a list position, or throws std::out_of_range. With 5 nodes, 4
// passes while 5 and -1 throw.
std::size_t node_index(std::int64_t index, std::size_t node_count)
{
  if (index < 0 || static_cast<std::uint64_t>(index) >= node_count) {
    throw std::out_of_range(
      "route graph edge names node " + std::to_string(index) + " of " +
      std::to_string(node_count));
  }
  return static_cast<std::size_t>(index);
}

}  // namespace

RouteGraphDocument build_geojson(
  const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
  const std::string & graph_name)
{
  RouteGraphDocument document;
  // Each edge counts twice, once per direction: 3 nodes and 2 edges make 7 features.
  document.feature_count = nodes.size() + 2 * edges.size();
  const bool has_features = document.feature_count > 0;
  std::string & out = document.text;
  // About the size of a node feature and of two edge features.
  out.reserve(360 * nodes.size() + 900 * edges.size() + 512);
  kr::append_collection_start(out, graph_name);
  kr::append_features_start(out, has_features);

  // Filled in node order before any feature is written, because nodes and edges both look their
  // coordinates up by node index.
  kr::CoordinateTexts coordinates(kr::CoordinatePrecision::kMillimetres);
  coordinates.reserve(nodes.size());
  for (const GraphNode & node : nodes) {
    coordinates.add(node.x, node.y);
  }
  bool first = true;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    kr::append_feature_start(out, first);
    first = false;
    node_feature(out, nodes[i], i, coordinates);
  }
  // Edge ids continue after the node ids: with 3 nodes, the first edge takes 3 and 4, the second 5
  // and 6.
  std::size_t next_id = nodes.size();
  std::string length_text;
  for (const GraphEdge & edge : edges) {
    // Both ends are checked before the edge adds any text; a bad index abandons the whole
    // document.
    const std::size_t a = node_index(edge.a_idx, nodes.size());
    const std::size_t b = node_index(edge.b_idx, nodes.size());
    // Both directions carry the one stored length, rounded once.
    length_text.clear();
    kr::append_millimetres(length_text, edge.length_m);
    kr::append_feature_start(out, first);
    first = false;
    edge_feature(out, next_id++, a, b, length_text, coordinates);
    kr::append_feature_start(out, false);
    edge_feature(out, next_id++, b, a, length_text, coordinates);
  }
  kr::append_collection_end(out, has_features);
  return document;
}

bool write_geojson_file(
  const RouteGraphDocument & geojson, const std::string & output_path, std::ostream & err)
{
  // Only korvane_common::Error becomes a message and false; an unrelated exception type passes
  // through to the caller.
  try {
    kr::write_route_graph_file(
      output_path, [&geojson](const kr::TextSink & sink) {sink(geojson.text);});
  } catch (const korvane_common::Error & error) {
    kr::print_write_failure(err, "failed to write/validate GeoJSON: ", error);
    return false;
  }
  return true;
}

}  // namespace korvane_topology

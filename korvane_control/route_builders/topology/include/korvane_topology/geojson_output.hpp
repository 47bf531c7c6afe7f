// The topology builder's route graph file: where it goes, its document and the checked write.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_topology/graph.hpp"

namespace korvane_topology
{

// The map name of the waypoint file and the path of the route graph file, in this order: the
// shared builders' rule (a given, non-empty `output_path` with "~" expanded, its folders
// created; otherwise "<map name>.geojson" beside the waypoint file's absolute path). Throws
// std::filesystem::filesystem_error when a folder cannot be made.
std::pair<std::string, std::string> resolve_output_path(
  const std::string & waypoints_path, const std::optional<std::string> & output_path);

// The route graph document as the text of its file.
struct RouteGraphDocument
{
  std::string text;
  // The number of entries of its "features" array.
  std::size_t feature_count = 0;
};

// The document {type, name, crs, features}: one Point feature per node (properties id, name,
// type, then "degree", "clearance_m" and "theta" when the node has them, then is_waypoint),
// then per edge the LineString from its first node to its second and the one back, with the
// ids N + 2k and N + 2k + 1 and the stored length. Coordinates, clearance_m, theta and
// length_m are rounded to 3 decimals (ties to even). Throws std::out_of_range for an edge
// index that names no node and korvane_common::ValueError for a value JSON cannot hold (a
// non-finite number, text that is not UTF-8).
RouteGraphDocument build_geojson(
  const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
  const std::string & graph_name);

// Writes the document to `output_path` and reads the file back as JSON; the file replaces an
// existing one only once it reads back. On a failure writes
// "ERROR: failed to write/validate GeoJSON: <why>" to `err` and returns false.
bool write_geojson_file(
  const RouteGraphDocument & geojson, const std::string & output_path, std::ostream & err);

}  // namespace korvane_topology

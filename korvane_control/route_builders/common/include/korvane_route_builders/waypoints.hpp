// The waypoint file and the waypoint nodes of a route graph.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane_common/value.hpp"
#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_route_builders
{

struct WaypointFile
{
  // The entries under the key `waypoints`, as read.
  std::vector<korvane_common::Value> entries;
  // Empty, or why a file that parsed holds no waypoint list: "the document is empty, not a
  // mapping", "the document is a list, not a mapping", "'waypoints' is a text, not a list".
  std::string problem;
};

// Reads the waypoint file.
// - No existing regular file at the path: no entries, no problem, and nothing is written.
// - A file that cannot be read or parsed (more than one document included): the line
//   "WARNING: failed to load waypoints <path>: <why>" on `err`, no entries, no problem.
// - No `waypoints` key in the mapping: no entries, no problem.
// - An empty document, a top level that is not a mapping, or a value under `waypoints` that
//   is not a sequence: no entries, and the problem; nothing is written.
WaypointFile read_waypoint_file(const std::string & points_yaml_path, std::ostream & err);

// read_waypoint_file's entries; a file with a problem reads as no waypoints.
std::vector<korvane_common::Value> load_waypoints(
  const std::string & points_yaml_path, std::ostream & err);

// One waypoint node record per entry that converts, in file order: `name` (the entry's, or
// "unnamed" when it has none), the map-frame position of its pixel `x`, `y` (a missing,
// null, false, zero or empty coordinate is 0; a text that reads as a number is that number;
// positions outside the image go to the nearest border pixel) and type "waypoint".
// An entry that is not a mapping, or whose coordinate is not a number, or is not finite
// (NaN would make the route graph file unreadable), is left out after the line
// "WARNING: could not convert waypoint '<name>': <why>" on `err`.
std::vector<NodeRecord> convert_waypoints_to_map_frame(
  const std::vector<korvane_common::Value> & raw_waypoints, double resolution,
  const MapOrigin & origin, int img_width, int img_height, std::ostream & err);

// Whether a robot may drive straight from the first point to the second.
using SegmentCheck = std::function<bool (const MapPoint & from, const MapPoint & to)>;

struct IntegratedWaypoints
{
  std::vector<NodeRecord> all_nodes;       // the grid nodes, then the waypoints
  std::vector<EdgeTriple> waypoint_edges;
};

// Places the waypoints after the grid nodes (waypoint k gets index grid_nodes.size() + k) and
// links each waypoint, in order, to every grid node, in index order, whose straight distance
// is at most `connect_range_m` (inclusive) and for which `is_clear(waypoint, grid node)`
// holds: (waypoint, grid node, d) then (grid node, waypoint, d). The check runs only for
// pairs within range. Waypoints are never linked to each other.
IntegratedWaypoints integrate_waypoints(
  const std::vector<NodeRecord> & grid_nodes, const std::vector<NodeRecord> & waypoints,
  double connect_range_m, const SegmentCheck & is_clear);

}  // namespace korvane_route_builders

/*
 * Turns a YAML list of waypoints given in image pixels into route nodes in the map frame and links
 * them to the nodes of an existing grid. Loading, conversion and linking are separate steps that
 * pass plain vectors on and share no state. A file that cannot be used yields no entries, while a
 * bad entry costs only itself. Callers can therefore get fewer nodes than the file has entries.
 */
#include "korvane_route_builders/waypoints.hpp"

#include <cmath>
#include <utility>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_route_builders/finite_numbers.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"

namespace korvane_route_builders
{
namespace
{

using korvane_common::Value;

// A pixel coordinate of an entry: 0 when absent or stored as null, false, 0 or an empty text,
// list or mapping; otherwise the finite number it holds.
double coordinate(const Value & entry, const char * key)
{
  const auto it = entry.find(key);
  if (it == entry.end() || !korvane_common::truth_value(*it)) {
    return 0.0;
  }
  // A ValueError thrown from here reaches the catch in convert_waypoints_to_map_frame, which drops
  // this one entry.
  return finite_number(*it);
}

// What a value is, for a message about the shape of a file.
std::string kind_name(const Value & value)
{
  if (value.is_null()) {
    return "empty";
  }
  if (value.is_array()) {
    return "a list";
  }
  if (value.is_object()) {
    return "a mapping";
  }
  if (value.is_string()) {
    return "a text";
  }
  if (value.is_boolean()) {
    return "a boolean";
  }
  return "a number";
}

}  // namespace

WaypointFile read_waypoint_file(const std::string & points_yaml_path, std::ostream & err)
{
  WaypointFile file;
  // A missing file is no error: it gives no entries, no warning and no problem text.
  if (!is_existing_regular_file(points_yaml_path)) {
    return file;
  }
  Value doc;
  try {
    doc = korvane_common::read_yaml_file(points_yaml_path);
  } catch (const korvane_common::Error & e) {
    // A load failure goes to the warning stream, while a document of the wrong shape is reported
    // through `problem` below.
    print_warning(err, "failed to load waypoints " + points_yaml_path + ": " + e.what());
    return file;
  }
  if (!doc.is_object()) {
    file.problem = "the document is " + kind_name(doc) + ", not a mapping";
    return file;
  }
  const auto it = doc.find("waypoints");
  // An absent key counts as no waypoints, but a key present with a null value is a problem:
  // "'waypoints' is empty, not a list".
  if (it == doc.end()) {
    return file;
  }
  if (!it->is_array()) {
    file.problem = "'waypoints' is " + kind_name(*it) + ", not a list";
    return file;
  }
  file.entries.assign(it->begin(), it->end());
  return file;
}

// Drops `problem`, so a file of the wrong shape looks like one without waypoints here.
std::vector<Value> load_waypoints(const std::string & points_yaml_path, std::ostream & err)
{
  return read_waypoint_file(points_yaml_path, err).entries;
}

std::vector<NodeRecord> convert_waypoints_to_map_frame(
  const std::vector<Value> & raw_waypoints, double resolution, const MapOrigin & origin,
  int img_width, int img_height, std::ostream & err)
{
  std::vector<NodeRecord> nodes;
  for (const Value & entry : raw_waypoints) {
    // Looked up before the try block, so that the warning in the catch can name the entry.
    Value name = "unnamed";
    if (entry.is_object()) {
      const auto it = entry.find("name");
      if (it != entry.end()) {
        name = *it;
      }
    }
    try {
      if (!entry.is_object()) {
        throw korvane_common::ValueError(
          "a waypoint entry must be a mapping, got " + korvane_common::value_repr(entry));
      }
      const double px = coordinate(entry, "x");
      const double py = coordinate(entry, "y");
      const MapPoint position = image_to_map_frame(
        px, py, resolution, origin, img_width, img_height);
      NodeRecord node;
      node.name = name;
      node.x = position.x;
      node.y = position.y;
      node.type = kWaypointNodeType;
      nodes.push_back(std::move(node));
    } catch (const korvane_common::ValueError & e) {
      print_warning(
        err, "could not convert waypoint '" + korvane_common::to_text(name) + "': " + e.what());
    }
  }
  return nodes;
}

// Grid nodes keep their indices and waypoint k gets n_grid + k: with 100 grid nodes, waypoint 2 is
// node 102. Waypoints are linked to grid nodes only, not to each other.
IntegratedWaypoints integrate_waypoints(
  const std::vector<NodeRecord> & grid_nodes, const std::vector<NodeRecord> & waypoints,
  double connect_range_m, const SegmentCheck & is_clear)
{
  IntegratedWaypoints result;
  result.all_nodes = grid_nodes;
  result.all_nodes.insert(result.all_nodes.end(), waypoints.begin(), waypoints.end());
  const std::size_t n_grid = grid_nodes.size();
  for (std::size_t k = 0; k < waypoints.size(); ++k) {
    const MapPoint waypoint{waypoints[k].x, waypoints[k].y};
    for (std::size_t g = 0; g < n_grid; ++g) {
      const double dx = waypoint.x - grid_nodes[g].x;
      const double dy = waypoint.y - grid_nodes[g].y;
      const double dist = std::sqrt(dx * dx + dy * dy);
      // The range test, limit included, comes first and spares the segment check for distant
      // pairs.
      if (dist <= connect_range_m && is_clear(waypoint, MapPoint{grid_nodes[g].x, grid_nodes[g].y})) {
        // One edge for each direction, both of the same length.
        result.waypoint_edges.push_back({n_grid + k, g, dist});
        result.waypoint_edges.push_back({g, n_grid + k, dist});
      }
    }
  }
  return result;
}

}  // namespace korvane_route_builders

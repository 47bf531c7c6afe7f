// The prologue every builder's run shares: the input files checked, the map description and
// the occupancy grid of its image read, and the map origin taken.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane_route_builders/command_run.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/waypoints.hpp"

namespace korvane_route_builders
{

// What a run starts from.
struct RunMap
{
  std::string map_yaml_path;   // "~" expanded
  std::string waypoints_path;  // "~" expanded
  MapDescription description;
  OccupancyGrid grid;
  MapOrigin origin;

  double resolution() const {return description.resolution;}
};

// How a builder reads its map.
struct MapReading
{
  MapYamlRules rules;
  // The grid of the description's image, read by the builder's own rule with its own lines;
  // std::nullopt after its ERROR line.
  std::function<std::optional<OccupancyGrid>(const MapDescription &)> read_grid;
  // Called once the description is about to be read, for a builder that says so; may be empty.
  std::function<void()> before_description;
};

// Expands "~" in both paths, checks that both files exist (input_files_exist), reads the
// map description with `reading.rules` and its grid with `reading.read_grid`, entering the
// stages "reading the map description" and "loading the map image", then takes the origin
// (map_origin, which throws for an origin without two numbers). std::nullopt after the
// ERROR line of a missing file or a description or image that does not load.
std::optional<RunMap> open_run_map(
  const std::string & map_yaml, const std::string & waypoints, const MapReading & reading,
  RunProgress & progress, std::ostream & err);

// The metric lines of the map: "map_width_px", "map_height_px", "map_resolution_m_per_px",
// "map_origin_x_m", "map_origin_y_m", "map_size_x_m" and "map_size_y_m".
void print_map_metrics(std::ostream & out, const RunMap & map);

// The waypoints of the run's waypoint file as map-frame nodes (read_waypoint_file, then
// convert_waypoints_to_map_frame on the map's grid). std::nullopt after the line
// "ERROR: failed to load waypoints <path>: <problem>" for a file that holds no waypoint list.
std::optional<std::vector<NodeRecord>> read_map_waypoints(const RunMap & map, std::ostream & err);

}  // namespace korvane_route_builders

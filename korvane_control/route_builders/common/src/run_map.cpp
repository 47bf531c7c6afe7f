/*
 * Loads the map and waypoints that a run works on. Opening expands the paths, checks that both
 * files exist, then reads the description, the image and the origin in that order, since the image
 * reader needs the description. The metrics and the waypoint conversion then work from the opened
 * map.
 */
#include "korvane_route_builders/run_map.hpp"

#include <utility>

#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"

namespace korvane_route_builders
{

std::optional<RunMap> open_run_map(
  const std::string & map_yaml, const std::string & waypoints, const MapReading & reading,
  RunProgress & progress, std::ostream & err)
{
  RunMap map;
  map.map_yaml_path = expand_home(map_yaml);
  map.waypoints_path = expand_home(waypoints);
  // From here on, nullopt means that the run cannot continue.
  if (!input_files_exist(map.map_yaml_path, map.waypoints_path, err)) {
    return std::nullopt;
  }

  progress.enter("reading the map description");
  // This hook may be left unset; read_grid below is called without a test and must be set.
  if (reading.before_description) {
    reading.before_description();
  }
  std::optional<MapDescription> description = load_map_yaml(map.map_yaml_path, err, reading.rules);
  if (!description) {
    return std::nullopt;
  }
  map.description = std::move(*description);

  progress.enter("loading the map image");
  std::optional<OccupancyGrid> grid = reading.read_grid(map.description);
  if (!grid) {
    return std::nullopt;
  }
  map.grid = std::move(*grid);
  // A bad origin is reported by an exception from map_origin, not by nullopt.
  map.origin = map_origin(map.description.origin);
  return map;
}

void print_map_metrics(std::ostream & out, const RunMap & map)
{
  const double resolution = map.resolution();
  print_metric(out, "map_width_px", map.grid.width);
  print_metric(out, "map_height_px", map.grid.height);
  print_metric(out, "map_resolution_m_per_px", resolution);
  print_metric(out, "map_origin_x_m", map.origin.x);
  print_metric(out, "map_origin_y_m", map.origin.y);
  // 400 pixels at 0.05 m each give 20 m.
  print_metric(out, "map_size_x_m", map.grid.width * resolution);
  print_metric(out, "map_size_y_m", map.grid.height * resolution);
}

std::optional<std::vector<NodeRecord>> read_map_waypoints(const RunMap & map, std::ostream & err)
{
  const WaypointFile file = read_waypoint_file(map.waypoints_path, err);
  // An empty problem text means that the file was read.
  if (!file.problem.empty()) {
    print_error(err, "failed to load waypoints " + map.waypoints_path + ": " + file.problem);
    return std::nullopt;
  }
  return convert_waypoints_to_map_frame(
    file.entries, map.resolution(), map.origin, map.grid.width, map.grid.height, err);
}

}  // namespace korvane_route_builders

#include "korvane_region/region_route_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_region/map_input.hpp"
#include "korvane_region/pruning.hpp"
#include "korvane_region/skeleton.hpp"
#include "korvane_region/skeleton_graph.hpp"
#include "korvane_region/waypoint_attachment.hpp"
#include "korvane_route_builders/command_line.hpp"
#include "korvane_route_builders/command_run.hpp"
#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/graph_parts.hpp"
#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"
#include "korvane_route_builders/waypoints.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

namespace
{

kr::CommandLineParser make_parser()
{
  kr::CommandLineParser parser(
    "region_route_builder",
    "Generate a Voronoi/brushfire nav2_route GeoJSON graph from a map and waypoints");
  parser.add(kr::text_option("--map-yaml", "PATH", "Path to map YAML file", true));
  parser.add(
    kr::text_option("--waypoints", "PATH", "Path to .points.yaml file with waypoints", true));
  parser.add(
    kr::text_option(
      "--output", "PATH", "Output GeoJSON path (default: <mapdir>/<mapname>.geojson)"));
  parser.add(
    kr::real_option(
      "--robot-clearance", "M",
      "Robot safety clearance used to inflate obstacles (default: 0.26m)", 0.26));
  parser.add(
    kr::real_option(
      "--min-voronoi-clearance", "M",
      "Extra minimum clearance after inflation for Voronoi cells (default: 0.0m)", 0.0));
  parser.add(
    kr::integer_option(
      "--min-source-changes", "N",
      "Neighbor source changes required for a Voronoi ridge cell (default: 2)", 2));
  parser.add(
    kr::integer_option(
      "--min-component-size", "PX",
      "Drop skeleton components smaller than this many pixels (default: 3)", 3));
  parser.add(
    kr::text_option(
      "--debug-raw-voronoi-pgm", "PATH",
      "Write the raw Voronoi ridge mask before thinning as a PGM debug image"));
  parser.add(
    kr::integer_option(
      "--low-degree-node-stride", "N",
      "Create one low-degree route node every N skeleton pixels along corridors (default: " +
      std::to_string(DEFAULT_LOW_DEGREE_NODE_STRIDE) + ")",
      DEFAULT_LOW_DEGREE_NODE_STRIDE));
  kr::OptionSpec connect_range = kr::real_option(
    "--waypoint-connect-range", "M",
    "Accepted for compatibility; waypoints connect to the nearest eligible graph edge", 1.0);
  connect_range.names.push_back("--max-edge-length");
  parser.add(connect_range);
  parser.add(
    kr::integer_option(
      "--waypoint-min-component-nodes", "N",
      "Minimum graph nodes for a component to accept waypoint connections (default: 3)", 3));
  parser.add(
    kr::real_option(
      "--waypoint-min-component-length", "M",
      "Minimum graph length for a component to accept waypoint connections (default: 0.30m)",
      0.3));
  parser.add(
    kr::integer_option(
      "--waypoint-connections", "N",
      "Accepted for compatibility; each waypoint uses one closest edge projection", 2));
  parser.add(
    kr::flag_option(
      "--prune-leaves", "prune_leaves", true, false,
      "Trim non-waypoint dead-end branches after waypoint connection"));
  parser.add(
    kr::flag_option(
      "--no-prune-leaves", "prune_leaves", false, false,
      "Keep all graph branches in waypoint-connected components"));
  return parser;
}

// The options of one run, read once.
struct Settings
{
  std::string map_yaml;
  std::string waypoints;
  std::optional<std::string> output;
  double robot_clearance = 0.0;
  double min_voronoi_clearance = 0.0;
  std::int64_t min_source_changes = 0;
  std::int64_t min_component_size = 0;
  std::optional<std::string> debug_raw_voronoi_pgm;
  std::int64_t low_degree_node_stride = 0;
  double waypoint_connect_range = 0.0;
  std::int64_t waypoint_min_component_nodes = 0;
  double waypoint_min_component_length = 0.0;
  bool prune_leaves = false;
};

Settings read_settings(const kr::ParsedOptions & options)
{
  Settings s;
  s.map_yaml = *options.text("map_yaml");
  s.waypoints = *options.text("waypoints");
  s.output = options.text("output");
  s.robot_clearance = *options.real("robot_clearance");
  s.min_voronoi_clearance = *options.real("min_voronoi_clearance");
  s.min_source_changes = *options.integer("min_source_changes");
  s.min_component_size = *options.integer("min_component_size");
  s.debug_raw_voronoi_pgm = options.text("debug_raw_voronoi_pgm");
  s.low_degree_node_stride = *options.integer("low_degree_node_stride");
  s.waypoint_connect_range = *options.real("waypoint_connect_range");
  s.waypoint_min_component_nodes = *options.integer("waypoint_min_component_nodes");
  s.waypoint_min_component_length = *options.real("waypoint_min_component_length");
  s.prune_leaves = *options.flag("prune_leaves");
  return s;
}

// The first value check that fails, as its message; empty when all pass.
std::string value_problem(const Settings & s)
{
  if (s.robot_clearance < 0.0) {
    return "robot-clearance must be >= 0";
  }
  if (s.min_voronoi_clearance < 0.0) {
    return "min-voronoi-clearance must be >= 0";
  }
  if (s.min_source_changes < 1) {
    return "min-source-changes must be >= 1";
  }
  if (s.low_degree_node_stride < 1) {
    return "low-degree-node-stride must be >= 1";
  }
  if (s.waypoint_connect_range <= 0.0) {
    return "waypoint-connect-range/max-edge-length must be > 0";
  }
  if (s.waypoint_min_component_nodes < 2) {
    return "waypoint-min-component-nodes must be >= 2";
  }
  if (s.waypoint_min_component_length < 0.0) {
    return "waypoint-min-component-length must be >= 0";
  }
  return "";
}

// A count option for a stage that takes an int: beyond the int range it means the same as
// the nearest int (no cell has that many neighbours or pixels).
int clamped_int(std::int64_t value)
{
  return static_cast<int>(std::clamp<std::int64_t>(
      value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int run(const Settings & s, std::ostream & out, std::ostream & err, kr::RunProgress & progress)
{
  const std::string problem = value_problem(s);
  if (!problem.empty()) {
    kr::print_error(err, problem);
    return 1;
  }
  const std::string map_yaml_path = kr::expand_home(s.map_yaml);
  const std::string waypoints_path = kr::expand_home(s.waypoints);
  if (!kr::input_files_exist(map_yaml_path, waypoints_path, err)) {
    return 1;
  }

  progress.stage = "reading the map description";
  const std::optional<kr::MapDescription> description = load_map_yaml(map_yaml_path, err);
  if (!description) {
    return 1;
  }
  const double resolution = description->resolution;
  progress.stage = "loading the map image";
  const std::optional<kr::OccupancyGrid> occupancy = load_occupancy_grid(
    description->image_path, description->free_thresh, description->occupied_thresh,
    description->negate, err);
  if (!occupancy) {
    return 1;
  }
  const int img_width = occupancy->width;
  const int img_height = occupancy->height;
  const kr::MapOrigin origin = kr::map_origin(description->origin);
  kr::print_metric(out, "map_width_px", img_width);
  kr::print_metric(out, "map_height_px", img_height);
  kr::print_metric(out, "map_resolution_m_per_px", resolution);
  kr::print_metric(out, "map_origin_x_m", origin.x);
  kr::print_metric(out, "map_origin_y_m", origin.y);
  kr::print_metric(out, "map_size_x_m", img_width * resolution);
  kr::print_metric(out, "map_size_y_m", img_height * resolution);

  progress.stage = "inflating the obstacles";
  const kr::Grid<float> inflated_grid =
    kr::inflate_obstacles(occupancy->cells, resolution, s.robot_clearance, err);

  progress.stage = "extracting the Voronoi ridges";
  const kr::VoronoiRidges ridges = kr::extract_voronoi_ridges(
    inflated_grid, resolution, s.min_voronoi_clearance, clamped_int(s.min_source_changes), err);
  if (s.debug_raw_voronoi_pgm && !s.debug_raw_voronoi_pgm->empty()) {
    progress.stage = "writing the ridge image";
    write_binary_mask_pgm(ridges.ridges, *s.debug_raw_voronoi_pgm, out);
  }

  progress.stage = "thinning the ridges";
  const kr::Grid<std::uint8_t> thinned = zhang_suen_thinning(ridges.ridges, kThinningPasses, err);
  const kr::Grid<std::uint8_t> skeleton =
    kr::remove_small_components(thinned, clamped_int(s.min_component_size), err);

  progress.stage = "building the route graph";
  const RouteGraph graph = skeleton_to_graph(
    skeleton, ridges.distance_m, inflated_grid, resolution, origin, img_width, img_height,
    s.low_degree_node_stride, out);
  kr::print_metric(out, "voronoi_graph_nodes", graph.nodes.size());
  kr::print_metric(out, "voronoi_graph_edges", graph.edges.size());

  progress.stage = "loading the waypoints";
  const kr::WaypointFile waypoint_file = kr::read_waypoint_file(waypoints_path, err);
  if (!waypoint_file.problem.empty()) {
    kr::print_error(
      err, "failed to load waypoints " + waypoints_path + ": " + waypoint_file.problem);
    return 1;
  }
  const std::vector<kr::NodeRecord> waypoint_nodes = kr::convert_waypoints_to_map_frame(
    waypoint_file.entries, resolution, origin, img_width, img_height, err);
  kr::print_metric(out, "waypoints_loaded", waypoint_nodes.size());

  progress.stage = "attaching the waypoints";
  const AttachedGraph attached = connect_waypoints_to_graph(
    graph.nodes, graph.edges, waypoint_nodes, inflated_grid, resolution, origin, img_width,
    img_height, s.waypoint_connect_range,
    static_cast<std::size_t>(s.waypoint_min_component_nodes), s.waypoint_min_component_length,
    out, err);
  progress.stage = "pruning the route graph";
  const RouteGraph pruned = prune_to_waypoints(
    attached.nodes, attached.edges, attached.waypoint_indices, s.prune_leaves, out);

  progress.stage = "writing the route graph file";
  const std::string map_name = kr::map_name_from_waypoints_path(waypoints_path);
  const std::string output_path = kr::prepare_output_path(s.output, waypoints_path);
  const std::string graph_name = map_name + "_voronoi_route_graph";
  try {
    kr::write_route_graph_file(output_path, pruned.nodes, pruned.edges, graph_name);
  } catch (const korvane_common::Error & error) {
    kr::print_error(err, std::string("failed to write/validate GeoJSON: ") + error.what());
    return 1;
  }

  progress.stage = "reporting";
  kr::print_metric(out, "output_written", 1);
  kr::print_metric(
    out, "output_feature_count", kr::route_graph_feature_count(pruned.nodes, pruned.edges));
  kr::print_metric(out, "waypoints", waypoint_nodes.size());
  kr::print_metric(out, "total_nodes", pruned.nodes.size());
  kr::print_metric(out, "total_edges", pruned.edges.size());
  kr::print_metric(out, "robot_clearance_m", s.robot_clearance);
  kr::print_metric(out, "waypoint_connect_range_m", s.waypoint_connect_range);
  kr::print_metric(out, "low_degree_node_stride", s.low_degree_node_stride);
  out << "Generated Voronoi route graph: " << output_path << '\n' << std::flush;
  kr::report_waypoint_reach(err, pruned.nodes, pruned.edges);
  return 0;
}

}  // namespace

int run_region_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err)
{
  return kr::run_command(
    make_parser(), args, out, err,
    [&](const kr::ParsedOptions & options, kr::RunProgress & progress) {
      return run(read_settings(options), out, err, progress);
    });
}

}  // namespace korvane_region

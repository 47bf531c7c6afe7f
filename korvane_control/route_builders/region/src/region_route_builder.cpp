/*
 * Runs the whole route build, from command line to GeoJSON file. run_region_route_builder hands
 * the parser and a callback to kr::run_command; the callback reads the options into Settings and
 * passes them to run. There the map is opened, its obstacles are inflated, ridges are extracted
 * and thinned, and the skeleton becomes a graph that gets its waypoints attached, is pruned and is
 * written. Each stage needs the result of earlier ones, so their order is fixed.
 */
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
#include "korvane_route_builders/builder_options.hpp"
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
#include "korvane_route_builders/run_map.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"
#include "korvane_route_builders/waypoints.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

namespace
{

// read_settings looks the options up by name, with underscores for dashes, and dereferences most
// of them unchecked, so an option added there needs a default here.
kr::CommandLineParser make_parser()
{
  kr::CommandLineParser parser(
    "region_route_builder",
    "Generate a Voronoi/brushfire nav2_route GeoJSON graph from a map and waypoints");
  kr::add_input_options(parser);
  parser.add(
    kr::robot_clearance_option(
      0.26, "Robot safety clearance used to inflate obstacles (default: 0.26m)"));
  kr::add_ridge_options(parser);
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
  kr::OptionSpec connect_range = kr::connect_range_option(
    "--waypoint-connect-range",
    "Accepted for compatibility; waypoints connect to the nearest eligible graph edge");
  // A second spelling of the same option, which is why the message in value_problem names both.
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
  // This flag and the next share the destination prune_leaves, one storing true and the other
  // false.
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
  kr::InputOptions inputs;
  double robot_clearance = 0.0;
  kr::RidgeOptions ridge;
  // No value and an empty path both mean that no image is written.
  std::optional<std::string> debug_raw_voronoi_pgm;
  // Counted in skeleton pixels along a corridor, not in metres.
  std::int64_t low_degree_node_stride = 0;
  // Must be positive even though the option is described as accepted for compatibility; it goes to
  // the attaching stage and into the metrics.
  double waypoint_connect_range = 0.0;
  std::int64_t waypoint_min_component_nodes = 0;
  double waypoint_min_component_length = 0.0;
  // Has an effect only when more than one waypoint index reaches prune_to_waypoints.
  bool prune_leaves = false;
};

// Does no range checks; value_problem makes them at the start of run.
Settings read_settings(const kr::ParsedOptions & options)
{
  Settings s;
  s.inputs = kr::read_input_options(options);
  s.robot_clearance = *options.real("robot_clearance");
  s.ridge = kr::read_ridge_options(options);
  // Kept as an optional, unlike the numbers, because this option has no default.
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
  // The ridge options and the clearance are checked first, so a problem there hides any later one.
  if (std::optional<std::string> problem = kr::ridge_option_problem(s.robot_clearance, s.ridge)) {
    return *problem;
  }
  if (s.low_degree_node_stride < 1) {
    return "low-degree-node-stride must be >= 1";
  }
  if (s.waypoint_connect_range <= 0.0) {
    return "waypoint-connect-range/max-edge-length must be > 0";
  }
  // The lower bound also keeps a negative count from turning into a huge one when run casts it to
  // std::size_t.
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
  // 3000000000 becomes 2147483647, where a plain cast could wrap to a negative number.
  return static_cast<int>(std::clamp<std::int64_t>(
      value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Returns 0 once the graph file is written and 1 for a bad option value, a map or waypoint file
// that can't be read, or a failed write. Other exceptions pass through to the caller.
// progress.stage is set ahead of each stage, so it names the work under way if one of them throws.
int run(const Settings & s, std::ostream & out, std::ostream & err, kr::RunProgress & progress)
{
  // Checked before any file is opened, so a bad value costs no map loading.
  const std::string problem = value_problem(s);
  if (!problem.empty()) {
    kr::print_error(err, problem);
    return 1;
  }

  kr::MapReading reading;
  reading.rules = kRegionMapRules;
  // open_run_map calls this with the parsed map description, so the image is read with that map's
  // own thresholds and negate setting.
  reading.read_grid = [&err](const kr::MapDescription & description) {
      return load_occupancy_grid(
        description.image_path, description.free_thresh, description.occupied_thresh,
        description.negate, err);
    };
  const std::optional<kr::RunMap> map =
    kr::open_run_map(s.inputs.map_yaml, s.inputs.waypoints, reading, progress, err);
  if (!map) {
    return 1;
  }
  // A reference into map, which must therefore outlive its uses below.
  const std::string & waypoints_path = map->waypoints_path;
  const double resolution = map->resolution();
  const int img_width = map->grid.width;
  const int img_height = map->grid.height;
  const kr::MapOrigin origin = map->origin;
  kr::print_map_metrics(out, *map);

  progress.stage = "inflating the obstacles";
  // The same inflated grid serves the ridge search, the clear-line checks on corridors and the
  // attaching of waypoints, so all of them work with one robot clearance.
  const kr::Grid<float> inflated_grid =
    kr::inflate_obstacles(map->grid.cells, resolution, s.robot_clearance, err);

  progress.stage = "extracting the Voronoi ridges";
  const kr::VoronoiRidges ridges = kr::extract_voronoi_ridges(
    inflated_grid, resolution, s.ridge.min_voronoi_clearance,
    clamped_int(s.ridge.min_source_changes), err);
  // Written before thinning, so the image shows the ridges at their full width.
  if (s.debug_raw_voronoi_pgm && !s.debug_raw_voronoi_pgm->empty()) {
    progress.stage = "writing the ridge image";
    write_binary_mask_pgm(ridges.ridges, *s.debug_raw_voronoi_pgm, out);
  }

  progress.stage = "thinning the ridges";
  const kr::Grid<std::uint8_t> thinned = zhang_suen_thinning(ridges.ridges, kThinningPasses, err);
  // Components are measured after thinning, so min_component_size counts skeleton pixels rather
  // than cells of the wider ridge mask.
  const kr::Grid<std::uint8_t> skeleton =
    kr::remove_small_components(thinned, clamped_int(s.ridge.min_component_size), err);

  progress.stage = "building the route graph";
  // distance_m supplies the clearance stored on each node, while the inflated grid decides which
  // straight pieces are clear.
  const RouteGraph graph = skeleton_to_graph(
    skeleton, ridges.distance_m, inflated_grid, resolution, origin, img_width, img_height,
    s.low_degree_node_stride, out);
  kr::print_metric(out, "voronoi_graph_nodes", graph.nodes.size());
  kr::print_metric(out, "voronoi_graph_edges", graph.edges.size());

  progress.stage = "loading the waypoints";
  const std::optional<std::vector<kr::NodeRecord>> map_waypoints =
    kr::read_map_waypoints(*map, err);
  if (!map_waypoints) {
    return 1;
  }
  const std::vector<kr::NodeRecord> & waypoint_nodes = *map_waypoints;
  kr::print_metric(out, "waypoints_loaded", waypoint_nodes.size());

  progress.stage = "attaching the waypoints";
  // The returned waypoint_indices are positions in attached.nodes, so that list and these indices
  // must go on to pruning together.
  const AttachedGraph attached = connect_waypoints_to_graph(
    graph.nodes, graph.edges, waypoint_nodes, inflated_grid, resolution, origin, img_width,
    img_height, s.waypoint_connect_range,
    static_cast<std::size_t>(s.waypoint_min_component_nodes), s.waypoint_min_component_length,
    out, err);
  progress.stage = "pruning the route graph";
  // Pruning renumbers the nodes, so attached.waypoint_indices no longer fit the pruned graph.
  const RouteGraph pruned = prune_to_waypoints(
    attached.nodes, attached.edges, attached.waypoint_indices, s.prune_leaves, out);

  progress.stage = "writing the route graph file";
  const std::string map_name = kr::map_name_from_waypoints_path(waypoints_path);
  const std::string output_path = kr::prepare_output_path(s.inputs.output, waypoints_path);
  const std::string graph_name = map_name + "_voronoi_route_graph";
  // Only the project's own error type becomes a write failure message here.
  try {
    kr::write_route_graph_file(output_path, pruned.nodes, pruned.edges, graph_name);
  } catch (const korvane_common::Error & error) {
    kr::print_write_failure(err, "failed to write/validate GeoJSON: ", error);
    return 1;
  }

  progress.stage = "reporting";
  // Reached only after a successful write, so this metric never appears for a failed one.
  kr::print_metric(out, "output_written", 1);
  kr::print_metric(
    out, "output_feature_count", kr::route_graph_feature_count(pruned.nodes, pruned.edges));
  // Counts the waypoints as loaded, whereas the two totals below describe the graph after pruning.
  kr::print_metric(out, "waypoints", waypoint_nodes.size());
  kr::print_metric(out, "total_nodes", pruned.nodes.size());
  kr::print_metric(out, "total_edges", pruned.edges.size());
  kr::print_metric(out, "robot_clearance_m", s.robot_clearance);
  kr::print_metric(out, "waypoint_connect_range_m", s.waypoint_connect_range);
  kr::print_metric(out, "low_degree_node_stride", s.low_degree_node_stride);
  out << "Generated Voronoi route graph: " << output_path << '\n' << std::flush;
  // Goes to the error stream and leaves the status at 0, since the file has already been written.
  kr::report_waypoint_reach(err, pruned.nodes, pruned.edges);
  return 0;
}

}  // namespace

int run_region_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err)
{
  // The settings are read inside the callback because the options exist only once run_command has
  // parsed args.
  return kr::run_command(
    make_parser(), args, out, err,
    [](const kr::ParsedOptions & options, std::ostream & run_out, std::ostream & run_err,
    kr::RunProgress & progress) {return run(read_settings(options), run_out, run_err, progress);});
}

}  // namespace korvane_region

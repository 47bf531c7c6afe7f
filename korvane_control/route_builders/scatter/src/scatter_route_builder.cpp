/*
 * Turns a command line into a written route graph by running the stages in one fixed order. The
 * option values are tested first, then the map is opened through a reader that weighs the node
 * spacing against the resolution before loading the image. The obstacles are inflated once, and
 * that grid decides both where grid nodes may stand and which links are clear. Waypoints are
 * joined to the sampled nodes, the two sets of edges are merged into one list, and nodes and edges
 * are written together. The random engine is used only by the sampling stage.
 */
#include "korvane_scatter/scatter_route_builder.hpp"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_route_builders/builder_options.hpp"
#include "korvane_route_builders/command_line.hpp"
#include "korvane_route_builders/command_run.hpp"
#include "korvane_route_builders/graph_parts.hpp"
#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_builders/run_map.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_route_builders/waypoints.hpp"
#include "korvane_scatter/graph_edges.hpp"
#include "korvane_scatter/poisson_sampling.hpp"

namespace korvane_scatter
{
namespace kr = korvane_route_builders;

namespace
{

// run dereferences the numeric options without testing them, so each one needs a value even when
// the user leaves it out; the default of 0.2 does this for --min-node-distance.
kr::CommandLineParser make_parser()
{
  kr::CommandLineParser parser("scatter_route_builder");
  kr::add_input_options(parser);
  parser.add(
    kr::real_option(
      "--min-node-distance", "M", "Minimum distance between nodes in meters (default: 0.2m)",
      0.2));
  parser.add(
    kr::robot_clearance_option(0.26, "Robot safety clearance in meters (default: 0.26m)"));
  parser.add(kr::connect_range_option("--max-edge-length"));
  return parser;
}

// Hint passed along with the stages whose work grows with the number of nodes; a wider spacing
// leaves room for fewer of them.
constexpr const char * kFewerNodes = "try a larger --min-node-distance";

// Why a graph has no edges, for its warning.
std::string edgeless_reason(std::size_t node_count)
{
  if (node_count == 0) {
    return "it has no nodes";
  }
  if (node_count == 1) {
    return "it has a single node";
  }
  // The 5 m is fixed text for kDefaultMaxEdgeLengthM, which run applies by leaving out the last
  // argument of connect_graph_nodes; change the two together.
  return "no two of its " + std::to_string(node_count) +
         " nodes see each other along a clear straight line within the edge length "
         "(5 m between grid nodes, --max-edge-length to a waypoint)";
}

// Why the map's far corner pixel has no map-frame position (a resolution or origin that
// carries it past the range of a double), read from the image without a line written; none
// when it has one, or when the image cannot be read (its own error follows).
std::optional<std::string> extent_problem(const kr::MapDescription & description)
{
  std::ostringstream quiet;
  const std::optional<kr::OccupancyGrid> grid =
    kr::load_occupancy_grid(description.image_path, quiet);
  if (!grid || grid->width == 0 || grid->height == 0) {
    return std::nullopt;
  }
  try {
    // The position is discarded: the call is made only for the exception it throws when the corner
    // cannot be placed.
    kr::image_to_map_frame(
      grid->width - 1, 0, description.resolution, kr::map_origin(description.origin),
      grid->width, grid->height);
  } catch (const std::overflow_error & error) {
    return std::string(error.what());
  } catch (const std::invalid_argument &) {
    return std::nullopt;  // an origin without two numbers: reported when the map opens
  }
  return std::nullopt;
}

int run(const kr::ParsedOptions & options, std::ostream & out, std::ostream & err,
  kr::RunProgress & progress, RandomEngine & engine)
{
  const double min_node_distance = *options.real("min_node_distance");
  // Negating the comparison refuses NaN along with zero and negative values, since NaN > 0.0 is
  // false.
  if (!(min_node_distance > 0.0)) {
    kr::print_error(err, "min-node-distance must be > 0");
    return 1;
  }
  const double node_spacing_m = min_node_distance;
  const double robot_clearance = *options.real("robot_clearance");
  if (const std::optional<std::string> problem = kr::robot_clearance_problem(robot_clearance)) {
    kr::print_error(err, *problem);
    return 1;
  }
  const double max_edge_length = *options.real("max_edge_length");
  const kr::InputOptions inputs = kr::read_input_options(options);

  kr::MapReading reading;
  // The resolution is known only once the map description has been read, so the spacing is tested
  // here rather than beside the other options. With pixels of 0.05 m, a spacing of 0.04 m is
  // refused and one of exactly 0.05 m passes.
  reading.read_grid = [&err, node_spacing_m](const kr::MapDescription & description)
    -> std::optional<kr::OccupancyGrid> {
      // Below one pixel the spacing no longer spaces anything: every free pixel may become a
      // node, and the sampling collapses into a few nodes or a node on every pixel.
      if (node_spacing_m < description.resolution) {
        // Unless the map itself has no place in the map frame: a resolution that carries
        // its far pixels past the range of a double is the fault to name.
        if (const std::optional<std::string> beyond = extent_problem(description)) {
          kr::print_error(err, *beyond);
          return std::nullopt;
        }
        kr::print_error(
          err, "min-node-distance must be >= the map resolution of " +
          korvane_common::double_text(description.resolution) + " m, got " +
          korvane_common::double_text(node_spacing_m));
        return std::nullopt;
      }
      return kr::load_occupancy_grid(
        description.image_path, err, kr::fixed_thresholds(description));
    };
  const std::optional<kr::RunMap> map =
    kr::open_run_map(inputs.map_yaml, inputs.waypoints, reading, progress, err);
  // Adds no line of its own; the spacing refusals in read_grid have already written theirs to err.
  if (!map) {
    return 1;
  }
  const std::string & waypoints_path = map->waypoints_path;
  const double resolution = map->resolution();
  const int img_width = map->grid.width;
  const int img_height = map->grid.height;
  const kr::MapOrigin origin = map->origin;
  const double map_size_x_m = img_width * resolution;
  const double map_size_y_m = img_height * resolution;
  kr::print_map_metrics(out, *map);

  progress.enter("inflating the obstacles");
  // Sampling, waypoint links and grid edges all read this one grid, so they agree on which cells
  // are blocked.
  const kr::Grid<float> inflated_grid =
    kr::inflate_obstacles(map->grid.cells, resolution, robot_clearance, err);

  progress.enter("sampling the grid nodes", kFewerNodes);
  // An empty result does not end the run: the sampler has written its warning, and the graph is
  // then built from whatever waypoints there are.
  const std::vector<kr::NodeRecord> grid_nodes = sample_nodes_in_free_space(
    inflated_grid, resolution, origin, img_width, img_height, node_spacing_m, engine, err);
  kr::print_metric(out, "grid_nodes_sampled", grid_nodes.size());

  progress.enter("loading the waypoints");
  const std::vector<korvane_common::Value> raw_waypoints = kr::load_waypoints(waypoints_path, err);
  const std::vector<kr::NodeRecord> waypoint_nodes = kr::convert_waypoints_to_map_frame(
    raw_waypoints, resolution, origin, img_width, img_height, err);
  kr::print_metric(out, "waypoints_loaded", waypoint_nodes.size());

  // Built from the same grid, resolution and origin as the check inside connect_graph_nodes, so
  // waypoint links and grid links are judged alike.
  const kr::LineCheck waypoint_sight(inflated_grid, resolution, origin);
  progress.enter("linking the waypoints", kFewerNodes);
  kr::IntegratedWaypoints integrated =
    kr::integrate_waypoints(grid_nodes, waypoint_nodes, max_edge_length, waypoint_sight);

  progress.enter("connecting the grid nodes", kFewerNodes);
  // These edges hold indices into grid_nodes but are written against integrated.all_nodes, so the
  // grid nodes must keep their positions at the front of that list. No length is passed, so
  // --max-edge-length does not affect grid edges.
  std::vector<kr::EdgeTriple> all_edges = connect_graph_nodes(
    grid_nodes, inflated_grid, resolution, origin, img_width, img_height);
  all_edges.insert(
    all_edges.end(), integrated.waypoint_edges.begin(), integrated.waypoint_edges.end());

  kr::print_metric(out, "total_nodes", integrated.all_nodes.size());
  kr::print_metric(out, "grid_nodes", grid_nodes.size());
  kr::print_metric(out, "waypoint_nodes", waypoint_nodes.size());
  // A grid link counts twice, once in each direction: two grid nodes that see each other and
  // nothing else give 2.
  kr::print_metric(out, "directed_edges", all_edges.size());
  if (all_edges.empty()) {
    // Written all the same; the Nav2 route server refuses such a file as malformed.
    kr::print_warning(err, "route graph has no edges, " + edgeless_reason(
      integrated.all_nodes.size()) + "; a route server may refuse it as malformed");
  }

  progress.enter("writing the route graph file", kFewerNodes);
  const std::string map_name = kr::map_name_from_waypoints_path(waypoints_path);
  const std::string output_path = kr::prepare_output_path(inputs.output, waypoints_path);
  // A map name of "hall" gives "hall_collision_aware_graph".
  const std::string graph_name = map_name + "_collision_aware_graph";
  try {
    kr::write_route_graph_file(output_path, integrated.all_nodes, all_edges, graph_name);
  } catch (const korvane_common::Error & error) {
    kr::print_write_failure(err, "failed to write/validate GeoJSON: ", error);
    return 1;
  }

  progress.enter("reporting");
  const std::size_t feature_count =
    kr::route_graph_feature_count(integrated.all_nodes, all_edges);
  // Reached only when the write returned without throwing, so the constant 1 is printed for a
  // successful write alone.
  kr::print_metric(out, "output_written", 1);
  kr::print_metric(out, "output_feature_count", feature_count);
  kr::print_metric(out, "map_size_x_m", map_size_x_m);
  kr::print_metric(out, "map_size_y_m", map_size_y_m);
  // grid_nodes and total_nodes appear here a second time with the same values, and total_edges
  // equals the earlier directed_edges; anything that reads the lines by name must accept the
  // repeats.
  kr::print_metric(out, "grid_nodes", grid_nodes.size());
  kr::print_metric(out, "waypoints", waypoint_nodes.size());
  kr::print_metric(out, "total_nodes", integrated.all_nodes.size());
  kr::print_metric(out, "total_edges", all_edges.size());
  kr::print_metric(out, "min_node_distance_m", node_spacing_m);
  kr::print_metric(out, "robot_clearance_m", robot_clearance);
  // Comes after the file is written and returns nothing to run, so what it reports leaves the
  // status at 0.
  kr::report_waypoint_reach(err, integrated.all_nodes, all_edges);
  return 0;
}

}  // namespace

int run_scatter_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err,
  RandomEngine & engine)
{
  // The engine is captured by reference, so the draws advance the caller's own engine and one
  // seeded by a test governs the whole sampling.
  return kr::run_command(
    make_parser(), args, out, err,
    [&engine](const kr::ParsedOptions & options, std::ostream & run_out, std::ostream & run_err,
    kr::RunProgress & progress) {return run(options, run_out, run_err, progress, engine);});
}

}  // namespace korvane_scatter

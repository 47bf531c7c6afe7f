/*
 * Runs the command that turns a map and a waypoint file into a GeoJSON route graph. The entry
 * point hands the arguments and a callback to the shared command runner; the callback opens the
 * map, inflates its obstacles, places grid nodes, links the waypoints, connects the grid nodes and
 * writes the file. The same inflated grid serves node placement and both linking stages, so they
 * agree on what is blocked. Stage messages go to one stream, cell counts and errors to the other,
 * and a reported failure ends the run with status 1.
 */
#include "korvane_skeleton/skeleton_route_builder.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"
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
#include "korvane_skeleton/graph_edges.hpp"
#include "korvane_skeleton/node_placement.hpp"

namespace korvane_skeleton
{
namespace kr = korvane_route_builders;
using korvane_common::double_text;
using korvane_common::format_fixed;

namespace
{

constexpr const char * kProgram = "skeleton_route_builder";

const char * const kDescription =
  "Generate a nav2_route collision-aware GeoJSON graph from a map and waypoints";

const char * const kEpilog =
  "\n"
  "EXAMPLES:\n"
  "  skeleton_route_builder --map-yaml office.yaml --waypoints office.points.yaml\n"
  "  \n"
  "  skeleton_route_builder --map-yaml office.yaml --waypoints office.points.yaml \\\n"
  "    --node-spacing 0.25 --robot-clearance 0.25\n"
  "  \n"
  "  skeleton_route_builder --map-yaml office.yaml --waypoints office.points.yaml \\\n"
  "    --node-spacing 1.0 --output custom_graph.geojson\n"
  "        ";

// The values are read back in run under the option name with underscores, --node-spacing as
// node_spacing, so renaming an option here means changing run too.
kr::CommandLineParser make_parser()
{
  kr::CommandLineParser parser(kProgram, kDescription, kEpilog);
  kr::add_input_options(parser);
  parser.add(
    kr::real_option(
      "--node-spacing", "M", "Grid node spacing in meters (default: 0.4m, smaller=denser)",
      0.4));
  parser.add(
    kr::robot_clearance_option(0.15, "Robot safety clearance in meters (default: 0.15m)"));
  parser.add(kr::connect_range_option("--waypoint-connect-range"));
  return parser;
}

// One line, flushed, so that an operator watching a pipe sees each stage as it starts.
void say(std::ostream & stream, const std::string & text)
{
  stream << text << '\n' << std::flush;
}

std::string count(std::size_t value)
{
  return std::to_string(value);
}

// Returns the whole path if it has no slash: maps/office.yaml gives office.yaml, and so does
// office.yaml itself.
std::string last_component(const std::string & path)
{
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes pixels and metres per pixel: 60 by 40 at 0.05 gives 3.00m x 2.00m.
std::string map_size_text(int width, int height, double resolution)
{
  return format_fixed(width * resolution, 2) + "m x " + format_fixed(height * resolution, 2) +
         "m";
}

// The map's reading, with the grid's pixel range and cell counts on `err`.
kr::MapReading map_reading(std::ostream & out, std::ostream & err)
{
  // The callbacks below keep references to the two streams and run later, once the map is opened,
  // so the streams must outlive the returned reading.
  kr::MapReading reading;
  reading.before_description = [&out] {say(out, "Loading map metadata...");};
  reading.read_grid = [&out, &err](const kr::MapDescription & description) {
      say(out, "Loading occupancy grid from " + description.image_path + "...");
      std::optional<kr::OccupancyGrid> occupancy =
        kr::read_occupancy_grid(description.image_path, err, kr::fixed_thresholds(description));
      // An empty result is passed on as it is; there are counts to print only when there is a
      // grid.
      if (occupancy) {
        say(
          err, "  image pixel min/max = " + format_fixed(occupancy->pixel_min, 3) + "/" +
          format_fixed(occupancy->pixel_max, 3));
        say(err, "  free cells     = " + count(occupancy->free_cells));
        say(err, "  occupied cells = " + count(occupancy->occupied_cells));
        say(err, "  unknown cells  = " + count(occupancy->unknown_cells));
      }
      return occupancy;
    };
  return reading;
}

// What a run made, for its closing summary.
struct GraphSummary
{
  std::string map_yaml_path;
  int width = 0;
  int height = 0;
  double resolution = 0.0;
  double node_spacing = 0.0;
  double robot_clearance = 0.0;
  std::size_t grid_nodes = 0;
  std::size_t total_nodes = 0;
  std::size_t edges = 0;
};

// The closing summary of a written graph on `out`: the file, the map, the counts, the settings
// and every waypoint.
void report_summary(
  std::ostream & out, const std::string & output_path, const GraphSummary & summary,
  const std::vector<kr::NodeRecord> & waypoints)
{
  const std::string rule(60, '=');
  say(out, "");
  say(out, rule);
  say(out, "\u2713 Generated: " + output_path);
  say(out, rule);
  say(out, "Summary:");
  say(out, "  Map file         : " + last_component(summary.map_yaml_path));
  say(out, "  Map size         : " + map_size_text(summary.width, summary.height, summary.resolution));
  say(out, "  Grid nodes       : " + count(summary.grid_nodes));
  say(out, "  Waypoints        : " + count(waypoints.size()));
  say(out, "  Total nodes      : " + count(summary.total_nodes));
  say(out, "  Total edges      : " + count(summary.edges));
  say(out, "  Node spacing     : " + double_text(summary.node_spacing) + "m");
  say(out, "  Robot clearance  : " + double_text(summary.robot_clearance) + "m");
  say(out, "");
  if (!waypoints.empty()) {
    say(out, "Waypoints:");
    for (const kr::NodeRecord & waypoint : waypoints) {
      // Names are padded on the right to 20 and coordinates on the left to 7, so the columns line
      // up: 1.35 becomes 1.350 with two spaces before it.
      say(
        out, "  " + korvane_common::pad_right(korvane_common::to_text(waypoint.name), 20) +
        "  (" + korvane_common::pad_left(format_fixed(waypoint.x, 3), 7) + ", " +
        korvane_common::pad_left(format_fixed(waypoint.y, 3), 7) + ") m");
    }
  }
  say(out, "");
  say(
    out, "The project's launch file on the cloud side picks this route graph up by itself at "
    "the project's next launch.");
}

// Carries out one run and returns the exit status: 0 once the graph is written, 1 after a failure
// reported on err. progress is told of a stage before its work starts, so the stage entered last
// is the one in which a failure arose.
int run(const kr::ParsedOptions & options, std::ostream & out, std::ostream & err,
  kr::RunProgress & progress)
{
  const double node_spacing = *options.real("node_spacing");
  const double robot_clearance = *options.real("robot_clearance");
  // Checked before the map is opened, so a bad clearance ends the run without the cost of loading
  // the image.
  if (const std::optional<std::string> problem = kr::robot_clearance_problem(robot_clearance)) {
    kr::print_error(err, *problem);
    return 1;
  }
  const double connect_range = *options.real("waypoint_connect_range");
  const kr::InputOptions inputs = kr::read_input_options(options);

  const kr::MapReading reading = map_reading(out, err);
  const std::optional<kr::RunMap> map =
    kr::open_run_map(inputs.map_yaml, inputs.waypoints, reading, progress, err);
  if (!map) {
    return 1;
  }
  // This and the next path are references into map, which therefore has to stay alive to the end
  // of the run.
  const std::string & map_yaml_path = map->map_yaml_path;
  const std::string & waypoints_path = map->waypoints_path;
  const double resolution = map->resolution();
  const int img_width = map->grid.width;
  const int img_height = map->grid.height;
  const kr::MapOrigin origin = map->origin;
  say(
    out, "  Map: " + std::to_string(img_width) + "x" + std::to_string(img_height) +
    " px, resolution=" + double_text(resolution) + " m/px, origin=[" +
    korvane_common::value_repr(map->description.origin[0]) + ", " +
    korvane_common::value_repr(map->description.origin[1]) + "]");
  say(out, "  Map size: " + map_size_text(img_width, img_height, resolution));

  progress.enter("inflating the obstacles");
  say(out, "Inflating obstacles by " + double_text(robot_clearance) + "m...");
  const kr::Inflation inflation = kr::inflate(map->grid.cells, resolution, robot_clearance);
  say(err, "  occupied cells        = " + count(inflation.occupied_before));
  say(err, "  unknown cells         = " + count(inflation.unknown_before));
  say(err, "  free before inflation = " + count(inflation.free_before));
  say(err, "  free after inflation  = " + count(inflation.free_after));
  // Refers into inflation instead of copying the grid, so inflation has to stay alive as long as
  // the later stages use it.
  const kr::Grid<float> & inflated_grid = inflation.inflated;

  progress.enter("placing the grid nodes");
  say(out, "Sampling nodes with spacing " + double_text(node_spacing) + "m...");
  const std::vector<kr::NodeRecord> grid_nodes = sample_nodes_in_free_space(
    inflated_grid, resolution, origin, img_width, img_height, node_spacing, err);
  say(out, "  Sampled " + count(grid_nodes.size()) + " grid nodes");

  progress.enter("loading the waypoints");
  say(out, "Loading waypoints...");
  const std::optional<std::vector<kr::NodeRecord>> map_waypoints =
    kr::read_map_waypoints(*map, err);
  // No list means the reading failed, whereas an empty list is a valid result and the run goes on
  // with it.
  if (!map_waypoints) {
    return 1;
  }
  const std::vector<kr::NodeRecord> & waypoint_nodes = *map_waypoints;
  say(out, "  Loaded " + count(waypoint_nodes.size()) + " waypoints");

  progress.enter("linking the waypoints");
  say(out, "Integrating waypoints (connect range: " + double_text(connect_range) + "m)...");
  // kCoordinatePrecision is also what the file is written with. Keep the two the same, so that
  // lines are checked at the precision that ends up in the graph.
  const kr::LineCheck waypoint_sight(inflated_grid, resolution, origin, kCoordinatePrecision);
  const kr::IntegratedWaypoints integrated =
    kr::integrate_waypoints(grid_nodes, waypoint_nodes, connect_range, waypoint_sight);

  progress.enter("connecting the grid nodes");
  say(out, "Connecting graph nodes...");
  // The edges found here carry indices into grid_nodes, yet they are written with
  // integrated.all_nodes, so the grid nodes have to stand first there, in the same order. With the
  // default spacing of 0.4 m the bridge length is 1.14 m.
  std::vector<kr::EdgeTriple> all_edges = connect_graph_nodes(
    grid_nodes, inflated_grid, resolution, origin, img_width, img_height,
    kDefaultMaxEdgeLengthM, bridge_length_for_spacing(node_spacing));
  all_edges.insert(
    all_edges.end(), integrated.waypoint_edges.begin(), integrated.waypoint_edges.end());
  const std::size_t total_nodes = integrated.all_nodes.size();
  say(
    out, "  Generated " + count(total_nodes) + " total nodes (" + count(grid_nodes.size()) +
    " grid + " + count(waypoint_nodes.size()) + " waypoints)");
  say(out, "  Generated " + count(all_edges.size()) + " directed edges");

  progress.enter("writing the route graph file");
  const std::string map_name = kr::map_name_from_waypoints_path(waypoints_path);
  // The path returned here, not the option as typed, is the one written to and shown in the
  // summary.
  const std::string output_path = kr::prepare_output_path(inputs.output, waypoints_path);
  say(out, "Building GeoJSON graph...");
  const std::string graph_name = map_name + "_collision_aware_graph";
  // Only korvane_common::Error is turned into a message and status 1 here; an exception of another
  // type leaves run.
  try {
    kr::write_route_graph_file(
      output_path, integrated.all_nodes, all_edges, graph_name, kCoordinatePrecision,
      kr::ReadBack::kNone);
  } catch (const korvane_common::Error & error) {
    kr::print_write_failure(err, "failed to write GeoJSON: ", error);
    return 1;
  }

  progress.enter("reporting");
  // Filled by position: width and height, the lengths and the three counts have matching types, so
  // an order that differs from the fields of GraphSummary would still compile and print wrong
  // figures.
  const GraphSummary summary{
    map_yaml_path, img_width, img_height, resolution, node_spacing, robot_clearance,
    grid_nodes.size(), total_nodes, all_edges.size()};
  report_summary(out, output_path, summary, waypoint_nodes);
  // Looks at the finished graph and has no say in the status: the file is already written, so the
  // run still returns 0.
  kr::report_waypoint_reach(err, integrated.all_nodes, all_edges);
  return 0;
}

}  // namespace

// Builds a fresh parser for each call and passes run as the callback; the status returned is the
// one the command runner gives.
int run_skeleton_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err)
{
  return kr::run_command(make_parser(), args, out, err, run);
}

}  // namespace korvane_skeleton

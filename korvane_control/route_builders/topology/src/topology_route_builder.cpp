/*
 * Runs the command that turns an occupancy map and its waypoints into a route graph file. Options
 * are parsed and checked, then the map and waypoints are loaded. A map without blocked cells has
 * its waypoints joined directly; other maps pass through inflation, ridge extraction, graph
 * building, pruning, merging, chord testing and waypoint attachment. These stages hand the node
 * and edge lists on from one to the next, so their order matters. Both ways share the file writing
 * and the report on waypoint reach, and return 1 when the file cannot be written.
 */
#include "korvane_topology/topology_route_builder.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/value.hpp"
#include "korvane_route_builders/builder_options.hpp"
#include "korvane_route_builders/command_line.hpp"
#include "korvane_route_builders/command_run.hpp"
#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/graph_parts.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"
#include "korvane_route_builders/run_map.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"
#include "korvane_route_builders/waypoints.hpp"
#include "korvane_topology/chord_check.hpp"
#include "korvane_topology/close_node_merging.hpp"
#include "korvane_topology/debug_images.hpp"
#include "korvane_topology/geojson_output.hpp"
#include "korvane_topology/map_input.hpp"
#include "korvane_topology/noise_pruning.hpp"
#include "korvane_topology/raw_graph.hpp"
#include "korvane_topology/waypoint_attachment.hpp"
#include "korvane_topology/waypoint_nodes.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

constexpr const char * kProgram = "topology_route_builder";
constexpr const char * kDescription =
  "Generate Voronoi endpoint/junction marker points from a map";

// Several help texts state older defaults than the values the options hold; the texts are
// the ones operators know and stay as they are.
kr::CommandLineParser make_parser()
{
  kr::CommandLineParser parser(kProgram, kDescription);
  kr::add_input_options(parser, "Path to .points.yaml file, accepted for input compatibility");
  parser.add(
    kr::robot_clearance_option(
      0.26, "Robot safety clearance used to inflate obstacles (default: 0.26m)"));
  kr::add_ridge_options(parser);
  parser.add(
    kr::real_option(
      "--sample-spacing", "M",
      "Add sample point nodes every M meters along Voronoi ridges (default: 0.2; 0 disables)",
      0.12));
  // No default is given here, so an absent option stays distinct from 0; run_voronoi then takes
  // half the sample spacing.
  parser.add(
    kr::real_option(
      "--sample-min-node-spacing", "M",
      "Minimum spacing from any existing output node (default: half of --sample-spacing)"));
  parser.add(
    kr::real_option(
      "--prune-short-branch-length", "M",
      "Prune leaf-to-root branches shorter than this length in meters (default: 0.1; "
      "0 disables)", 0.2));
  // The ratio is multiplied by the sample spacing: the defaults give 0.33 * 0.12 = 0.0396 m.
  parser.add(
    kr::real_option(
      "--merge-node-proximity", "RATIO",
      "Merge directly connected nodes whose edge length is <= RATIO * --sample-spacing "
      "(default: 0.2; 0 disables)", 0.33));
  parser.add(
    kr::integer_option(
      "--min-component-node", "N",
      "Remove disconnected graph components with fewer than N nodes during pruning "
      "(default: 4; 0 disables)", 4));
  parser.add(
    kr::text_option(
      "--debug-dump", "DIR", "Write raw_voronoi.pgm and inflated_map.pgm into DIR"));
  // Both aliases store under the same name as --debug-dump, so read_settings reads one entry
  // whichever spelling was used.
  for (const char * alias : {"--debug_dump", "--debug-raw-voronoi-pgm"}) {
    kr::OptionSpec hidden = kr::text_option(alias, "", "");
    hidden.dest = "debug_dump";
    hidden.hidden = true;
    parser.add(hidden);
  }
  return parser;
}

// The options as the run reads them.
struct Settings
{
  kr::InputOptions inputs;
  // Lengths are in metres, while merge_node_proximity is a ratio of the sample spacing.
  double robot_clearance = 0.0;
  kr::RidgeOptions ridge;
  double sample_spacing = 0.0;
  std::optional<double> sample_min_node_spacing;
  double prune_short_branch_length = 0.0;
  double merge_node_proximity = 0.0;
  std::int64_t min_component_node = 0;
  std::optional<std::string> debug_dump;

  // The debug images are written only into a named folder.
  bool dumps_debug_images() const {return debug_dump && !debug_dump->empty();}
};

// The dereferences rely on make_parser giving these options a default; an option read here without
// one must stay optional, as sample_min_node_spacing does. Keys have underscores where the command
// line has hyphens.
Settings read_settings(const kr::ParsedOptions & options)
{
  Settings s;
  s.inputs = kr::read_input_options(options);
  s.robot_clearance = *options.real("robot_clearance");
  s.ridge = kr::read_ridge_options(options);
  s.sample_spacing = *options.real("sample_spacing");
  s.sample_min_node_spacing = options.real("sample_min_node_spacing");
  s.prune_short_branch_length = *options.real("prune_short_branch_length");
  s.merge_node_proximity = *options.real("merge_node_proximity");
  s.min_component_node = *options.integer("min_component_node");
  s.debug_dump = options.text("debug_dump");
  return s;
}

// The first value that the run cannot take, as its message; none when every value passes.
std::optional<std::string> refused_value(const Settings & s)
{
  if (std::optional<std::string> problem = kr::ridge_option_problem(s.robot_clearance, s.ridge)) {
    return problem;
  }
  // The lower bound is checked here because pixel_count_setting limits only large values.
  if (s.ridge.min_component_size < 1) {
    return "min-component-size must be >= 1";
  }
  // Zero passes: place_marker_and_sample_nodes takes it as sampling off, and the merge radius
  // becomes 0 too.
  if (s.sample_spacing < 0.0) {
    return "sample-spacing must be >= 0";
  }
  if (s.sample_min_node_spacing && *s.sample_min_node_spacing < 0.0) {
    return "sample-min-node-spacing must be >= 0";
  }
  if (s.prune_short_branch_length < 0.0) {
    return "prune-short-branch-length must be >= 0";
  }
  if (s.merge_node_proximity < 0.0) {
    return "merge-node-proximity must be >= 0";
  }
  if (s.min_component_node < 0) {
    return "min-component-node must be >= 0";
  }
  // The folder itself is neither made nor required here; only a file in its place is refused.
  if (s.dumps_debug_images() && kr::is_existing_regular_file(kr::expand_home(*s.debug_dump))) {
    return "debug-dump must be a directory path, not a file";
  }
  return std::nullopt;
}

// Counts above what an int holds ask for more than any map has: the pixel stages take the
// largest int in their place, with the same result.
int pixel_count_setting(std::int64_t value)
{
  // The comparison is made in 64 bits before the cast: 5000000000 becomes 2147483647 instead of
  // wrapping. Low values pass unchanged, so they must have been checked earlier.
  return static_cast<int>(std::min<std::int64_t>(value, INT_MAX));
}

std::int64_t true_cells(const kr::Grid<std::uint8_t> & mask)
{
  // Any nonzero byte counts, not just 1.
  return std::count_if(
    mask.data(), mask.data() + mask.size(), [](std::uint8_t v) {return v != 0;});
}

bool has_blocked_cell(const kr::Grid<float> & occupancy)
{
  // Any value other than 0 blocks. A grid without cells has none blocked, which sends the run to
  // run_all_free.
  return std::any_of(
    occupancy.data(), occupancy.data() + occupancy.size(), [](float v) {return v != 0.0f;});
}

// The map and its waypoints, as both branches of the run read them.
struct MapInputs
{
  double resolution = 0.0;
  kr::MapOrigin origin;
  OccupancyGrid grid;
  // Counted before conversion, so the loaded and converted metrics can differ.
  std::size_t raw_waypoint_count = 0;
  std::vector<GraphNode> waypoint_nodes;
};

// The route graph document built and written; false after its ERROR line.
bool write_graph_file(
  const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
  const std::string & graph_name, const std::string & output_path, std::size_t & feature_count,
  std::ostream & err)
{
  // Building and writing can fail separately. feature_count is set just on success, so a caller
  // must not rely on it after false.
  RouteGraphDocument geojson;
  try {
    geojson = build_geojson(nodes, edges, graph_name);
  } catch (const korvane_common::ValueError & error) {
    // A value JSON has no form for (a name that is not UTF-8) cannot be written either.
    kr::print_error(err, std::string("failed to write/validate GeoJSON: ") + error.what());
    return false;
  }
  // The writer was given the error stream, so no second message is printed here.
  if (!write_geojson_file(geojson, output_path, err)) {
    return false;
  }
  feature_count = geojson.feature_count;
  return true;
}

// The WARNING and parts lines of a written graph whose waypoints cannot all be reached.
void report_waypoint_reach(
  std::ostream & err, const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges)
{
  // A waypoint is identified by its index in the node list, which the edge links must also refer
  // to, so pass the same nodes and edges that were written.
  std::vector<kr::GraphWaypoint> waypoints;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].type == kWaypointType) {
      waypoints.push_back(kr::GraphWaypoint{i, nodes[i].name});
    }
  }
  kr::report_waypoint_reach(err, nodes.size(), edge_links(edges), waypoints);
}

// The map without a blocked cell: every waypoint joined to every other, no Voronoi stage.
int run_all_free(
  const Settings & settings, const std::string & waypoints_path, const MapInputs & map,
  std::ostream & out, std::ostream & err, kr::RunProgress & progress)
{
  progress.enter("joining the waypoints of the all-free map");
  const std::vector<GraphEdge> waypoint_edges =
    build_all_free_waypoint_edges(map.waypoint_nodes);
  // The ridge and inflation stages are skipped on this way, so blank images of the map's size
  // stand in for their results.
  if (settings.dumps_debug_images()) {
    progress.enter("writing the debug images");
    const int rows = map.grid.cells.rows();
    const int cols = map.grid.cells.cols();
    write_binary_mask_pgm(kr::Grid<std::uint8_t>(rows, cols, 0), *settings.debug_dump, out);
    write_inflated_map_pgm(kr::Grid<float>(rows, cols, 0.0f), *settings.debug_dump, out);
  }
  progress.enter("writing the route graph file");
  const auto [map_name, output_path] = resolve_output_path(waypoints_path, settings.inputs.output);
  std::size_t feature_count = 0;
  // On failure the run ends before the metrics below are printed, whereas run_voronoi prints most
  // of its metrics before it writes.
  if (!write_graph_file(
      map.waypoint_nodes, waypoint_edges, map_name + "_all_free_waypoints", output_path,
      feature_count, err))
  {
    return 1;
  }
  kr::print_metric(out, "all_free_map_shortcut", 1);
  kr::print_metric(out, "waypoints_loaded", map.raw_waypoint_count);
  kr::print_metric(out, "waypoints_converted", map.waypoint_nodes.size());
  kr::print_metric(out, "straight_edge_count", waypoint_edges.size());
  kr::print_metric(out, "total_output_points", map.waypoint_nodes.size());
  kr::print_metric(out, "output_written", 1);
  kr::print_metric(out, "output_feature_count", feature_count);
  kr::print_metric(out, "robot_clearance_m", settings.robot_clearance);
  out << "Generated all-free waypoint graph: " << output_path << '\n' << std::flush;
  // The reach report goes to the error stream after the output is flushed, and it does not change
  // the exit code.
  report_waypoint_reach(err, map.waypoint_nodes, waypoint_edges);
  return 0;
}

// The Voronoi graph of the free space, cleaned and joined to the waypoints.
int run_voronoi(
  const Settings & settings, const std::string & waypoints_path, const MapInputs & map,
  std::ostream & out, std::ostream & err, kr::RunProgress & progress)
{
  // The inflated grid, not the original cells, is used for ridges, chords and waypoint lines, so
  // that the robot clearance counts in all of them.
  progress.enter("inflating the obstacles");
  const kr::Grid<float> inflated_grid =
    inflate_obstacles(map.grid.cells, map.resolution, settings.robot_clearance, out);

  progress.enter("extracting the Voronoi ridges");
  const kr::VoronoiRidges ridges = kr::extract_voronoi_ridges(
    inflated_grid, map.resolution, settings.ridge.min_voronoi_clearance,
    pixel_count_setting(settings.ridge.min_source_changes), out);

  // These show the ridges before small components are removed, so they can hold pixels that the
  // graph does not use.
  if (settings.dumps_debug_images()) {
    progress.enter("writing the debug images");
    write_binary_mask_pgm(ridges.ridges, *settings.debug_dump, out);
    write_inflated_map_pgm(inflated_grid, *settings.debug_dump, out);
  }

  // The cleaned mask replaces ridges.ridges from here on, except in the raw_voronoi_pixels metric;
  // the distances are still those found with the ridges.
  progress.enter("removing small ridge components");
  const kr::Grid<std::uint8_t> skeleton = kr::remove_small_components(
    ridges.ridges, pixel_count_setting(settings.ridge.min_component_size), out);

  progress.enter("building the raw graph");
  // An explicit 0 is kept and turns the spacing test off; an absent option gives half, so the
  // defaults yield 0.12 * 0.5 = 0.06 m.
  const double sample_min_node_spacing =
    settings.sample_min_node_spacing.value_or(settings.sample_spacing * 0.5);
  const MapGeometry geometry{
    map.resolution, map.origin, map.grid.width, map.grid.height};
  RawGraph raw = build_nodes_and_edges_from_same_trace(
    skeleton, ridges.distance_m, geometry, settings.sample_spacing, sample_min_node_spacing);
  // A ratio or a sample spacing of 0 makes this 0, which skips merging below.
  const double merge_node_radius_m = settings.merge_node_proximity * settings.sample_spacing;

  progress.enter("pruning the graph");
  // The node and edge lists leave raw here, but its counts are still read for the metrics further
  // down.
  PruneResult pruned = prune_noisy_graph_features(
    std::move(raw.nodes), std::move(raw.edges), settings.prune_short_branch_length,
    settings.min_component_node);
  std::vector<GraphNode> marker_nodes = std::move(pruned.nodes);
  std::vector<GraphEdge> marker_edges = std::move(pruned.edges);
  MetricCounts prune_metrics = std::move(pruned.metrics);

  // Merging joins nodes across an edge, so without edges there is nothing to merge.
  if (merge_node_radius_m > 0.0 && !marker_nodes.empty() && !marker_edges.empty()) {
    progress.enter("merging close nodes");
    MergeResult merged = merge_directly_connected_close_nodes_until_stable(
      std::move(marker_nodes), std::move(marker_edges), merge_node_radius_m);
    marker_nodes = std::move(merged.nodes);
    marker_edges = std::move(merged.edges);
    const std::int64_t pairs = metric_entry(merged.metrics, "merged_close_edge_pairs");
    const std::int64_t removed = metric_entry(merged.metrics, "merged_close_nodes_removed");
    metric_entry(prune_metrics, "merged_close_edge_pairs") += pairs;
    metric_entry(prune_metrics, "merged_close_nodes_removed") += removed;
    // Merged nodes also enter the pruned total: if pruning left it at 10 and merging removed 3, it
    // ends at 13.
    metric_entry(prune_metrics, "pruned_total_nodes") += removed;
  }

  progress.enter("testing the chords");
  // Chords are tested after merging, since merging changes which nodes an edge joins. The edges
  // are passed without a move and then replaced by the returned ones.
  BentChords bent = bend_blocked_chords(
    std::move(marker_nodes), marker_edges, skeleton, ridges.distance_m, inflated_grid, geometry);
  marker_nodes = std::move(bent.nodes);
  marker_edges = std::move(bent.edges);

  progress.enter("attaching the waypoints");
  // Waypoints are added after pruning and merging have run, so those stages cannot remove or merge
  // a waypoint.
  AttachResult attached = add_user_waypoints_to_graph(
    std::move(marker_nodes), std::move(marker_edges), map.waypoint_nodes, map.resolution,
    map.origin, map.grid.width, map.grid.height,
    kr::LineCheck(inflated_grid, map.resolution, map.origin), err);
  marker_nodes = std::move(attached.nodes);
  marker_edges = std::move(attached.edges);

  // Metrics are printed before the file is written, so they appear even when writing fails;
  // output_written is printed on success alone.
  kr::print_metric(out, "waypoints_loaded", map.raw_waypoint_count);
  kr::print_metric(out, "waypoints_converted", map.waypoint_nodes.size());
  for (const auto & [name, value] : attached.metrics) {
    kr::print_metric(out, name, value);
  }
  kr::print_metric(out, "raw_voronoi_pixels", true_cells(ridges.ridges));
  // These three counts describe the raw graph before pruning and merging, while
  // straight_edge_count and total_output_points describe the final one.
  kr::print_metric(out, "endpoint_count", raw.endpoint_count);
  kr::print_metric(out, "junction_component_count", raw.junction_count);
  kr::print_metric(out, "sample_count", raw.sample_count);
  kr::print_metric(out, "straight_edge_count", marker_edges.size());
  for (const auto & [name, value] : prune_metrics) {
    kr::print_metric(out, name, value);
  }
  kr::print_metric(out, "prune_short_branch_length_m", settings.prune_short_branch_length);
  kr::print_metric(out, "min_component_node", settings.min_component_node);
  kr::print_metric(out, "merge_node_proximity_ratio", settings.merge_node_proximity);
  kr::print_metric(out, "merge_node_radius_m", merge_node_radius_m);
  kr::print_metric(out, "sample_spacing_m", settings.sample_spacing);
  kr::print_metric(out, "sample_min_node_spacing_m", sample_min_node_spacing);
  kr::print_metric(out, "total_output_points", marker_nodes.size());

  progress.enter("writing the route graph file");
  const auto [map_name, output_path] = resolve_output_path(waypoints_path, settings.inputs.output);
  std::size_t feature_count = 0;
  if (!write_graph_file(
      marker_nodes, marker_edges, map_name + "_voronoi_markers", output_path, feature_count,
      err))
  {
    return 1;
  }
  kr::print_metric(out, "output_written", 1);
  kr::print_metric(out, "output_feature_count", feature_count);
  kr::print_metric(out, "robot_clearance_m", settings.robot_clearance);
  out << "Generated Voronoi endpoint/junction markers and edges: " << output_path << '\n'
      << std::flush;
  report_waypoint_reach(err, marker_nodes, marker_edges);
  return 0;
}

int run(const kr::ParsedOptions & options, std::ostream & out, std::ostream & err,
  kr::RunProgress & progress)
{
  const Settings settings = read_settings(options);
  // Settings are checked before the map is opened, so a refused value ends the run without any map
  // reading.
  if (const std::optional<std::string> message = refused_value(settings)) {
    kr::print_error(err, *message);
    return 1;
  }

  kr::MapReading reading;
  reading.rules = kr::kVoronoiMapRules;
  // The callback borrows both streams by reference and must not be used after run returns.
  reading.read_grid = [&out, &err](const kr::MapDescription & description) {
      return load_occupancy_grid(description.image_path, description.negate, out, err);
    };
  // An origin without two numbers has no place in the map frame: the run stops there.
  std::optional<kr::RunMap> site = kr::open_run_map(
    settings.inputs.map_yaml, settings.inputs.waypoints, reading, progress, err);
  if (!site) {
    return 1;
  }
  kr::print_map_metrics(out, *site);
  const std::string waypoints_path = site->waypoints_path;
  MapInputs map;
  map.resolution = site->resolution();
  map.origin = site->origin;
  // The cells are moved out of site, so read the grid through map from here on.
  map.grid = std::move(site->grid);

  progress.enter("loading the waypoints");
  const std::vector<korvane_common::Value> raw_waypoints =
    kr::load_waypoints(waypoints_path, err);
  map.raw_waypoint_count = raw_waypoints.size();
  map.waypoint_nodes = convert_waypoints_to_map_nodes(
    raw_waypoints, map.resolution, map.origin, map.grid.width, map.grid.height, err);

  // The original cells decide, before inflation. With nothing blocked there are no obstacles for
  // ridges to run between, so the waypoints are joined directly.
  if (!has_blocked_cell(map.grid.cells)) {
    return run_all_free(settings, waypoints_path, map, out, err, progress);
  }
  return run_voronoi(settings, waypoints_path, map, out, err, progress);
}

}  // namespace

// Hands a fresh parser, the streams and run to the shared command runner and returns its result as
// the exit code.
int run_topology_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err)
{
  return kr::run_command(make_parser(), args, out, err, run);
}

}  // namespace korvane_topology

// The options the route graph builders share, declared once: each builder passes the name,
// default or help text where its own differ, and declares only what is its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvane_route_builders/command_line.hpp"

namespace korvane_route_builders
{

inline constexpr const char * kWaypointsHelp = "Path to .points.yaml file with waypoints";
inline constexpr const char * kConnectRangeHelp =
  "Max distance to connect waypoints to graph nodes (default: 1.0m)";

// The input files and the route graph file of a run, as given.
struct InputOptions
{
  std::string map_yaml;
  std::string waypoints;
  std::optional<std::string> output;
};

// The first options of every builder: --map-yaml and --waypoints PATH (required), then
// --output PATH. `waypoints_help` is the builder's text for --waypoints.
void add_input_options(
  CommandLineParser & parser, const std::string & waypoints_help = kWaypointsHelp);

InputOptions read_input_options(const ParsedOptions & options);

// --robot-clearance M, the clearance obstacles are inflated by, with the builder's default
// and help text.
OptionSpec robot_clearance_option(double default_m, const std::string & help);

// The option that says how far a waypoint links to the graph, in metres (default 1.0), under
// the builder's name for it.
OptionSpec connect_range_option(
  const std::string & name, const std::string & help = kConnectRangeHelp);

// The message of a clearance every builder refuses: "robot-clearance must be >= 0" for a
// negative one; none otherwise.
std::optional<std::string> robot_clearance_problem(double robot_clearance);

// The ridge settings of the Voronoi builders.
struct RidgeOptions
{
  double min_voronoi_clearance = 0.0;
  std::int64_t min_source_changes = 0;
  std::int64_t min_component_size = 0;
};

// --min-voronoi-clearance M (0.0), --min-source-changes N (2) and --min-component-size PX (3).
void add_ridge_options(CommandLineParser & parser);

RidgeOptions read_ridge_options(const ParsedOptions & options);

// The message of the first refused value of the clearance and ridge settings the Voronoi
// builders check alike: robot_clearance_problem's, "min-voronoi-clearance must be >= 0",
// "min-source-changes must be >= 1"; none when all three pass.
std::optional<std::string> ridge_option_problem(
  double robot_clearance, const RidgeOptions & ridge);

}  // namespace korvane_route_builders

/*
 * Declares the command-line options that route builders share and reads them back as typed
 * structs. The add functions put the options on a CommandLineParser, and after a parse the read
 * functions fetch each value by its destination name, which is the option name without leading
 * dashes and with "_" for "-". The problem functions then check ranges, which parsing leaves
 * alone.
 */
#include "korvane_route_builders/builder_options.hpp"

namespace korvane_route_builders
{

void add_input_options(CommandLineParser & parser, const std::string & waypoints_help)
{
  parser.add(text_option("--map-yaml", "PATH", "Path to map YAML file", true));
  parser.add(text_option("--waypoints", "PATH", waypoints_help, true));
  parser.add(
    text_option("--output", "PATH", "Output GeoJSON path (default: <mapdir>/<mapname>.geojson)"));
}

InputOptions read_input_options(const ParsedOptions & options)
{
  // The first two are dereferenced at once because a parse fails when a required option is
  // missing; the output may stay empty, so it is passed on as an optional.
  return InputOptions{
    *options.text("map_yaml"), *options.text("waypoints"), options.text("output")};
}

OptionSpec robot_clearance_option(double default_m, const std::string & help)
{
  return real_option("--robot-clearance", "M", help, default_m);
}

OptionSpec connect_range_option(const std::string & name, const std::string & help)
{
  return real_option(name, "M", help, 1.0);
}

void add_ridge_options(CommandLineParser & parser)
{
  parser.add(
    real_option(
      "--min-voronoi-clearance", "M",
      "Extra minimum clearance after inflation for Voronoi cells (default: 0.0m)", 0.0));
  parser.add(
    integer_option(
      "--min-source-changes", "N",
      "Neighbor source changes required for a Voronoi ridge cell (default: 2)", 2));
  parser.add(
    integer_option(
      "--min-component-size", "PX",
      "Drop skeleton components smaller than this many pixels (default: 3)", 3));
}

RidgeOptions read_ridge_options(const ParsedOptions & options)
{
  // Declared defaults keep these three from being empty when the user gives none of them.
  return RidgeOptions{
    *options.real("min_voronoi_clearance"), *options.integer("min_source_changes"),
    *options.integer("min_component_size")};
}

std::optional<std::string> robot_clearance_problem(double robot_clearance)
{
  // A negative clearance would turn the inflation off and let edges graze the walls.
  if (robot_clearance < 0.0) {
    return "robot-clearance must be >= 0";
  }
  return std::nullopt;
}

std::optional<std::string> ridge_option_problem(
  double robot_clearance, const RidgeOptions & ridge)
{
  // Only the first problem found is returned, the clearance before the ridge options.
  if (std::optional<std::string> problem = robot_clearance_problem(robot_clearance)) {
    return problem;
  }
  if (ridge.min_voronoi_clearance < 0.0) {
    return "min-voronoi-clearance must be >= 0";
  }
  // With 0, the source-change test would hold for every free cell.
  if (ridge.min_source_changes < 1) {
    return "min-source-changes must be >= 1";
  }
  return std::nullopt;
}

}  // namespace korvane_route_builders

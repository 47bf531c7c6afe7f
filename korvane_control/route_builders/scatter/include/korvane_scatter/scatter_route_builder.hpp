// The scatter_route_builder command: options, entry tests, the stages in order, the output
// path, the written file and its read-back, and the metric lines of a run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "korvane_scatter/random_source.hpp"

namespace korvane_scatter
{

// One whole run. `args` are the arguments after the program name. The tool's own metric
// lines go to `out`; the stages' metric lines, the usage and every ERROR / WARNING line go to
// `err`. Returns the exit status: 0 after a written and re-read route graph or the help page,
// 1 after an ERROR line (nothing is written after it), 2 after a usage error.
int run_scatter_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err,
  RandomEngine & engine);

// "~" alone before the first "/" becomes the current user's home folder ($HOME, else the
// password database); "~name" that user's home folder. Anything else, and "~name" for an
// unknown user, comes back unchanged. Nothing is made absolute.
std::string expand_home(const std::string & path);

// The graph's map name from the waypoint file's path: its last component without
// ".points.yaml" (case-sensitive), else without its last extension, a dot that only leads
// the name not counting as one (".points.yaml" gives "", ".hidden" stays whole).
std::string map_name_from_waypoints_path(const std::string & waypoints_path);

// "<folder>/<map name>.geojson" where <folder> is the folder of the waypoint file's absolute
// form: `working_folder` put in front of a relative path, ".", ".." and repeated "/" resolved
// in the text alone (links are not followed).
std::string default_output_path(
  const std::string & waypoints_path, const std::string & working_folder);

}  // namespace korvane_scatter

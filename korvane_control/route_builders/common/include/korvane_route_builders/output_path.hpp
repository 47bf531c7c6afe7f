// Input and output paths of the route graph builders: home folder expansion, the map name of
// a waypoint file and where the route graph file goes.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace korvane_route_builders
{

// "~" alone before the first "/" becomes the current user's home folder ($HOME, else the
// password database); "~name" that user's home folder. Anything else, and "~name" for an
// unknown user, comes back unchanged. Nothing is made absolute.
std::string expand_home(const std::string & path);

// Whether the path names a regular file; a symbolic link counts when its target is one, and
// anything that cannot be examined does not.
bool is_existing_regular_file(const std::string & path);

// Whether both input files are existing regular files; when one is not, writes
// "ERROR: map YAML not found: <path>" or, the map YAML being there,
// "ERROR: waypoints file not found: <path>" on `err` (one line) and returns false.
bool input_files_exist(
  const std::string & map_yaml_path, const std::string & waypoints_path, std::ostream & err);

// The graph's map name from the waypoint file's path: its last component without
// ".points.yaml" (case-sensitive), else without its last extension, a dot that only leads
// the name not counting as one (".points.yaml" gives "", ".hidden" stays whole).
std::string map_name_from_waypoints_path(const std::string & waypoints_path);

// "<folder>/<map name>.geojson" where <folder> is the folder of the waypoint file's absolute
// form: `working_folder` put in front of a relative path, ".", ".." and repeated "/" resolved
// in the text alone (links are not followed).
std::string default_output_path(
  const std::string & waypoints_path, const std::string & working_folder);

// Where the route graph file goes: a given, non-empty `output` with "~" expanded (relative
// stays relative), after creating its folder and the folders above it (none for a bare file
// name); otherwise default_output_path beside the waypoint file, creating nothing. Throws
// std::filesystem::filesystem_error when a folder cannot be made.
std::string prepare_output_path(
  const std::optional<std::string> & output, const std::string & waypoints_path);

}  // namespace korvane_route_builders

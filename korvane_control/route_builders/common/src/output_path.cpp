/*
 * Works out where a run reads its inputs and writes its result. Paths may start with "~", which is
 * expanded in text from HOME or the password database. An output named by the caller gets its
 * folder created; otherwise the path is derived from the waypoints file, beside it and under its
 * map name.
 */
#include "korvane_route_builders/output_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{
namespace fs = std::filesystem;

namespace
{

constexpr const char * kPointsSuffix = ".points.yaml";

std::string folder_part(const std::string & path)
{
  // "a/b.yaml" gives "a", while "b.yaml" and "/b.yaml" both give the empty string.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ".", ".." and repeated "/" resolved in the text of an absolute path, links not followed.
std::string lexically_resolved(const std::string & absolute)
{
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    auto end = absolute.find('/', start);
    if (end == std::string::npos) {
      end = absolute.size();
    }
    const std::string part = absolute.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/a/../../b" becomes "/b".
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // After the last part, end is the size of the text, so this steps past it and ends the loop.
    start = end + 1;
  }
  std::string resolved;
  for (const std::string & part : parts) {
    resolved += "/" + part;
  }
  return resolved.empty() ? "/" : resolved;
}

}  // namespace

bool is_existing_regular_file(const std::string & path)
{
  // With the error code, a path that cannot be examined gives false instead of an exception.
  std::error_code error;
  return fs::is_regular_file(fs::path(path), error);
}

// "~" and "~/x" take the current user's home, "~name/x" that of the named user. A home that cannot
// be found leaves the path as it was given.
std::string expand_home(const std::string & path)
{
  if (path.empty() || path[0] != '~') {
    return path;
  }
  std::size_t name_end = path.find('/', 1);
  if (name_end == std::string::npos) {
    name_end = path.size();
  }
  std::string home;
  if (name_end == 1) {
    const char * env_home = std::getenv("HOME");
    if (env_home != nullptr) {
      home = env_home;
    } else {
      const passwd * entry = getpwuid(getuid());
      if (entry == nullptr || entry->pw_dir == nullptr) {
        return path;
      }
      home = entry->pw_dir;
    }
  } else {
    const std::string user = path.substr(1, name_end - 1);
    const passwd * entry = getpwnam(user.c_str());
    if (entry == nullptr || entry->pw_dir == nullptr) {
      return path;
    }
    home = entry->pw_dir;
  }
  // Without this a home of "/" would turn "~/x" into "//x". For "~" alone it leaves nothing, which
  // is why an empty result becomes "/" below.
  while (!home.empty() && home.back() == '/') {
    home.pop_back();
  }
  const std::string expanded = home + path.substr(name_end);
  return expanded.empty() ? "/" : expanded;
}

bool input_files_exist(
  const std::string & map_yaml_path, const std::string & waypoints_path, std::ostream & err)
{
  if (!is_existing_regular_file(map_yaml_path)) {
    print_error(err, "map YAML not found: " + map_yaml_path);
    return false;
  }
  if (!is_existing_regular_file(waypoints_path)) {
    print_error(err, "waypoints file not found: " + waypoints_path);
    return false;
  }
  return true;
}

// "hall.points.yaml" gives "hall"; with another ending just the last extension goes, so
// "hall.v2.yaml" gives "hall.v2".
std::string map_name_from_waypoints_path(const std::string & waypoints_path)
{
  const auto slash = waypoints_path.rfind('/');
  const std::string basename =
    slash == std::string::npos ? waypoints_path : waypoints_path.substr(slash + 1);
  const std::string suffix = kPointsSuffix;
  if (basename.size() >= suffix.size() &&
    basename.compare(basename.size() - suffix.size(), suffix.size(), suffix) == 0)
  {
    return basename.substr(0, basename.size() - suffix.size());
  }
  const auto dot = basename.rfind('.');
  const auto first_other = basename.find_first_not_of('.');
  // Leading dots do not start an extension: ".hidden" and "..." stay whole, while ".a.yaml" gives
  // ".a".
  if (dot == std::string::npos || first_other == std::string::npos || dot < first_other) {
    return basename;
  }
  return basename.substr(0, dot);
}

// With the working folder "/work", "maps/../hall.points.yaml" gives "/work/hall.geojson".
std::string default_output_path(
  const std::string & waypoints_path, const std::string & working_folder)
{
  const std::string absolute = (!waypoints_path.empty() && waypoints_path[0] == '/') ?
    waypoints_path : working_folder + "/" + waypoints_path;
  // A file in "/" has the empty folder part, which gives "/<name>.geojson".
  const std::string folder = folder_part(lexically_resolved(absolute));
  return folder + "/" + map_name_from_waypoints_path(waypoints_path) + ".geojson";
}

std::string prepare_output_path(
  const std::optional<std::string> & output, const std::string & waypoints_path)
{
  // An empty output counts as none given.
  if (output && !output->empty()) {
    const std::string path = expand_home(*output);
    const std::string folder = folder_part(path);
    // A bare file name has no folder part, and create_directories would fail on an empty path.
    if (!folder.empty()) {
      fs::create_directories(fs::path(folder));
    }
    return path;
  }
  return default_output_path(waypoints_path, fs::current_path().string());
}

}  // namespace korvane_route_builders

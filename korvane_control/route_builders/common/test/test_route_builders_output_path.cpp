/*
 * Checks the strings that name a graph's output file: the map name and default GeoJSON path taken
 * from a waypoint file's path, and the expansion of a leading tilde. Each expectation is an exact
 * string. The last test changes HOME for the whole process and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "korvane_route_builders/output_path.hpp"

namespace kr = korvane_route_builders;

TEST(OutputPath, MapNameFromTheWaypointFile)
{
  // An ending .points.yaml goes as a whole, otherwise just the last extension, so
  // site.points.yaml.bak keeps site.points.yaml. The match heeds case, and leading dots start no
  // extension.
  const std::pair<const char *, const char *> cases[] = {
    {"/maps/site.points.yaml", "site"},
    {"site.yaml", "site"},
    {"site.points.yaml.bak", "site.points.yaml"},
    {"SITE.POINTS.YAML", "SITE.POINTS"},
    {".points.yaml", ""},
    {"dir.d/site", "site"},
    {".hidden", ".hidden"},
    {"..a", "..a"},
    {"a.b.c", "a.b"},
    {"trailing.", "trailing"},
  };
  for (const auto & [path, name] : cases) {
    EXPECT_EQ(kr::map_name_from_waypoints_path(path), name) << path;
  }
}

TEST(OutputPath, DefaultPathNextToTheWaypointFile)
{
  struct Case
  {
    const char * waypoints;
    const char * working_folder;
    const char * output;
  };
  const Case cases[] = {
    {"/maps/site.points.yaml", "/elsewhere", "/maps/site.geojson"},
    {"wp/site.points.yaml", "/home/op", "/home/op/wp/site.geojson"},
    {"./a/../b//site.yaml", "/w", "/w/b/site.geojson"},
    {"../../x.points.yaml", "/one", "/x.geojson"},
    {"/site.points.yaml", "/w", "/site.geojson"},
    {"/maps/.points.yaml", "/w", "/maps/.geojson"},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kr::default_output_path(tc.waypoints, tc.working_folder), tc.output)
      << tc.waypoints;
  }
}

TEST(OutputPath, HomeFolderExpansion)
{
  const char * old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the string that getenv's pointer refers to.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", "/home/op/", 1);
  EXPECT_EQ(kr::expand_home("~"), "/home/op");
  EXPECT_EQ(kr::expand_home("~/maps/site.yaml"), "/home/op/maps/site.yaml");
  EXPECT_EQ(kr::expand_home("~root/site.yaml"), "/root/site.yaml");
  EXPECT_EQ(kr::expand_home("~no_such_user_k15/site.yaml"), "~no_such_user_k15/site.yaml");
  EXPECT_EQ(kr::expand_home("maps/~/site.yaml"), "maps/~/site.yaml");
  EXPECT_EQ(kr::expand_home(""), "");
  if (old_home) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

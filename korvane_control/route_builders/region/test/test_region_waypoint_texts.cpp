// Waypoint files with texts that only the YAML layer handles: escapes of the Unicode line and
// space characters in names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_region/region_route_builder.hpp"
#include "scatter_fixtures.hpp"

using scatter_test::read_text;
using scatter_test::TempFolder;
using scatter_test::write_pgm;
using scatter_test::write_text;

namespace
{

// A one-pixel corridor along row 2 at 0.05 m, with the waypoint file given.
struct CorridorSite
{
  TempFolder folder;
  std::string map_yaml = folder / "hall.yaml";
  std::string waypoints = folder / "hall.points.yaml";
  std::string graph = folder / "hall.geojson";

  explicit CorridorSite(const std::string & waypoint_text)
  {
    std::vector<std::string> rows(5, std::string(21, '#'));
    rows[2].replace(1, 19, std::string(19, '.'));
    write_pgm(folder / "hall.pgm", rows);
    write_text(map_yaml, "image: hall.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\n");
    write_text(waypoints, waypoint_text);
  }

  std::vector<std::string> args() const
  {
    return {"--map-yaml", map_yaml, "--waypoints", waypoints, "--robot-clearance", "0"};
  }
};

}  // namespace

// "\N" in a double-quoted name is U+0085: the graph file holds the name in UTF-8.
TEST(RegionWaypointTexts, EscapedNextLineInANameReachesTheGraphFile)
{
  CorridorSite site("waypoints:\n  - {name: \"entr\\Nance\", x: 4, y: 2}\n");
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(korvane_region::run_region_route_builder(site.args(), out, err), 0) << err.str();
  const korvane_common::Value graph = korvane_common::read_json_file(site.graph);
  std::vector<std::string> waypoint_names;
  for (const auto & feature : graph.at("features")) {
    const auto & properties = feature.at("properties");
    if (properties.value("is_waypoint", false)) {
      waypoint_names.push_back(properties.at("name").get<std::string>());
    }
  }
  EXPECT_EQ(waypoint_names, std::vector<std::string>{"entr\xC2\x85" "ance"});
}

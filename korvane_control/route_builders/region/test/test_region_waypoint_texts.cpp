// Waypoint files with texts that only the YAML layer handles: escapes of the Unicode line and
// space characters in names, and numbers far longer than a line of text usually holds.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// A coordinate of 100 000 digits: the program ends with its status, never by a signal. As an
// integer it is too long to read (the file is refused with a warning), as a real it is read.
TEST(RegionWaypointTexts, TheProgramTakesHundredThousandDigitValues)
{
  const std::string digits(100000, '1');
  const std::pair<std::string, std::string> cases[] = {
    {"integer", "waypoints:\n  - {name: w, x: " + digits + ", y: 2}\n"},
    {"real", "waypoints:\n  - {name: w, x: 4.0" + digits + ", y: 2}\n"},
  };
  for (const auto & [what, text] : cases) {
    CorridorSite site(text);
    std::string command = KORVANE_REGION_TOOL;
    for (const std::string & arg : site.args()) {
      command += " " + arg;
    }
    const std::string log = site.folder / "log";
    const int raw = std::system((command + " >" + log + " 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << what << "\n" << read_text(log);
    EXPECT_EQ(WEXITSTATUS(raw), 0) << what << "\n" << read_text(log);
    const std::string output = read_text(log);
    if (what == "integer") {
      EXPECT_NE(output.find("WARNING: failed to load waypoints " + site.waypoints +
        ": integer out of range"), std::string::npos) << output.substr(0, 400);
    } else {
      EXPECT_EQ(output.find("WARNING"), std::string::npos) << output.substr(0, 400);
    }
  }
}

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_region/region_route_builder.hpp"
#include "scatter_fixtures.hpp"

namespace kg = korvane_region;
namespace fs = std::filesystem;
using scatter_test::read_text;
using scatter_test::TempFolder;
using scatter_test::write_pgm;
using scatter_test::write_text;

namespace
{

struct Result
{
  int status;
  std::string out;
  std::string err;
};

Result run_tool(const std::vector<std::string> & args)
{
  std::ostringstream out;
  std::ostringstream err;
  const int status = kg::run_region_route_builder(args, out, err);
  return Result{status, out.str(), err.str()};
}

// The value of the metric line `name` on a stream; empty when it has none.
std::string metric(const std::string & text, const std::string & name)
{
  const std::string key = name + " = ";
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind(key, 0) == 0) {
      return line.substr(key.size());
    }
  }
  return "";
}

// Runs in a folder of its own, as the working folder, and puts the old one back.
class WorkingFolder
{
public:
  explicit WorkingFolder(const fs::path & folder)
  : previous_(fs::current_path())
  {
    fs::current_path(folder);
  }
  ~WorkingFolder() {fs::current_path(previous_);}

private:
  fs::path previous_;
};

// One-pixel corridors at 0.05 m: a horizontal one on row 2 from column 1 to 11 and one down
// from its middle, column 6, to row 7. Waypoints near the left end and the lower end, and one
// beside the right arm.
const std::vector<std::string> kCorridors = {
  "#############",
  "#############",
  "#...........#",
  "######.######",
  "######.######",
  "######.######",
  "######.######",
  "######.######",
  "#############",
};

struct Site
{
  TempFolder folder;
  std::string map_yaml = folder / "tee.yaml";
  std::string waypoints = folder / "tee.points.yaml";

  explicit Site(const std::vector<std::string> & rows = kCorridors,
    const std::string & waypoint_text =
    "waypoints:\n  - {name: west, x: 1, y: 2}\n  - {name: south, x: 6, y: 7}\n"
    "  - {name: east, x: 9.4, y: 4}\n")
  {
    write_pgm(folder / "tee.pgm", rows);
    write_text(map_yaml, "image: tee.pgm\nresolution: 0.05\norigin: [-0.5, 1.0, 0.0]\n");
    write_text(waypoints, waypoint_text);
  }

  std::vector<std::string> args(std::vector<std::string> more = {}) const
  {
    std::vector<std::string> all = {"--map-yaml", map_yaml, "--waypoints", waypoints,
      "--robot-clearance", "0"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

}  // namespace

TEST(RegionCommandLine, HelpListsTheOptionsInOrder)
{
  const Result help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find(
      "\nGenerate a Voronoi/brushfire nav2_route GeoJSON graph from a map and waypoints\n"),
    std::string::npos) << help.out;
  std::size_t last = 0;
  for (const char * option : {"--map-yaml PATH", "--waypoints PATH", "--output PATH",
      "--robot-clearance M", "--min-voronoi-clearance M", "--min-source-changes N",
      "--min-component-size PX", "--debug-raw-voronoi-pgm PATH", "--low-degree-node-stride N",
      "--waypoint-connect-range M, --max-edge-length M", "--waypoint-min-component-nodes N",
      "--waypoint-min-component-length M", "--waypoint-connections N", "--prune-leaves",
      "--no-prune-leaves"})
  {
    const std::size_t at = help.out.find(option, last);
    EXPECT_NE(at, std::string::npos) << option << " missing or out of order";
    last = at == std::string::npos ? last : at;
  }
  EXPECT_NE(help.out.find("(default: 10000)"), std::string::npos);
}

TEST(RegionCommandLine, ChecksBeforeAnyWork)
{
  Site site;
  struct Case
  {
    const char * what;
    std::vector<std::string> args;
    int status;
    std::string err;  // whole standard error; empty: only its start is checked as usage
  };
  const std::string missing_map = (site.folder / "none.yaml");
  const std::vector<std::string> files = {"--map-yaml", site.map_yaml, "--waypoints",
    site.waypoints};
  auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> all = files;
      all.insert(all.end(), more.begin(), more.end());
      return all;
    };
  const std::vector<Case> cases = {
    {"negative clearance", with({"--robot-clearance", "-0.1"}), 1,
      "ERROR: robot-clearance must be >= 0\n"},
    {"negative ridge clearance", with({"--min-voronoi-clearance", "-1"}), 1,
      "ERROR: min-voronoi-clearance must be >= 0\n"},
    {"no source change", with({"--min-source-changes", "0"}), 1,
      "ERROR: min-source-changes must be >= 1\n"},
    {"zero stride", with({"--low-degree-node-stride", "0"}), 1,
      "ERROR: low-degree-node-stride must be >= 1\n"},
    {"zero connect range", with({"--waypoint-connect-range", "0"}), 1,
      "ERROR: waypoint-connect-range/max-edge-length must be > 0\n"},
    {"zero edge length, the other name", with({"--max-edge-length", "0"}), 1,
      "ERROR: waypoint-connect-range/max-edge-length must be > 0\n"},
    {"one-node components", with({"--waypoint-min-component-nodes", "1"}), 1,
      "ERROR: waypoint-min-component-nodes must be >= 2\n"},
    {"negative component length", with({"--waypoint-min-component-length", "-0.5"}), 1,
      "ERROR: waypoint-min-component-length must be >= 0\n"},
    {"the first failing check alone",
      with({"--min-source-changes", "0", "--robot-clearance", "-1"}), 1,
      "ERROR: robot-clearance must be >= 0\n"},
    {"value checks before file checks",
      {"--map-yaml", missing_map, "--waypoints", "none", "--robot-clearance", "-1"}, 1,
      "ERROR: robot-clearance must be >= 0\n"},
    {"map YAML missing", {"--map-yaml", missing_map, "--waypoints", "none"}, 1,
      "ERROR: map YAML not found: " + missing_map + "\n"},
    {"map YAML a folder", {"--map-yaml", site.folder.path().string(), "--waypoints", "none"}, 1,
      "ERROR: map YAML not found: " + site.folder.path().string() + "\n"},
    {"waypoints missing", {"--map-yaml", site.map_yaml, "--waypoints", "none"}, 1,
      "ERROR: waypoints file not found: none\n"},
    {"unknown option", with({"--node-spacing", "1"}), 2, ""},
    {"map YAML not given", {"--waypoints", site.waypoints}, 2, ""},
    {"value missing", with({"--output"}), 2, ""},
    {"not a number", with({"--robot-clearance", "wide"}), 2, ""},
    {"not an integer", with({"--min-source-changes", "1.5"}), 2, ""},
    {"ambiguous prefix", with({"--waypoint-connect", "1"}), 2, ""},
  };
  for (const Case & c : cases) {
    const Result result = run_tool(c.args);
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
    EXPECT_EQ(result.out, "") << c.what;
    if (c.err.empty()) {
      EXPECT_EQ(result.err.rfind("usage: region_route_builder ", 0), 0u) << c.what;
    } else {
      EXPECT_EQ(result.err, c.err) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(site.folder / "tee.geojson"));
}

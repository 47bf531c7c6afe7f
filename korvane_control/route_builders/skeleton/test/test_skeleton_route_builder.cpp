/*
 * Runs the route builder from its command line to the written GeoJSON file and checks status,
 * console text and graph. Except for the last test, which starts the built program in a shell, the
 * tests call run_skeleton_route_builder in this process through run_tool, with string streams for
 * output and errors. CorridorSite or a TempFolder supplies small maps and waypoint files. Status 0
 * means that a graph was written or help shown, 1 a failure with an input or output, and 2 a usage
 * error found before work starts. One test changes the working folder and HOME and puts both back.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_common/value.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_skeleton/graph_edges.hpp"
#include "korvane_skeleton/node_placement.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_skeleton/skeleton_route_builder.hpp"
#include "route_graph_reach.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace ksk = korvane_skeleton;
namespace fs = std::filesystem;
using korvane_common::Value;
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
  const int status = ksk::run_skeleton_route_builder(args, out, err);
  return Result{status, out.str(), err.str()};
}

const std::string kHint =
  "The project's launch file on the cloud side picks this route graph up by itself at the "
  "project's next launch.\n";

const std::string kRule(60, '=');

std::string expected_file(const std::string & name)
{
  return read_text(std::string(KORVANE_EXPECTED_DIR) + "/" + name);
}

// A closed corridor one pixel wide (row 2, columns 2 to 11) in a 14 x 5 px map at 1/16 m (so
// that pixel positions and metres convert both ways exactly) with an origin given as integers, and three waypoints: one in the corridor, one named by a
// number on a wall pixel, one with a long name on the corridor's right end.
struct CorridorSite
{
  // Must stay the first member: members are initialised in declaration order, and the two paths
  // below are built from the folder.
  TempFolder folder;
  std::string map_yaml = folder / "corridor.yaml";
  std::string waypoints = folder / "corridor.points.yaml";

  CorridorSite()
  {
    write_pgm(folder / "corridor.pgm", {
        "##############",
        "##############",
        "##..........##",
        "##############",
        "##############",
      });
    // The origin's integers must come out again as integers, [-1, 2], where a file with 0.0 is
    // shown as [0.0, 0.0].
    write_text(map_yaml, "image: corridor.pgm\nresolution: 0.0625\norigin: [-1, 2, 0]\n");
    // x and y count pixels from the image's top left corner. For mid at (6, 2), x = -1 + 6 *
    // 0.0625 = -0.625 m and y = 2 + (5 - 1 - 2) * 0.0625 = 2.125 m. The unquoted 42 is a number in
    // YAML and still has to end up as the name '42'.
    write_text(
      waypoints,
      "waypoints:\n  - {name: mid, x: 6, y: 2}\n  - {name: 42, x: 0, y: 0}\n"
      "  - {name: a_rather_long_waypoint_name, x: 11, y: 2}\n");
  }

  // The two required options come first and `more` follows, so a repeated option in `more` is the
  // later one. The default clearance of 0.15 m is wider than two of these pixels and closes the
  // corridor; a test that needs its grid nodes has to pass a clearance of 0.
  std::vector<std::string> args(std::vector<std::string> more = {}) const
  {
    std::vector<std::string> all = {"--map-yaml", map_yaml, "--waypoints", waypoints};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

}  // namespace

TEST(SkeletonRouteBuilder, CorridorRunByteForByte)
{
  CorridorSite site;
  // The spacing is 0.3125 / 0.0625 = 5 pixels. The ends at columns 2 and 11 are 9 apart, and each
  // column between them is closer than 5 to one of them, so there are 2 grid nodes.
  const Result result =
    run_tool(site.args({"--node-spacing", "0.3125", "--robot-clearance", "0"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string folder = site.folder.path().string();
  // Rounding in this text: 14 * 0.0625 = 0.875 is shown as 0.88 and -0.3125 as -0.312. The long
  // name pushes past its column instead of being cut.
  EXPECT_EQ(
    result.out,
    "Loading map metadata...\n"
    "Loading occupancy grid from " + folder + "/corridor.pgm...\n"
    "  Map: 14x5 px, resolution=0.0625 m/px, origin=[-1, 2]\n"
    "  Map size: 0.88m x 0.31m\n"
    "Inflating obstacles by 0.0m...\n"
    "Sampling nodes with spacing 0.3125m...\n"
    "  Sampled 2 grid nodes\n"
    "Loading waypoints...\n"
    "  Loaded 3 waypoints\n"
    "Integrating waypoints (connect range: 1.0m)...\n"
    "Connecting graph nodes...\n"
    "  Generated 5 total nodes (2 grid + 3 waypoints)\n"
    "  Generated 10 directed edges\n"
    "Building GeoJSON graph...\n"
    "\n" + kRule + "\n"
    "\u2713 Generated: " + folder + "/corridor.geojson\n" +
    kRule + "\n"
    "Summary:\n"
    "  Map file         : corridor.yaml\n"
    "  Map size         : 0.88m x 0.31m\n"
    "  Grid nodes       : 2\n"
    "  Waypoints        : 3\n"
    "  Total nodes      : 5\n"
    "  Total edges      : 10\n"
    "  Node spacing     : 0.3125m\n"
    "  Robot clearance  : 0.0m\n"
    "\n"
    "Waypoints:\n"
    "  mid                   ( -0.625,   2.125) m\n"
    "  42                    ( -1.000,   2.250) m\n"
    "  a_rather_long_waypoint_name  ( -0.312,   2.125) m\n"
    "\n" + kHint);
  // The 14 x 5 map has 70 cells, 10 free and 60 occupied. With clearance 0 the free count stays at
  // 10 after inflation. The two parts are the nodes in the corridor and waypoint 42 on its own.
  EXPECT_EQ(
    result.err,
    "  image pixel min/max = 0.000/0.996\n"
    "  free cells     = 10\n"
    "  occupied cells = 60\n"
    "  unknown cells  = 0\n"
    "  occupied cells        = 60\n"
    "  unknown cells         = 0\n"
    "  free before inflation = 10\n"
    "  free after inflation  = 10\n"
    "  Skeletonizing free space for route-like node placement...\n"
    "  Skeleton node placer:\n"
    "    free pixels      : 10\n"
    "    skeleton pixels  : 10\n"
    "    endpoints        : 2\n"
    "    junctions        : 0\n"
    "    accepted nodes   : 2\n"
    // The waypoint on the wall pixel sees no grid node: the route graph cannot reach it.
    "WARNING: 1 of 3 waypoints have no edge or no route from 'mid': '42' (no edge)\n"
    "route_graph_parts = 2\n");
  EXPECT_EQ(read_text(folder + "/corridor.geojson"), expected_file("corridor.geojson"));
}

TEST(SkeletonRouteBuilder, PlusRunByteForByte)
{
  // A plus of one-pixel lines round (5, 5), arms 4 px long; no waypoints. The edge from the
  // east arm's end (0.45, 0.25) to the node above the centre (0.25, 0.3 and a hair) runs
  // along the east arm's cells and ends a hair inside the north arm's; its mirror from the
  // west arm's end enters the blocked cell left of the north arm a hair before its end.
  TempFolder folder;
  // Row 5 and column 5 are opened from 1 to 9 and share the centre: 9 + 9 - 1 = 17 free cells,
  // leaving 104 of 121 blocked.
  std::vector<std::string> rows(11, std::string(11, '#'));
  for (int k = 1; k <= 9; ++k) {
    rows[5][k] = '.';
    rows[k][5] = '.';
  }
  write_pgm(folder / "plus.pgm", rows);
  write_text(folder / "plus.yaml", "image: plus.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\n");
  write_text(folder / "plus.points.yaml", "waypoints: []\n");
  const std::string output = folder / "made/here/plus.geojson";
  // 0.15 m is 3 pixels: the four arm ends go in, then (4, 5) above the centre, exactly 3 from the
  // top end at (1, 5). The other free cells are closer than 3 to one of these, so there are 5
  // nodes. The output's folders don't exist yet, so the run has to create them too.
  const Result result = run_tool({"--map-yaml", folder / "plus.yaml", "--waypoints",
      folder / "plus.points.yaml", "--node-spacing", "0.15", "--robot-clearance", "0",
      "--output", output});
  ASSERT_EQ(result.status, 0) << result.err;
  // Without waypoints there is no name table, just two blank lines between the summary and the
  // hint.
  EXPECT_EQ(
    result.out,
    "Loading map metadata...\n"
    "Loading occupancy grid from " + (folder / "plus.pgm") + "...\n"
    "  Map: 11x11 px, resolution=0.05 m/px, origin=[0.0, 0.0]\n"
    "  Map size: 0.55m x 0.55m\n"
    "Inflating obstacles by 0.0m...\n"
    "Sampling nodes with spacing 0.15m...\n"
    "  Sampled 5 grid nodes\n"
    "Loading waypoints...\n"
    "  Loaded 0 waypoints\n"
    "Integrating waypoints (connect range: 1.0m)...\n"
    "Connecting graph nodes...\n"
    "  Generated 5 total nodes (5 grid + 0 waypoints)\n"
    "  Generated 10 directed edges\n"
    "Building GeoJSON graph...\n"
    "\n" + kRule + "\n"
    "\u2713 Generated: " + output + "\n" +
    kRule + "\n"
    "Summary:\n"
    "  Map file         : plus.yaml\n"
    "  Map size         : 0.55m x 0.55m\n"
    "  Grid nodes       : 5\n"
    "  Waypoints        : 0\n"
    "  Total nodes      : 5\n"
    "  Total edges      : 10\n"
    "  Node spacing     : 0.15m\n"
    "  Robot clearance  : 0.0m\n"
    "\n"
    "\n" + kHint);
  EXPECT_EQ(
    result.err,
    "  image pixel min/max = 0.000/0.996\n"
    "  free cells     = 17\n"
    "  occupied cells = 104\n"
    "  unknown cells  = 0\n"
    "  occupied cells        = 104\n"
    "  unknown cells         = 0\n"
    "  free before inflation = 17\n"
    "  free after inflation  = 17\n"
    "  Skeletonizing free space for route-like node placement...\n"
    "  Skeleton node placer:\n"
    "    free pixels      : 17\n"
    "    skeleton pixels  : 17\n"
    "    endpoints        : 4\n"
    "    junctions        : 5\n"
    "    accepted nodes   : 5\n");
  EXPECT_EQ(read_text(output), expected_file("plus.geojson"));
}

TEST(SkeletonRouteBuilder, HelpPage)
{
  const Result result = run_tool({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // rfind with position 0 can match at the start alone, so this asks whether the page begins with
  // the usage line. The tests below use the same idiom.
  EXPECT_EQ(result.out.rfind("usage: skeleton_route_builder [-h] --map-yaml PATH", 0), 0u)
    << result.out;
  EXPECT_NE(
    result.out.find(
      "\nGenerate a nav2_route collision-aware GeoJSON graph from a map and waypoints\n"),
    std::string::npos);
  // The epilog as stored, at the end of the page.
  const std::string epilog =
    "\nEXAMPLES:\n"
    "  skeleton_route_builder --map-yaml office.yaml --waypoints office.points.yaml\n"
    "  \n"
    "  skeleton_route_builder --map-yaml office.yaml --waypoints office.points.yaml \\\n"
    "    --node-spacing 0.25 --robot-clearance 0.25\n"
    "  \n"
    "  skeleton_route_builder --map-yaml office.yaml --waypoints office.points.yaml \\\n"
    "    --node-spacing 1.0 --output custom_graph.geojson\n"
    "        \n";
  // Checked first because the unsigned subtraction below would wrap round on a shorter page.
  ASSERT_GE(result.out.size(), epilog.size());
  EXPECT_EQ(result.out.substr(result.out.size() - epilog.size()), epilog);
  // Every help text, whatever the line breaks.
  std::string flat;
  // Folds each run of spaces and line breaks into one space and drops leading ones, so an option,
  // its value name and its help text compare as one line wherever the page wraps.
  for (const char c : result.out) {
    if (c == ' ' || c == '\n') {
      if (!flat.empty() && flat.back() != ' ') {
        flat += ' ';
      }
    } else {
      flat += c;
    }
  }
  for (const char * text : {
      "--map-yaml PATH Path to map YAML file",
      "--waypoints PATH Path to .points.yaml file with waypoints",
      "--output PATH Output GeoJSON path (default: <mapdir>/<mapname>.geojson)",
      "--node-spacing M Grid node spacing in meters (default: 0.4m, smaller=denser)",
      "--robot-clearance M Robot safety clearance in meters (default: 0.15m)",
      "--waypoint-connect-range M Max distance to connect waypoints to graph nodes "
      "(default: 1.0m)"})
  {
    EXPECT_NE(flat.find(text), std::string::npos) << text;
  }
}

TEST(SkeletonRouteBuilder, UsageErrorsEndWithStatusTwoBeforeAnyWork)
{
  CorridorSite site;
  // In turn: a required option missing (one, the other, both), an unknown option, a missing value,
  // a value that is no number, values that are not finite, an ambiguous prefix and a stray
  // argument.
  const std::vector<std::vector<std::string>> cases = {
    {"--waypoints", site.waypoints},
    {"--map-yaml", site.map_yaml},
    {},
    site.args({"--bogus", "1"}),
    site.args({"--node-spacing"}),
    site.args({"--node-spacing", "abc"}),
    site.args({"--node-spacing", "nan"}),
    site.args({"--robot-clearance", "inf"}),
    site.args({"--w", "1"}),  // --waypoints or --waypoint-connect-range
    site.args({"stray"}),
  };
  for (const auto & args : cases) {
    const Result result = run_tool(args);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("usage: skeleton_route_builder", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("skeleton_route_builder: error: "), std::string::npos);
  }
  // Prefixes, joined values, negative and repeated values are no usage errors (a negative
  // spacing places nodes two pixels apart).
  const Result fine = run_tool(
    {"--map=" + site.map_yaml, "--waypoints", site.waypoints, "--node-s", "9",
      "--node-spacing=-0.25", "--robot-clearance", "0.1", "--waypoint-c", "2"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  // The later value wins: --node-s is a prefix of --node-spacing and sets 9 first. The 2 given for
  // the connect range is shown as 2.0.
  EXPECT_NE(fine.out.find("Sampling nodes with spacing -0.25m...\n"), std::string::npos);
  EXPECT_NE(fine.out.find("Inflating obstacles by 0.1m...\n"), std::string::npos);
  EXPECT_NE(fine.out.find("(connect range: 2.0m)"), std::string::npos);
}

TEST(SkeletonRouteBuilder, FailuresEndWithStatusOne)
{
  CorridorSite site;
  const std::string folder = site.folder.path().string();
  // The header promises 2 x 2 pixels and no pixel data follows, so the file exists but can't be
  // decoded.
  write_text(site.folder / "bad_image.pgm", "P5\n2 2\n255\n");
  write_text(site.folder / "bad_image.yaml", "image: bad_image.pgm\nresolution: 0.05\norigin: [0, 0]\n");
  write_text(site.folder / "no_image.yaml", "image: none.pgm\nresolution: 0.05\norigin: [0, 0]\n");
  write_text(site.folder / "broken.yaml", "image: [\n");
  write_text(site.folder / "fields.yaml", "image: corridor.pgm\norigin: [0, 0]\n");
  write_text(site.folder / "origin.yaml", "image: corridor.pgm\nresolution: 0.05\norigin: [0]\n");
  write_text(site.folder / "text_origin.yaml",
    "image: corridor.pgm\nresolution: 0.05\norigin: [a, b]\n");
  // This file and the list below parse as YAML but hold no mapping, which ends the run with status
  // 1.
  write_text(site.folder / "empty.points.yaml", "");
  write_text(site.folder / "list.points.yaml", "- {name: a, x: 1, y: 1}\n");
  fs::create_directories(site.folder / "taken.geojson");

  struct Case
  {
    const char * what;
    std::vector<std::string> args;
    std::string last_err_line;  // the start of it
    std::string last_out_line;  // empty: no output
  };
  // The order of checks these cases pin down: both paths exist, the map YAML reads, its fields are
  // present, the image exists and decodes, the origin holds two numbers, the waypoints load, the
  // output can be written. So the two bad origins are reported after the line about loading the
  // image, and with both paths wrong the map is named. An output below a regular file already
  // fails before the line about building the graph; a folder in the output's place fails after it,
  // at the write.
  const Case cases[] = {
    {"map YAML missing", {"--map-yaml", folder + "/none.yaml", "--waypoints", site.waypoints},
      "ERROR: map YAML not found: " + folder + "/none.yaml", ""},
    {"both missing: only the map YAML", {"--map-yaml", folder + "/none.yaml", "--waypoints",
        folder + "/none.points.yaml"}, "ERROR: map YAML not found: " + folder + "/none.yaml", ""},
    {"waypoints missing", {"--map-yaml", site.map_yaml, "--waypoints", folder + "/none"},
      "ERROR: waypoints file not found: " + folder + "/none", ""},
    {"waypoints a folder", {"--map-yaml", site.map_yaml, "--waypoints", folder},
      "ERROR: waypoints file not found: " + folder, ""},
    {"unreadable map YAML", {"--map-yaml", folder + "/broken.yaml", "--waypoints",
        site.waypoints}, "ERROR: failed to read map yaml " + folder + "/broken.yaml: ",
      "Loading map metadata..."},
    {"missing fields", {"--map-yaml", folder + "/fields.yaml", "--waypoints", site.waypoints},
      "ERROR: map yaml missing required fields (resolution, origin, image)",
      "Loading map metadata..."},
    {"image missing", {"--map-yaml", folder + "/no_image.yaml", "--waypoints", site.waypoints},
      "ERROR: map image not found: " + folder + "/none.pgm", "Loading map metadata..."},
    {"image undecodable", {"--map-yaml", folder + "/bad_image.yaml", "--waypoints",
        site.waypoints}, "ERROR: failed to load map image " + folder + "/bad_image.pgm: ",
      "Loading occupancy grid from " + folder + "/bad_image.pgm..."},
    {"origin of one number", {"--map-yaml", folder + "/origin.yaml", "--waypoints",
        site.waypoints}, "ERROR: map origin needs two numbers",
      "Loading occupancy grid from " + folder + "/corridor.pgm..."},
    {"origin of texts", {"--map-yaml", folder + "/text_origin.yaml", "--waypoints",
        site.waypoints}, "ERROR: map origin needs two numbers",
      "Loading occupancy grid from " + folder + "/corridor.pgm..."},
    {"empty waypoint file", {"--map-yaml", site.map_yaml, "--waypoints",
        folder + "/empty.points.yaml"},
      "ERROR: failed to load waypoints " + folder +
      "/empty.points.yaml: the document is empty, not a mapping", "Loading waypoints..."},
    {"waypoint file of a list", {"--map-yaml", site.map_yaml, "--waypoints",
        folder + "/list.points.yaml"},
      "ERROR: failed to load waypoints " + folder +
      "/list.points.yaml: the document is a list, not a mapping", "Loading waypoints..."},
    {"--output names a folder", site.args({"--output", folder + "/taken.geojson"}),
      "ERROR: failed to write GeoJSON: [Errno 21] Is a directory", "Building GeoJSON graph..."},
    {"--output under a file", site.args({"--output", site.map_yaml + "/graph.geojson"}),
      "ERROR: ", "  Generated 0 directed edges"},
  };
  for (const Case & tc : cases) {
    const Result result = run_tool(tc.args);
    EXPECT_EQ(result.status, 1) << tc.what;
    ASSERT_FALSE(result.err.empty()) << tc.what;
    ASSERT_EQ(result.err.back(), '\n') << tc.what;
    // Drops the final line break, then keeps what follows the last remaining one; a log of one
    // line has none and is taken from position 0.
    const std::string err = result.err.substr(0, result.err.size() - 1);
    const std::string last_err = err.substr(err.rfind('\n') == std::string::npos ? 0 :
        err.rfind('\n') + 1);
    EXPECT_EQ(last_err.rfind(tc.last_err_line, 0), 0u) << tc.what << ": " << last_err;
    // These failures come before the first progress line, so the output stays blank and the error
    // text must match to its end, not just by its start.
    if (tc.last_out_line.empty()) {
      EXPECT_EQ(result.out, "") << tc.what;
      EXPECT_EQ(result.err, tc.last_err_line + "\n") << tc.what;
    } else {
      ASSERT_FALSE(result.out.empty()) << tc.what;
      const std::string out = result.out.substr(0, result.out.size() - 1);
      EXPECT_EQ(out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1),
        tc.last_out_line) << tc.what;
    }
  }
  EXPECT_FALSE(fs::exists(site.folder / "corridor.geojson"));
}

TEST(SkeletonRouteBuilder, RunsOnWithoutWaypointsOrGridNodes)
{
  TempFolder folder;
  // Free cells only on the frame: the thinning clears them all.
  write_pgm(folder / "frame.pgm", {"......", ".####.", ".####.", "......"});
  write_text(folder / "frame.yaml", "image: frame.pgm\nresolution: 0.05\norigin: [0.0, 0.0]\n");
  write_pgm(folder / "walls.pgm", {"####", "####"});
  write_text(folder / "walls.yaml", "image: walls.pgm\nresolution: 0.05\norigin: [0.0, 0.0]\n");
  write_text(folder / "one.points.yaml", "waypoints:\n  - {name: door, x: 1, y: 0}\n");
  // Unlike an empty file, text that does not parse as YAML costs just a warning: the run goes on
  // with no waypoints and still writes a graph.
  write_text(folder / "bad.points.yaml", "waypoints: [\n");
  write_text(folder / "nokey.points.yaml", "points: []\n");

  struct Case
  {
    const char * what;
    std::string map;
    std::string waypoints;
    std::string warning;
    // Doubles as the expected number of features, since without grid nodes and edges the waypoints
    // are all the file holds.
    int waypoint_nodes;
  };
  const Case cases[] = {
    {"empty skeleton", "frame.yaml", "one.points.yaml",
      "  Skeletonizing free space for route-like node placement...\n"
      "WARNING: skeleton is empty; no grid nodes placed\n", 1},
    {"no free space", "walls.yaml", "one.points.yaml",
      "WARNING: no free space available for skeleton node placement\n", 1},
    {"unreadable waypoint file", "walls.yaml", "bad.points.yaml",
      "WARNING: failed to load waypoints " + (folder / "bad.points.yaml") + ": ", 0},
    {"no waypoints key", "walls.yaml", "nokey.points.yaml", "", 0},
  };
  for (const Case & tc : cases) {
    // One file per case, so a run that wrote nothing cannot be hidden by an earlier graph.
    const std::string output = folder / (std::string(tc.what) + ".geojson");
    const Result result = run_tool({"--map-yaml", folder / tc.map, "--waypoints",
        folder / tc.waypoints, "--robot-clearance", "0", "--output", output});
    ASSERT_EQ(result.status, 0) << tc.what << "\n" << result.err;
    EXPECT_NE(result.err.find(tc.warning), std::string::npos) << tc.what << "\n" << result.err;
    EXPECT_NE(result.out.find("  Sampled 0 grid nodes\n"), std::string::npos) << tc.what;
    EXPECT_NE(result.out.find("  Generated 0 directed edges\n"), std::string::npos);
    const Value doc = korvane_common::parse_json(read_text(output));
    ASSERT_EQ(doc["features"].size(), static_cast<std::size_t>(tc.waypoint_nodes)) << tc.what;
    if (tc.waypoint_nodes == 0) {
      EXPECT_NE(result.out.find("  Waypoints        : 0\n"), std::string::npos);
      // Two blank lines stand between the summary and the hint when the name table is left out.
      // The search for the table's heading does not hit the summary line, which has spaces before
      // its colon.
      EXPECT_NE(result.out.find("\n\n\n" + kHint), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("Waypoints:\n"), std::string::npos);
    } else {
      EXPECT_EQ(doc["features"][0]["properties"]["name"], "door");
    }
  }
}

TEST(SkeletonRouteBuilder, WhereTheFileIsWritten)
{
  // The map stays in the site's root while the waypoint files are copied to wp, so a graph in wp
  // proves that the default place follows the waypoint file.
  CorridorSite site;
  const fs::path root = site.folder.path();
  fs::create_directories(root / "work");
  fs::create_directories(root / "wp");
  fs::copy_file(site.waypoints, root / "wp" / "site.points.yaml");
  fs::copy_file(site.waypoints, root / "wp" / "site.yaml");
  // Working folder and HOME belong to the whole process, and other tests would see the changes;
  // both are put back at the end. Keep the checks here as expectations, because a failed ASSERT
  // would return before that.
  const fs::path previous = fs::current_path();
  fs::current_path(root / "work");
  const char * old_home = std::getenv("HOME");
  // Copied because setenv may change or free the text getenv points to. Afterwards old_home just
  // tells whether HOME was set.
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", (root / "home").c_str(), 1);

  struct Case
  {
    const char * what;
    std::vector<std::string> extra;
    std::string waypoints;
    // Where the file must really be, beside `shown`, the path as the run prints it: a relative
    // --output is printed as given, while the default and ~ paths come out absolute.
    fs::path written;
    std::string shown;
    std::string graph_name;
  };
  const Case cases[] = {
    {"beside the waypoint file, absolute", {}, "../wp/site.points.yaml",
      root / "wp" / "site.geojson", (root / "wp" / "site.geojson").string(),
      "site_collision_aware_graph"},
    {"a waypoint file without .points.yaml", {}, "../wp/site.yaml",
      root / "wp" / "site.geojson", (root / "wp" / "site.geojson").string(),
      "site_collision_aware_graph"},
    {"an empty --output is the default", {"--output", ""}, "../wp/site.points.yaml",
      root / "wp" / "site.geojson", (root / "wp" / "site.geojson").string(),
      "site_collision_aware_graph"},
    {"a bare file name: the working folder", {"--output", "graph.geojson"},
      "../wp/site.points.yaml", root / "work" / "graph.geojson", "graph.geojson",
      "site_collision_aware_graph"},
    {"new folders are made", {"--output=out/deep/graph.geojson"}, "../wp/site.points.yaml",
      root / "work" / "out" / "deep" / "graph.geojson", "out/deep/graph.geojson",
      "site_collision_aware_graph"},
    {"under the home folder", {"--output", "~/maps/g.geojson"}, "../wp/site.points.yaml",
      root / "home" / "maps" / "g.geojson", (root / "home" / "maps" / "g.geojson").string(),
      "site_collision_aware_graph"},
  };
  for (const Case & tc : cases) {
    std::vector<std::string> args = {"--map-yaml", site.map_yaml, "--waypoints", tc.waypoints};
    args.insert(args.end(), tc.extra.begin(), tc.extra.end());
    const Result result = run_tool(args);
    EXPECT_EQ(result.status, 0) << tc.what << "\n" << result.err;
    EXPECT_NE(result.out.find("\u2713 Generated: " + tc.shown + "\n"), std::string::npos)
      << tc.what << "\n" << result.out;
    EXPECT_TRUE(fs::is_regular_file(tc.written)) << tc.what;
    if (fs::is_regular_file(tc.written)) {
      // The graph's name comes from the waypoint file, with .points.yaml or .yaml cut off, and not
      // from the output: g.geojson still holds site_collision_aware_graph.
      EXPECT_EQ(korvane_common::parse_json(read_text(tc.written.string()))["name"], tc.graph_name)
        << tc.what;
      // Three cases write the same wp/site.geojson; a leftover would let a later one pass without
      // writing.
      fs::remove(tc.written);
    }
  }
  // A tilde in the input paths.
  fs::create_directories(root / "home");
  fs::copy_file(site.map_yaml, root / "home" / "corridor.yaml");
  // The map YAML names its image without a folder, so the image has to be copied beside it.
  fs::copy_file(root / "corridor.pgm", root / "home" / "corridor.pgm");
  fs::copy_file(site.waypoints, root / "home" / "corridor.points.yaml");
  const Result home = run_tool({"--map-yaml", "~/corridor.yaml", "--waypoints",
      "~/corridor.points.yaml"});
  EXPECT_EQ(home.status, 0) << home.err;
  EXPECT_TRUE(fs::is_regular_file(root / "home" / "corridor.geojson"));

  fs::current_path(previous);
  if (old_home) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST(SkeletonRouteBuilder, SampleSiteGraphIsSound)
{
  TempFolder folder;
  const std::string site = KORVANE_SAMPLE_SITE_DIR;
  const std::string output = folder / "site.geojson";
  // Runs with the default spacing and clearance; the 0.4 and 0.15 further down repeat those
  // defaults and must change with them.
  const Result result = run_tool({"--map-yaml", site + "/sample_site.yaml", "--waypoints",
      site + "/sample_site.points.yaml", "--output", output});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;

  // The stages' own view of the map, to check the file against.
  std::ostringstream ignored;
  const auto description = kr::load_map_yaml(site + "/sample_site.yaml", ignored);
  ASSERT_TRUE(description);
  const auto occupancy = kr::read_occupancy_grid(description->image_path, ignored);
  ASSERT_TRUE(occupancy);
  const kr::Grid<float> inflated =
    kr::inflate(occupancy->cells, description->resolution, 0.15).inflated;
  const kr::MapOrigin origin = kr::map_origin(description->origin);
  const double resolution = description->resolution;

  const Value doc = korvane_common::parse_json(read_text(output));
  // Filled in file order and later indexed with startid and endid, so the Point features must be
  // stored with ids counting up from 0.
  std::vector<kr::MapPoint> points;
  std::vector<bool> waypoint;
  std::set<std::pair<long, long>> edges;
  for (const Value & feature : doc["features"]) {
    const Value & geometry = feature["geometry"];
    if (geometry["type"] == "Point") {
      points.push_back({geometry["coordinates"][0].get<double>(),
          geometry["coordinates"][1].get<double>()});
      waypoint.push_back(feature["properties"]["is_waypoint"].get<bool>());
    } else {
      edges.emplace(feature["properties"]["startid"].get<long>(),
        feature["properties"]["endid"].get<long>());
    }
  }
  ASSERT_FALSE(edges.empty());
  // Every waypoint is joined to every other (the bridges join what the short edges leave
  // apart), and every edge, bridges included, stays clear.
  EXPECT_EQ(route_builders_test::cut_off_waypoints(doc), std::vector<std::string>{});
  // Each link must exist in both directions, and the straight line between its end points, taken
  // from the written coordinates, must pass the check against the inflated map.
  for (const auto & [a, b] : edges) {
    EXPECT_TRUE(edges.count({b, a})) << a << " -> " << b;
    EXPECT_TRUE(kr::LineCheck(inflated, resolution, origin, ksk::kCoordinatePrecision)(
      points[a], points[b])) << a << " -> " << b;
  }
  // Grid nodes keep the spacing, measured between their pixels.
  const std::int64_t spacing = ksk::min_spacing_px(0.4, resolution);
  std::vector<kr::PixelPoint> pixels;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Inverts the node mapping: column = (x - origin.x) / resolution, and row = height - 1 - (y -
    // origin.y) / resolution because y grows upwards. Waypoints are left out, as the spacing holds
    // between grid nodes.
    if (!waypoint[i]) {
      // Rounded: the file holds the exact map position of each node's pixel.
      pixels.push_back(kr::PixelPoint{
          static_cast<int>(std::lround((points[i].x - origin.x) / resolution)),
          static_cast<int>(std::lround(occupancy->height - 1 - (points[i].y - origin.y) / resolution))});
    }
  }
  // Leaves enough nodes for the pair test to mean something, and a first element for the endpoint
  // check at the end.
  ASSERT_GT(pixels.size(), 10u);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    for (std::size_t j = i + 1; j < pixels.size(); ++j) {
      const std::int64_t dr = pixels[i].row - pixels[j].row;
      const std::int64_t dc = pixels[i].col - pixels[j].col;
      EXPECT_GE(dr * dr + dc * dc, spacing * spacing) << i << ", " << j;
    }
  }
  // Endpoints come first: the skeleton has some, and the first grid node is one of them.
  kr::Grid<std::uint8_t> free(inflated.rows(), inflated.cols(), 0);
  for (std::size_t i = 0; i < inflated.size(); ++i) {
    free.data()[i] = inflated.data()[i] < 0.5f;
  }
  const kr::Grid<std::uint8_t> skeleton = kr::zhang_suen_thin(free).trace;
  EXPECT_TRUE(skeleton(pixels[0].row, pixels[0].col));
  // A single skeleton neighbour marks an endpoint. The pixel list keeps the file's order, so entry
  // 0 is the first grid node.
  EXPECT_EQ(kr::neighbour_count8(skeleton)(pixels[0].row, pixels[0].col), 1);
}

// Starts the built program to see that the status reaches the shell, which the in-process tests
// can't show.
TEST(SkeletonRouteBuilder, TheProgramExitsWithTheStatus)
{
  CorridorSite site;
  const std::string tool = KORVANE_SKELETON_TOOL;
  // std::system returns a wait status, not the exit code, so the macros have to unpack it. A run
  // ended by a signal gives -1, which no expectation below accepts. The program's own text is
  // thrown away.
  auto status_of = [](const std::string & command) {
      const int raw = std::system((command + " > /dev/null 2>&1").c_str());
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
  EXPECT_EQ(status_of("'" + tool + "' --help"), 0);
  EXPECT_EQ(status_of("'" + tool + "' --map-yaml x"), 2);
  // Both options are there, so parsing succeeds, and the missing map file x gives 1; the call
  // above fails for want of --waypoints and gives 2.
  EXPECT_EQ(status_of("'" + tool + "' --map-yaml x --waypoints y"), 1);
  EXPECT_EQ(status_of("'" + tool + "' --map-yaml '" + site.map_yaml + "' --waypoints '" +
    site.waypoints + "'"), 0);
  EXPECT_TRUE(fs::is_regular_file(site.folder / "corridor.geojson"));
}

/*
 * Runs the whole command line tool, from a map image and a waypoint file to a GeoJSON route graph,
 * and checks its exit status, both output streams and the files it writes. Most checks call the
 * entry function in this process with string streams; the last test starts the real program
 * through a shell. A temporary site supplies the small map and waypoints, and a guard switches the
 * working folder where relative paths matter. Status 0 means success, 1 a refused value or a
 * failed run, and 2 a usage error.
 */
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

// What one run leaves behind: the exit status and the full text of its two streams.
struct Result
{
  int status;
  std::string out;
  std::string err;
};

// Gives each run its own streams, so text from an earlier run cannot satisfy a later check.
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
  // The " = " belongs to the key and the match must start the line, so asking for `waypoints` does
  // not pick up `waypoints_loaded`. Tests read an empty result as "this line was not printed".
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
  // The old folder is stored before the switch. The working folder belongs to the whole process,
  // so an object of this class must be destroyed before an outer one. Declared after a Site, it
  // goes first and the process has left the folder by the time the Site is destroyed.
  explicit WorkingFolder(const fs::path & folder)
  : previous_(fs::current_path())
  {
    fs::current_path(folder);
  }
  ~WorkingFolder() {fs::current_path(previous_);}

private:
  fs::path previous_;
};

// One-pixel corridors at 0.05 m: a horizontal one on row 2 from column 1 to 19 through a
// 3 x 3 px room around (2, 10), and one down from the room along column 10 to row 10.
// Waypoints on the west end's node, below the south end and on the east arm between two of
// its pixels (beside it there is only wall, which no link may cross). Nodes stand on their
// pixels' lower-left corners, which the file's millimetres can move a hair into the wall
// beside a one-pixel corridor: at the site's origin (-0.5, 0) the corridors' nodes are
// written inside their own cells (at y 1.0, the arms' nodes would be written a hair into the
// wall row below, and no edge could run along them).
std::vector<std::string> tee_rows()
{
  // The corridors and the room overlap: 19 cells across, 9 more down column 10 and 4 more in the
  // room's corners make 32 free cells, leaving 220 of 252 blocked. The whole-run test expects
  // exactly these counts.
  std::vector<std::string> rows(12, std::string(21, '#'));
  for (int c = 1; c < 20; ++c) {
    rows[2][c] = '.';
  }
  for (int r = 1; r < 11; ++r) {
    rows[r][10] = '.';
  }
  for (int r = 1; r < 4; ++r) {
    // Overwrites columns 9 to 11 in rows 1 to 3, which widens the crossing into the room.
    rows[r].replace(9, 3, "...");
  }
  return rows;
}

// Coordinates are columns and rows of the image, not metres: the map is only 1.05 m wide. The east
// waypoint's 15.4 falls between columns 15 and 16.
const char * const kTeeWaypoints =
  "waypoints:\n  - {name: west, x: 2, y: 2}\n  - {name: south, x: 10, y: 9}\n"
  "  - {name: east, x: 15.4, y: 2}\n";

// A map and its waypoints in a temporary folder of their own. `folder` must be declared first,
// because the two paths below are initialised from it.
struct Site
{
  TempFolder folder;
  std::string map_yaml = folder / "tee.yaml";
  std::string waypoints = folder / "tee.points.yaml";

  explicit Site(const std::vector<std::string> & rows = tee_rows(),
    const std::string & waypoint_text = kTeeWaypoints)
  {
    write_pgm(folder / "tee.pgm", rows);
    // The image is named relative to this description, so the run finds it whatever the working
    // folder is.
    write_text(map_yaml, "image: tee.pgm\nresolution: 0.05\norigin: [-0.5, 0.0, 0.0]\n");
    write_text(waypoints, waypoint_text);
  }

  // Clearance 0 keeps the one-pixel corridors open: the free cell count stays at 32 through
  // inflation. Both input paths start at the site's folder, while a relative path in `more` is
  // taken from the working folder.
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
  // Each search starts where the previous option was found, which is what checks the order. A
  // missing option leaves the position alone, so the ones after it are still looked for from the
  // last hit.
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

// Refused arguments must end the run with nothing on standard output and no graph file. The value
// checks run in a fixed order of their own, then the map description is looked for, then the
// waypoint file.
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
  // Appends to a copy of the valid file arguments, so the added option is the only thing wrong in
  // the case.
  auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> all = files;
      all.insert(all.end(), more.begin(), more.end());
      return all;
    };
  // Status 1 goes with one exact ERROR line, status 2 with the usage text. Clearance is checked
  // before source changes although it comes second on the command line. `--waypoint-connect`
  // begins both `--waypoint-connect-range` and `--waypoint-connections`, so it cannot be resolved.
  // A folder given as the map description counts as not found.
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
    // The wording after the usage line is left open; only the start of the text is fixed.
    if (c.err.empty()) {
      EXPECT_EQ(result.err.rfind("usage: region_route_builder ", 0), 0u) << c.what;
    } else {
      EXPECT_EQ(result.err, c.err) << c.what;
    }
  }
  // This is where the default output path for tee.points.yaml points, so a run that went too far
  // would show here.
  EXPECT_FALSE(fs::exists(site.folder / "tee.geojson"));
}

// The whole run on the tee, every line of both streams and the bytes of both files: the west
// waypoint on its node (two zero-length entries), the south one snapped to the lower end,
// the east one on a projection node splitting the east arm.
TEST(RegionRun, WholeRunLineByLine)
{
  Site site;
  // Relative paths are used from inside the folder, so the printed file names are the same in
  // every run, whatever the temporary folder is called.
  WorkingFolder cwd(site.folder.path());
  const std::vector<std::string> base = {"--map-yaml", "tee.yaml", "--waypoints",
    "tee.points.yaml", "--robot-clearance", "0", "--debug-raw-voronoi-pgm", "ridges.pgm",
    "--output", "tee.geojson"};
  // The skeleton gives 4 nodes and 3 corridors, stored in both directions as 6 edges. Three
  // waypoints and one projection node bring the nodes to 8. Splitting the east arm turns 6 edges
  // into 8, and three waypoint links add 6 more, which makes 14. Features are nodes plus edges: 8
  // + 14 = 22.
  const std::string expected_out =
    "map_width_px = 21\n"
    "map_height_px = 12\n"
    "map_resolution_m_per_px = 0.05\n"
    "map_origin_x_m = -0.5\n"
    "map_origin_y_m = 0\n"
    "map_size_x_m = 1.05\n"
    "map_size_y_m = 0.6\n"
    "debug_raw_voronoi_pgm_written = ridges.pgm\n"
    "skeleton_low_degree_node_stride = 10000\n"
    "skeleton_pixels_total = 24\n"
    "skeleton_node_regions = 4\n"
    "skeleton_corridor_edges = 6\n"
    "voronoi_graph_nodes = 4\n"
    "voronoi_graph_edges = 6\n"
    "waypoints_loaded = 3\n"
    "waypoint_eligible_component_nodes = 4\n"
    "nodes_after_waypoint_prune = 8\n"
    "edges_after_waypoint_prune = 14\n"
    "output_written = 1\n"
    "output_feature_count = 22\n"
    "waypoints = 3\n"
    "total_nodes = 8\n"
    "total_edges = 14\n"
    "robot_clearance_m = 0\n"
    "waypoint_connect_range_m = 1\n"
    "low_degree_node_stride = 10000\n"
    "Generated Voronoi route graph: tee.geojson\n";
  // The greatest clearance belongs to the centre of the room, two pixels of 0.05 m from the
  // nearest wall. Thinning takes the 26 ridge cells to 24, and cleanup removes none because they
  // form one component.
  const std::string expected_err =
    "image_pixel_min = 0\n"
    "image_pixel_max = 0.996078\n"
    "free_cells = 32\n"
    "occupied_cells = 220\n"
    "unknown_cells = 0\n"
    "occupied_cells_before_inflation = 220\n"
    "unknown_cells_before_inflation = 0\n"
    "free_cells_before_inflation = 32\n"
    "free_cells_after_inflation = 32\n"
    "voronoi_free_cells = 32\n"
    "voronoi_local_peak_cells = 29\n"
    "voronoi_ridge_cells_raw = 26\n"
    "voronoi_max_clearance_m = 0.1\n"
    "thinning_iterations = 2\n"
    "voronoi_skeleton_cells = 24\n"
    "voronoi_components_before_cleanup = 1\n"
    "voronoi_components_kept = 1\n"
    "voronoi_skeleton_cells_cleaned = 24\n";
  // Holds the reference files that the written graph and ridge image must equal byte for byte. A
  // wanted change in output format has to be made there as well.
  const std::string expected_dir = KORVANE_EXPECTED_DIR;
  struct Case
  {
    const char * what;
    std::vector<std::string> extra;
    std::string connect_range_line;
  };
  // The connect range limits nothing and the connection count is read by nobody.
  const std::vector<Case> cases = {
    {"defaults", {}, "waypoint_connect_range_m = 1\n"},
    {"--waypoint-connections 7", {"--waypoint-connections", "7"},
      "waypoint_connect_range_m = 1\n"},
    {"another connect range", {"--max-edge-length", "0.01"},
      "waypoint_connect_range_m = 0.01\n"},
  };
  for (const Case & c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result result = run_tool(args);
    EXPECT_EQ(result.status, 0) << c.what;
    std::string out = expected_out;
    // 29 is the length of the replaced line with its newline. Every other line has to stay the
    // same in all three cases.
    out.replace(out.find("waypoint_connect_range_m = 1\n"), 29, c.connect_range_line);
    EXPECT_EQ(result.out, out) << c.what;
    EXPECT_EQ(result.err, expected_err) << c.what;
    EXPECT_EQ(read_text("tee.geojson"), read_text(expected_dir + "/tee.geojson")) << c.what;
    EXPECT_EQ(read_text("ridges.pgm"), read_text(expected_dir + "/tee_ridges.pgm")) << c.what;
    // Removed so that the next case has to write its own files and cannot pass on these.
    fs::remove("tee.geojson");
    fs::remove("ridges.pgm");
  }
}

// Maps whose skeleton is empty: the run goes on, every waypoint stays unconnected.
TEST(RegionRun, EmptySkeletonStillWritesTheWaypoints)
{
  // Three ways to an empty skeleton: nothing free, nothing blocked, and a demand for source
  // changes that no cell of the tee meets.
  struct Case
  {
    const char * what;
    std::vector<std::string> rows;
    std::vector<std::string> extra;
    // The first two maps end before the ridge extraction prints anything. The third one gets that
    // far and prints its free cell count, but none of the three reaches thinning or cleanup.
    bool ridge_lines;  // whether the ridge extraction reports
  };
  const std::vector<Case> cases = {
    {"no free cell", std::vector<std::string>(12, std::string(21, '#')), {}, false},
    {"no blocked cell", std::vector<std::string>(12, std::string(21, '.')), {}, false},
    {"nine source changes", tee_rows(), {"--min-source-changes", "9"}, true},
  };
  for (const Case & c : cases) {
    Site site(c.rows);
    const Result result = run_tool(site.args(c.extra));
    ASSERT_EQ(result.status, 0) << c.what << "\n" << result.err;
    for (const char * zero : {"skeleton_pixels_total", "skeleton_node_regions",
        "skeleton_corridor_edges", "voronoi_graph_nodes", "voronoi_graph_edges",
        "total_edges"})
    {
      EXPECT_EQ(metric(result.out, zero), "0") << c.what << " " << zero;
    }
    // The three waypoints are the only nodes left.
    EXPECT_EQ(metric(result.out, "total_nodes"), "3") << c.what;
    EXPECT_EQ(metric(result.out, "waypoint_eligible_component_nodes"), "") << c.what;
    EXPECT_EQ(metric(result.err, "voronoi_free_cells").empty(), !c.ridge_lines) << c.what;
    EXPECT_EQ(metric(result.err, "thinning_iterations"), "") << c.what;
    EXPECT_EQ(metric(result.err, "voronoi_components_before_cleanup"), "") << c.what;
    // Takes everything from the first warning to the end of the stream, so no further line may
    // follow. Each unconnected waypoint is a graph part of its own, hence 3 parts.
    const std::string warnings = result.err.substr(result.err.find("WARNING: "));
    EXPECT_EQ(warnings,
      "WARNING: waypoint 'west' could not connect because the route graph has no edges\n"
      "WARNING: waypoint 'south' could not connect because the route graph has no edges\n"
      "WARNING: waypoint 'east' could not connect because the route graph has no edges\n"
      "WARNING: 3 of 3 waypoints have no edge or no route from 'west': 'west' (no edge), "
      "'south' (no edge), 'east' (no edge)\nroute_graph_parts = 3\n")
      << c.what;
    const auto document = korvane_common::parse_json(read_text(site.folder / "tee.geojson"));
    // Three node features and no edge feature; the last one is `east`, so the waypoints keep the
    // order of their file.
    ASSERT_EQ(document["features"].size(), 3u) << c.what;
    EXPECT_EQ(document["features"][2]["properties"]["name"], "east") << c.what;
  }
}

TEST(RegionRun, PruneLeavesLastSwitchWins)
{
  // Without the south waypoint the lower arm is a dead end, and so is the east arm beyond the
  // east waypoint's projection node: trimming takes both end nodes.
  Site site(tee_rows(),
    "waypoints:\n  - {name: west, x: 2, y: 2}\n  - {name: east, x: 15.4, y: 2}\n");
  struct Case
  {
    std::vector<std::string> switches;
    std::string total_nodes;
  };
  // Four skeleton nodes, two waypoints and one projection node make 7, and trimming takes 2 of
  // them. With no switch nothing is trimmed. `--prune` is accepted as a short form because just
  // one option starts that way; `--no-prune-leaves` begins differently.
  const std::vector<Case> cases = {
    {{}, "7"},
    {{"--prune-leaves"}, "5"},
    {{"--prune-leaves", "--no-prune-leaves"}, "7"},
    {{"--no-prune-leaves", "--prune-leaves"}, "5"},
    {{"--prune"}, "5"},
  };
  for (const Case & c : cases) {
    const Result result = run_tool(site.args(c.switches));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(metric(result.out, "total_nodes"), c.total_nodes)
      << ::testing::PrintToString(c.switches);
  }
}

// Each failing run must end with status 1 and a single ERROR line as the last line of standard
// error. No graph file may appear in its default place.
TEST(RegionRun, FailuresEndWithStatusOne)
{
  struct Case
  {
    const char * what;
    // An empty text keeps the file the site wrote. That is why the blank waypoint file in the
    // table is a lone newline and the truly empty one is tested after the loop.
    std::string map_yaml;       // replaces the description when not empty
    std::string waypoint_text;  // replaces the waypoint file when not empty
    std::vector<std::string> extra;
    std::string last_line;      // the start of standard error's last line
    // The waypoints are read after the graph lines are printed, so a bad waypoint file fails late.
    // The map, its image and the ridge image come before them.
    bool graph_built;           // whether the run got as far as the graph
  };
  // tee.pgm is a plain file, so no folder can be made under that name; "." is the working folder
  // and cannot be written as a file.
  const std::vector<Case> cases = {
    {"description lacks fields", "image: tee.pgm\n", "", {},
      "ERROR: map yaml missing required fields (resolution, origin, image)", false},
    {"image missing", "image: none.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n", "", {},
      "ERROR: map image not found: ", false},
    {"description unreadable", "image: [\n", "", {}, "ERROR: failed to read map yaml ", false},
    {"origin without two numbers", "image: tee.pgm\nresolution: 0.05\norigin: 5\n", "", {},
      "ERROR: ", false},
    {"empty waypoint file", "", "\n", {}, "ERROR: failed to load waypoints ", true},
    {"waypoint file holds a list", "", "- {x: 1, y: 2}\n", {},
      "ERROR: failed to load waypoints ", true},
    {"waypoints not a list", "", "waypoints: here\n", {}, "ERROR: failed to load waypoints ",
      true},
    {"output is a folder", "", "", {"--output", "."}, "ERROR: failed to write/validate GeoJSON: ",
      true},
    {"output folder cannot be made", "", "", {"--output", "tee.pgm/graph.geojson"}, "ERROR: ",
      true},
    {"ridge image folder cannot be made", "", "",
      {"--debug-raw-voronoi-pgm", "tee.pgm/ridges.pgm"}, "ERROR: ", false},
  };
  for (const Case & c : cases) {
    // Each case changes its files, so each one needs a new site.
    Site site;
    WorkingFolder cwd(site.folder.path());
    if (!c.map_yaml.empty()) {
      write_text(site.map_yaml, c.map_yaml);
    }
    if (!c.waypoint_text.empty()) {
      write_text(site.waypoints, c.waypoint_text);
    }
    const Result result = run_tool(site.args(c.extra));
    EXPECT_EQ(result.status, 1) << c.what;
    ASSERT_FALSE(result.err.empty()) << c.what;
    EXPECT_EQ(result.err.back(), '\n') << c.what;
    // The text ends in a newline, so the search starts one character before it and finds the break
    // ahead of the last line. With no such break the only line starts at 0.
    const std::size_t last = result.err.rfind('\n', result.err.size() - 2);
    const std::string last_line = result.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(last_line.rfind(c.last_line, 0), 0u) << c.what << "\n" << result.err;
    // First and last match agree only if the word occurs once, so a failure is not reported twice.
    EXPECT_EQ(result.err.find("ERROR: "), result.err.rfind("ERROR: ")) << c.what;
    // The node count line tells how far the run came before it failed.
    EXPECT_EQ(metric(result.out, "voronoi_graph_nodes").empty(), !c.graph_built) << c.what;
    EXPECT_EQ(metric(result.out, "output_written"), "") << c.what;
    EXPECT_FALSE(fs::exists(site.folder / "tee.geojson")) << c.what;
  }
  // The reason of a waypoint file that holds no mapping names the file.
  Site site;
  write_text(site.waypoints, "");
  EXPECT_NE(run_tool(site.args()).err.find(
      "ERROR: failed to load waypoints " + site.waypoints + ": "), std::string::npos);
  // An undecodable image.
  write_text(site.folder / "tee.pgm", "P5\n21 12\n255\nshort");
  // The waypoint file is still empty here, yet the image is the one reported, because it is read
  // first. The error opens the stream, so no progress line came before it.
  const Result undecodable = run_tool(site.args());
  EXPECT_EQ(undecodable.status, 1);
  EXPECT_EQ(undecodable.err.rfind("ERROR: failed to load map image ", 0), 0u) << undecodable.err;
  EXPECT_EQ(undecodable.out, "");
}

// The default output goes beside the waypoint file, not into the working folder; a relative
// --output is taken from the working folder. Keeping the two folders apart makes a mix-up visible.
TEST(RegionOutputPath, WhereTheFileIsWritten)
{
  Site site;
  const fs::path root = site.folder.path();
  fs::create_directories(root / "work");
  fs::create_directories(root / "wp");
  // Both copies share the stem `site`, with and without the `.points` part, and must lead to the
  // same output name.
  fs::copy_file(site.waypoints, root / "wp" / "site.points.yaml");
  fs::copy_file(site.waypoints, root / "wp" / "site.yaml");
  WorkingFolder cwd(root / "work");
  struct Case
  {
    const char * what;
    std::vector<std::string> extra;
    std::string waypoints;
    fs::path written;
    std::string printed;  // after "Generated Voronoi route graph: "
    std::string graph_name;
  };
  // The graph's name comes from the waypoint file even when --output names the file differently.
  // The default path is printed as an absolute one, a given path just as it was typed, and missing
  // folders on the way are created.
  const std::vector<Case> cases = {
    {"no --output: absolute, beside the waypoint file", {}, "../wp/site.points.yaml",
      root / "wp" / "site.geojson", (root / "wp" / "site.geojson").string(),
      "site_voronoi_route_graph"},
    {"empty --output: the default", {"--output", ""}, "../wp/site.points.yaml",
      root / "wp" / "site.geojson", (root / "wp" / "site.geojson").string(),
      "site_voronoi_route_graph"},
    {"a waypoint file without the points suffix", {}, "../wp/site.yaml",
      root / "wp" / "site.geojson", (root / "wp" / "site.geojson").string(),
      "site_voronoi_route_graph"},
    {"relative --output in a missing folder", {"--output", "new/deep/graph.geojson"},
      "../wp/site.points.yaml", root / "work" / "new" / "deep" / "graph.geojson",
      "new/deep/graph.geojson", "site_voronoi_route_graph"},
  };
  for (const Case & c : cases) {
    std::vector<std::string> args = {"--map-yaml", site.map_yaml, "--waypoints", c.waypoints};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result result = run_tool(args);
    ASSERT_EQ(result.status, 0) << c.what << "\n" << result.err;
    // Reads from the last "Generated" to the end, so this must be the final line of the output.
    EXPECT_EQ(result.out.substr(result.out.rfind("Generated")),
      "Generated Voronoi route graph: " + c.printed + "\n") << c.what;
    ASSERT_TRUE(fs::is_regular_file(c.written)) << c.what;
    const auto document = korvane_common::parse_json(read_text(c.written.string()));
    EXPECT_EQ(document["name"], c.graph_name) << c.what;
    // The reported feature count must match what is really in the file.
    EXPECT_EQ(document["features"].size(), std::stoul(metric(result.out, "output_feature_count")))
      << c.what;
    // The first three cases write the same path; a file left behind would hide a run that wrote
    // nothing.
    fs::remove(c.written);
  }
}

// Covers what the calls in this process cannot: that the program passes the function's status on
// as its exit code, 0, 1 or 2.
TEST(RegionCommandLine, TheProgramItselfExitsWithTheStatus)
{
  Site site;
  const std::string tool = KORVANE_REGION_TOOL;
  const std::string files = " --map-yaml " + site.map_yaml + " --waypoints " + site.waypoints;
  struct Case
  {
    std::string args;
    int status;
  };
  // The successful run comes last and uses the default output path, so the file checked after the
  // loop is its work.
  const std::vector<Case> cases = {
    {"--help", 0},
    {"--waypoints " + site.waypoints, 2},
    {files + " --min-source-changes 0", 1},
    {files + " --robot-clearance 0", 0},
  };
  const std::string log = site.folder / "log";
  for (const Case & c : cases) {
    // Both streams go to the log, which is shown if the status is wrong. The returned value is a
    // wait status, so the exit code can be taken out only after checking that the shell ended
    // normally.
    const int raw = std::system((tool + " " + c.args + " >" + log + " 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << c.args;
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.args << "\n" << read_text(log);
  }
  EXPECT_TRUE(fs::exists(site.folder / "tee.geojson"));
}

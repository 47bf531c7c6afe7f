/*
 * Checks the scatter route builder from its command line to the GeoJSON it writes. Most cases call
 * the builder in-process through run_tool, which captures both text streams and the status; two
 * tests start a real program to cover exit codes and an empty environment. Inputs are small maps
 * and waypoint files written into a temporary folder, mostly the shared RoomSite. Small helpers
 * turn the captured text into ordered name and value pairs, so that tests can compare order,
 * values and the written file with each other. Expected outputs are exact where sampling cannot
 * vary them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "scatter_fixtures.hpp"

namespace ks = korvane_scatter;
namespace fs = std::filesystem;
using scatter_test::read_text;
using scatter_test::TempFolder;
using scatter_test::write_pgm;
using scatter_test::write_text;

namespace
{

// What one run leaves behind: the exit status and everything written to the two streams, kept
// apart because the tests check which stream a line goes to.
struct Result
{
  int status;
  std::string out;
  std::string err;
};

// Each call makes a new engine from the seed, so a run never depends on the runs before it. With
// the same arguments and seed the builder starts from the same random state; a test passes its own
// seed only if it wants another one.
Result run_tool(const std::vector<std::string> & args, unsigned seed = 1)
{
  ks::RandomEngine engine(seed);
  std::ostringstream out;
  std::ostringstream err;
  const int status = ks::run_scatter_route_builder(args, out, err, engine);
  return Result{status, out.str(), err.str()};
}

// The names of the "name = value" lines of a stream, in order, and their values.
std::vector<std::pair<std::string, std::string>> metric_lines(const std::string & text)
{
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    // The line splits at its first " = ", so "map_width_px = 40" gives the name "map_width_px" and
    // the value "40". Lines without that separator are skipped, and WARNING lines are dropped even
    // when their text contains it.
    const auto eq = line.find(" = ");
    if (eq != std::string::npos && line.rfind("WARNING: ", 0) != 0) {
      lines.emplace_back(line.substr(0, eq), line.substr(eq + 3));
    }
  }
  return lines;
}

// Keeps order and duplicates, since the tests compare the whole sequence of names.
std::vector<std::string> names_of(const std::vector<std::pair<std::string, std::string>> & lines)
{
  std::vector<std::string> names;
  for (const auto & line : lines) {
    names.push_back(line.first);
  }
  return names;
}

// Searched for in the help text after single_spaced has joined it, so each entry must itself use
// single spaces only, or it could never match.
const char * const kHelpTexts[] = {
  "--map-yaml PATH Path to map YAML file",
  "--waypoints PATH Path to .points.yaml file with waypoints",
  "--output PATH Output GeoJSON path (default: <mapdir>/<mapname>.geojson)",
  "--min-node-distance M Minimum distance between nodes in meters (default: 0.2m)",
  "--robot-clearance M Robot safety clearance in meters (default: 0.26m)",
  "--max-edge-length M Max distance to connect waypoints to graph nodes (default: 1.0m)",
};

// Every run of blanks and line breaks as one space.
std::string single_spaced(const std::string & text)
{
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    // Leading blanks vanish because nothing has been put out yet, and a run inside the text adds
    // one space only if the last character is not a space already. "a\n   b" becomes "a b"; blanks
    // at the end leave a single space.
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// Runs in a folder of its own, as the working folder, and puts the old one back.
class WorkingFolder
{
public:
  // The old folder is read in the initializer list, before the body changes it. The working folder
  // belongs to the whole process, so two of these must be nested, never interleaved.
  explicit WorkingFolder(const fs::path & folder)
  : previous_(fs::current_path())
  {
    fs::current_path(folder);
  }
  ~WorkingFolder() {fs::current_path(previous_);}

private:
  fs::path previous_;
};

// A 40 x 30 px room at 0.05 m with a wall stub, and two waypoints.
struct RoomSite
{
  // Must stay the first member: the two paths below are built from it by their initializers, which
  // run in order of declaration, before the constructor body writes the files.
  TempFolder folder;
  std::string map_yaml = folder / "room.yaml";
  std::string waypoints = folder / "room.points.yaml";

  RoomSite()
  {
    std::vector<std::string> rows(30, std::string(40, '.'));
    // Rows 0 and 29 and columns 0 and 39 are the outer walls. The stub fills column 20 from row 0
    // to row 17, so the two halves of the room are joined only through rows 18 to 28.
    for (int c = 0; c < 40; ++c) {
      rows[0][c] = rows[29][c] = '#';
    }
    for (int r = 0; r < 30; ++r) {
      rows[r][0] = rows[r][39] = '#';
      if (r < 18) {
        rows[r][20] = '#';
      }
    }
    rows[25][5] = '?';
    write_pgm(folder / "room.pgm", rows);
    write_text(map_yaml, "image: room.pgm\nresolution: 0.05\norigin: [-1.0, -0.75, 0.0]\n");
    // Waypoint coordinates are pixels, with y counted down from the top row. The door at row 24 is
    // 5 rows from the bottom wall at row 29, which is 0.25 m and just under the default clearance
    // of 0.26 m. The desk has 10 pixels, or 0.5 m, to the left wall, the top wall and the stub.
    write_text(
      waypoints,
      "waypoints:\n  - {name: door, x: 20, y: 24}\n  - {name: desk, x: 10, y: 10}\n");
  }

  // Puts extra options after the two required ones, so a case names only what it is about. The
  // site must still exist when the run starts, as the arguments are paths into its folder.
  std::vector<std::string> args(std::vector<std::string> more = {}) const
  {
    std::vector<std::string> all = {"--map-yaml", map_yaml, "--waypoints", waypoints};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

}  // namespace

// Status 2 goes with a command line that cannot be parsed and brings the usage text; status 1 goes
// with a command line that parses but holds a bad value or names a missing input, and brings one
// ERROR line. Help ends with 0 even when required options are absent.
TEST(ScatterCommandLine, ExitStatusBeforeAnyWork)
{
  RoomSite site;
  const std::string folder = site.folder.path().string();
  struct Case
  {
    const char * what;
    std::vector<std::string> args;
    int status;
    // Exactly this on the error stream, or, when it starts with "usage:", only its start.
    std::string err;
  };
  // The row with both inputs missing fixes the order of the checks: the map is looked for first,
  // and only its error appears. The row with a folder as the map shows that existing is not
  // enough, it has to be a file.
  const Case cases[] = {
    {"help", {"--help"}, 0, ""},
    {"help before missing required options", {"--output", "x", "-h"}, 0, ""},
    {"no --waypoints", {"--map-yaml", site.map_yaml}, 2, "usage:"},
    {"robot clearance not a number", site.args({"--robot-clearance", "abc"}), 2, "usage:"},
    {"option without its value", site.args({"--output"}), 2, "usage:"},
    {"positional argument", site.args({"extra"}), 2, "usage:"},
    {"unknown option", site.args({"--seed", "3"}), 2, "usage:"},
    {"node distance 0", site.args({"--min-node-distance", "0"}), 1,
      "ERROR: min-node-distance must be > 0\n"},
    {"node distance -1", site.args({"--min-node-distance", "-1"}), 1,
      "ERROR: min-node-distance must be > 0\n"},
    {"node distance joined by =", site.args({"--min-node-distance=-0.5"}), 1,
      "ERROR: min-node-distance must be > 0\n"},
    {"map YAML is a folder", {"--map-yaml", folder, "--waypoints", site.waypoints}, 1,
      "ERROR: map YAML not found: " + folder + "\n"},
    {"both inputs missing", {"--map-yaml", folder + "/no.yaml", "--waypoints", "no"}, 1,
      "ERROR: map YAML not found: " + folder + "/no.yaml\n"},
    {"waypoints missing", {"--map-yaml", site.map_yaml, "--waypoints", folder + "/no"}, 1,
      "ERROR: waypoints file not found: " + folder + "/no\n"},
  };
  for (const Case & tc : cases) {
    const Result result = run_tool(tc.args);
    EXPECT_EQ(result.status, tc.status) << tc.what;
    // The usage text may change its wording, so only its start and the presence of an "error: "
    // part are checked. The other rows compare the whole stream, which also proves that help
    // writes nothing there.
    if (tc.err.rfind("usage:", 0) == 0) {
      EXPECT_EQ(result.err.rfind("usage:", 0), 0u) << tc.what << ": " << result.err;
      EXPECT_NE(result.err.find("error: "), std::string::npos) << tc.what;
    } else {
      EXPECT_EQ(result.err, tc.err) << tc.what;
    }
    if (tc.status == 0) {
      // The help list may wrap a text over lines; its words stay as written.
      const std::string help = single_spaced(result.out);
      for (const char * text : kHelpTexts) {
        EXPECT_NE(help.find(text), std::string::npos) << text << " in\n" << result.out;
      }
    } else {
      // A refused run must leave standard output empty, so that a caller reading metrics from it
      // never sees half a set.
      EXPECT_EQ(result.out, "") << tc.what;
    }
  }
  // None of them wrote a route graph.
  EXPECT_FALSE(fs::exists(site.folder / "room.geojson"));
}

// The lower bound is the map's resolution, 0.05 m here; there is no upper bound. The large value
// guards the conversion from meters to pixels, where 1e308 / 0.05 overflows to infinity.
TEST(ScatterCommandLine, AnyNodeDistanceFromOnePixelUpIsAccepted)
{
  RoomSite site;
  // At one pixel every free pixel may become a node; far above the map's size (and beyond
  // what a double holds in pixels) only the first sample is placed.
  const std::pair<const char *, const char *> cases[] = {
    {"0.05", nullptr}, {"1e308", "grid_nodes_sampled = 1\n"}};
  for (const auto & [distance, line] : cases) {
    const Result result = run_tool(site.args({"--min-node-distance", distance}));
    EXPECT_EQ(result.status, 0) << distance << "\n" << result.err;
    // A null line means that only the status is checked, since the number of nodes at one pixel
    // spacing is not what this test is about.
    if (line) {
      EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
    }
  }
}

// The image and the waypoint file are good in every case, so the map YAML alone causes each
// failure. All of them must end with status 1, an empty standard output and no graph file.
TEST(ScatterCommandLine, LoaderAndOtherFailuresEndWithStatusOne)
{
  TempFolder folder;
  write_pgm(folder / "m.pgm", {"...", "..."});
  write_text(folder / "w.points.yaml", "waypoints: []\n");
  // With only_that_line set, err_start is the whole error stream. Otherwise the text comes from
  // elsewhere and only the ERROR prefix of the last line is checked.
  struct Case
  {
    const char * what;
    std::string yaml;
    std::string err_start;
    bool only_that_line;
  };
  const Case cases[] = {
    {"image missing", "image: gone.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n",
      "ERROR: map image not found: " + (folder / "gone.pgm") + "\n", true},
    {"no resolution", "image: m.pgm\norigin: [0, 0, 0]\n",
      "ERROR: map yaml missing required fields (resolution, origin, image)\n", true},
    // An origin without a y has no place in the map frame: not a success.
    {"origin with one entry", "image: m.pgm\nresolution: 0.05\norigin: [1.0]\n", "", false},
  };
  for (const Case & tc : cases) {
    write_text(folder / "m.yaml", tc.yaml);
    const Result result =
      run_tool({"--map-yaml", folder / "m.yaml", "--waypoints", folder / "w.points.yaml"});
    EXPECT_EQ(result.status, 1) << tc.what;
    EXPECT_EQ(result.out, "") << tc.what;
    if (tc.only_that_line) {
      EXPECT_EQ(result.err, tc.err_start) << tc.what;
    } else {
      // Searching from size - 2 steps over the final line break and finds the one before the last
      // line. In "a\nERROR: b\n" that is the break after "a", so last_line is "ERROR: b\n"; with a
      // single line nothing is found and the text is taken from 0.
      const auto last = result.err.rfind("\n", result.err.size() - 2);
      const std::string last_line = result.err.substr(last == std::string::npos ? 0 : last + 1);
      EXPECT_EQ(last_line.rfind("ERROR: ", 0), 0u) << tc.what << ": " << result.err;
    }
    EXPECT_FALSE(fs::exists(folder / "w.geojson")) << tc.what;
  }
}

// Runs the built program through a shell, to show that the status returned by the function becomes
// the exit code of the process and that the two streams are not mixed up on the way.
TEST(ScatterCommandLine, TheProgramItselfExitsWithTheStatus)
{
  RoomSite site;
  const std::string tool = KORVANE_SCATTER_TOOL;
  const std::string out = site.folder / "stdout";
  const std::string err = site.folder / "stderr";
  struct Case
  {
    std::string args;
    int status;
  };
  // One case for each exit status, and a successful run last, because the checks after the loop
  // read what that run left behind.
  const Case cases[] = {
    {"--help", 0},
    {"--map-yaml " + site.map_yaml, 2},
    {"--map-yaml " + site.map_yaml + " --waypoints " + site.waypoints +
      " --min-node-distance 0", 1},
    {"--map-yaml " + site.map_yaml + " --waypoints " + site.waypoints +
      " --min-node-distance 0.5", 0},
  };
  for (const Case & tc : cases) {
    // The shell truncates both files for each run, so they hold the output of the latest case
    // only. The return value is a wait status, not an exit code, and has to be unpacked with
    // WIFEXITED and WEXITSTATUS.
    const int raw = std::system((tool + " " + tc.args + " >" + out + " 2>" + err).c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << tc.args;
    EXPECT_EQ(WEXITSTATUS(raw), tc.status) << tc.args << "\n" << read_text(err);
  }
  // The last run: the tool's own metric lines on standard output, the stages' on error.
  EXPECT_EQ(read_text(out).rfind("map_width_px = 40\n", 0), 0u);
  // The error stream starts with the image statistics and not with map_width_px, so a line sent to
  // the wrong stream at the start would show here.
  EXPECT_EQ(read_text(err).rfind("image_pixel_min = 0\n", 0), 0u);
  EXPECT_TRUE(fs::exists(site.folder / "room.geojson"));
}

// The installed program finds its libraries from its own path: no sourced workspace, no
// environment at all.
TEST(ScatterCommandLine, InstalledProgramRunsWithAnEmptyEnvironment)
{
  const std::string tool = KORVANE_INSTALLED_SCATTER_TOOL;
  // Stops before the fork if the program is not there. Otherwise the failure would only show as
  // exit code 127 from the child.
  ASSERT_TRUE(fs::exists(tool)) << tool << " is not installed";
  RoomSite site;
  const std::string log = site.folder / "log";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both streams of the child go to one file, so that the parent can print what the program or
    // the dynamic loader said when the status is not 0.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    const std::vector<std::string> args = {
      tool, "--map-yaml", site.map_yaml, "--waypoints", site.waypoints,
      "--min-node-distance", "0.5"};
    // The pointers refer to the strings in args, which must stay alive and unchanged until execve.
    // The const_cast is needed because execve takes an array of char *, though it does not write
    // to the strings.
    std::vector<char *> argv;
    for (const std::string & arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    // execve finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    // A list with nothing but its terminator is an empty environment, so LD_LIBRARY_PATH, PATH and
    // HOME are all unset in the program. execve returns only on failure; _exit then ends the child
    // at once, without running destructors or exit handlers that belong to the parent's test.
    char * const no_environment[] = {nullptr};
    ::execve(tool.c_str(), argv.data(), no_environment);
    ::_exit(127);
  }
  int raw = 0;
  // Waits for this one child, which also reaps it. Only after that are the log and the route graph
  // complete enough to check.
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << read_text(log);
  EXPECT_TRUE(fs::exists(site.folder / "room.geojson"));
}

// Covers the default path, relative and bare --output paths, and two outputs that cannot be
// written. The default sits beside the waypoint file and takes its name without ".points.yaml";
// the map YAML lies in another folder here, so the two cannot be confused.
TEST(ScatterOutputPath, WhereTheFileIsWritten)
{
  RoomSite site;
  const fs::path root = site.folder.path();
  fs::create_directories(root / "work");
  fs::create_directories(root / "wp");
  fs::copy_file(site.waypoints, root / "wp" / "site.points.yaml");
  // With the suffix ".points.yaml" taken off, nothing is left of this file name. It gives the
  // empty map name, and with it ".geojson".
  fs::copy_file(site.waypoints, root / "wp" / ".points.yaml");
  write_text((root / "plain_file").string(), "x");
  // Declared after site and so destroyed before it: the process leaves the temporary folder before
  // the folder's owner goes away.
  WorkingFolder cwd(root / "work");

  struct Case
  {
    const char * what;
    std::vector<std::string> extra;
    std::string waypoints;
    fs::path written;
    std::string graph_name;
  };
  // The graph name follows the waypoint file in each row, even when --output gives the file
  // another name: graph.geojson still holds "site_collision_aware_graph".
  const Case cases[] = {
    {"no --output: next to the waypoint file", {}, "../wp/site.points.yaml",
      root / "wp" / "site.geojson", "site_collision_aware_graph"},
    {"empty --output: the default", {"--output", ""}, "../wp/site.points.yaml",
      root / "wp" / "site.geojson", "site_collision_aware_graph"},
    {"an empty map name", {}, "../wp/.points.yaml", root / "wp" / ".geojson",
      "_collision_aware_graph"},
    {"relative --output makes its folders", {"--output", "out/deep/graph.geojson"},
      "../wp/site.points.yaml", root / "work" / "out" / "deep" / "graph.geojson",
      "site_collision_aware_graph"},
    {"bare file name: the working folder", {"--output=graph.geojson"},
      "../wp/site.points.yaml", root / "work" / "graph.geojson", "site_collision_aware_graph"},
  };
  for (const Case & tc : cases) {
    std::vector<std::string> args = {"--map-yaml", site.map_yaml, "--waypoints", tc.waypoints,
      "--min-node-distance", "0.5"};
    args.insert(args.end(), tc.extra.begin(), tc.extra.end());
    const Result result = run_tool(args);
    ASSERT_EQ(result.status, 0) << tc.what << "\n" << result.err;
    ASSERT_TRUE(fs::is_regular_file(tc.written)) << tc.what;
    const auto document = korvane_common::parse_json(read_text(tc.written.string()));
    EXPECT_EQ(document["name"], tc.graph_name) << tc.what;
    // The first two cases write the same path. Without the removal, the second could pass on the
    // file left by the first.
    fs::remove(tc.written);
  }

  // An existing folder as the output: the write fails after the graph was built.
  fs::create_directories(root / "work" / "taken.geojson");
  Result result = run_tool(
    {"--map-yaml", site.map_yaml, "--waypoints", site.waypoints, "--output", "taken.geojson"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("ERROR: failed to write/validate GeoJSON: "), std::string::npos)
    << result.err;
  EXPECT_EQ(result.err.back(), '\n');
  // The metrics end at directed_edges, the last one before output_written. That shows that the
  // graph was finished and that no line claims a file was written.
  EXPECT_EQ(names_of(metric_lines(result.out)).back(), "directed_edges");

  // A folder that cannot be made (a file stands in its way).
  result = run_tool(
    {"--map-yaml", site.map_yaml, "--waypoints", site.waypoints, "--output",
      (root / "plain_file" / "graph.geojson").string()});
  EXPECT_EQ(result.status, 1);
  // Only the last line is looked at, since the lines of the stages come before it on the same
  // stream. The search from size - 2 skips the final line break.
  EXPECT_EQ(result.err.substr(result.err.rfind("\n", result.err.size() - 2) + 1).rfind("ERROR: ", 0), 0u);
}

// No shell is involved in run_tool, so the builder itself has to replace "~" with HOME, in both
// input paths and in the output path derived from them.
TEST(ScatterOutputPath, HomeFolderInTheInputPaths)
{
  RoomSite site;
  const char * old_home = std::getenv("HOME");
  // A copy, because setenv may invalidate the pointer that getenv returned. The pointer is used
  // later only to tell an unset HOME from an empty one.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", site.folder.path().c_str(), 1);
  const Result good = run_tool(
    {"--map-yaml", "~/room.yaml", "--waypoints", "~/room.points.yaml", "--min-node-distance",
      "0.5"});
  const Result missing = run_tool({"--map-yaml", "~/maps/site.yaml", "--waypoints", "x"});
  // HOME is put back before the checks, so later tests in this process see the old environment. An
  // unset variable is unset again and not left as an empty string.
  if (old_home) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(fs::exists(site.folder / "room.geojson"));
  // The message names the path after the replacement, so a user sees where the file was looked
  // for.
  EXPECT_EQ(missing.err, "ERROR: map YAML not found: " + (site.folder / "maps/site.yaml") + "\n");
}

// Fixes the order of the metric lines on both streams and checks that the numbers agree with each
// other and with the written file. Counts that depend on sampling are compared, not spelled out.
TEST(ScatterMetricLines, EachLineOnItsStreamInOrder)
{
  RoomSite site;
  const Result result = run_tool(site.args());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto out = metric_lines(result.out);
  const auto err = metric_lines(result.err);
  using Names = std::vector<std::string>;
  // Some names appear twice: once when their stage is done and again in the closing summary. The
  // list has to keep both places.
  EXPECT_EQ(
    names_of(out),
    (Names{"map_width_px", "map_height_px", "map_resolution_m_per_px", "map_origin_x_m",
      "map_origin_y_m", "map_size_x_m", "map_size_y_m", "grid_nodes_sampled",
      "waypoints_loaded", "total_nodes", "grid_nodes", "waypoint_nodes", "directed_edges",
      "output_written", "output_feature_count", "map_size_x_m", "map_size_y_m", "grid_nodes",
      "waypoints", "total_nodes", "total_edges", "min_node_distance_m", "robot_clearance_m"}));
  EXPECT_EQ(
    names_of(err),
    (Names{"image_pixel_min", "image_pixel_max", "free_cells", "occupied_cells",
      "unknown_cells", "occupied_cells_before_inflation", "unknown_cells_before_inflation",
      "free_cells_before_inflation", "free_cells_after_inflation", "poisson_seed_samples",
      "poisson_free_pixels", "poisson_min_spacing_px", "poisson_min_spacing_m",
      "poisson_accepted_samples", "route_graph_parts"}));
  // The door waypoint lies within the clearance of the wall's end and sees no node; the one
  // WARNING line after the file says so, counting from the desk, the first with an edge.
  const std::string cut_off =
    "WARNING: 1 of 2 waypoints have no edge or no route from 'desk': 'door' (no edge)\n";
  EXPECT_NE(result.err.find(cut_off), std::string::npos) << result.err;
  // First and last position are equal only if there is a single WARNING; the check above has
  // already ruled out that there is none.
  EXPECT_EQ(result.err.find("WARNING"), result.err.rfind("WARNING")) << result.err;

  std::map<std::string, std::string> first;
  for (const auto & [name, value] : out) {
    // emplace keeps the value that is already there, so a repeated name is compared with its first
    // value. Both mentions of total_nodes, for example, must agree.
    const auto [it, fresh] = first.emplace(name, value);
    EXPECT_EQ(it->second, value) << name << " written twice with different values";
  }
  EXPECT_EQ(first["map_width_px"], "40");
  EXPECT_EQ(first["map_height_px"], "30");
  EXPECT_EQ(first["map_resolution_m_per_px"], "0.05");
  EXPECT_EQ(first["map_origin_x_m"], "-1");
  EXPECT_EQ(first["map_origin_y_m"], "-0.75");
  // 40 pixels times 0.05 m is 2 m, and 30 pixels give 1.5 m. Whole numbers are written without a
  // decimal part.
  EXPECT_EQ(first["map_size_x_m"], "2");
  EXPECT_EQ(first["map_size_y_m"], "1.5");
  EXPECT_EQ(first["waypoints_loaded"], "2");
  EXPECT_EQ(first["directed_edges"], first["total_edges"]);
  EXPECT_EQ(first["min_node_distance_m"], "0.2");
  EXPECT_EQ(first["robot_clearance_m"], "0.26");
  EXPECT_EQ(first["grid_nodes"], first["grid_nodes_sampled"]);
  const auto document = korvane_common::parse_json(read_text(site.folder / "room.geojson"));
  const std::size_t nodes = std::stoul(first["total_nodes"]);
  const std::size_t edges = std::stoul(first["total_edges"]);
  // Each node and each directed edge is one feature, so the count in the metrics, the sum and the
  // file must all match.
  EXPECT_EQ(std::stoul(first["output_feature_count"]), nodes + edges);
  EXPECT_EQ(document["features"].size(), nodes + edges);
  // Without this, a run that linked nothing would satisfy the equalities above.
  EXPECT_GT(edges, 0u);
}

// 0.05 has no exact binary form, so 384 x 0.05 need not come out as exactly 19.2; the printed size
// must still be 19.2 without stray digits. The map is fully blocked, which fixes the sample count
// at 0, and a waypoint file without the waypoints key counts as having none.
TEST(ScatterMetricLines, MapSizesOf384PixelsAtFiveCentimetres)
{
  TempFolder folder;
  write_pgm(folder / "m.pgm", std::vector<std::string>(384, std::string(384, '#')));
  write_text(folder / "m.yaml", "image: m.pgm\nresolution: 0.05\norigin: [-10, -10, 0]\n");
  write_text(folder / "m.points.yaml", "name: no waypoints key\n");
  const Result result =
    run_tool({"--map-yaml", folder / "m.yaml", "--waypoints", folder / "m.points.yaml"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string expected_start =
    "map_width_px = 384\nmap_height_px = 384\nmap_resolution_m_per_px = 0.05\n"
    "map_origin_x_m = -10\nmap_origin_y_m = -10\nmap_size_x_m = 19.2\nmap_size_y_m = 19.2\n"
    "grid_nodes_sampled = 0\nwaypoints_loaded = 0\n";
  EXPECT_EQ(result.out.substr(0, expected_start.size()), expected_start);
}

// With no free pixel there are no grid nodes, so nothing depends on the random engine and both
// streams and the file can be compared exactly. The waypoints are still written, although they lie
// on blocked pixels.
TEST(ScatterRouteGraphFile, WaypointsOnAnAllBlockedMapByteForByte)
{
  TempFolder folder;
  write_pgm(folder / "m.pgm", {"####", "####", "####"});
  write_text(folder / "m.yaml", "image: m.pgm\nresolution: 0.5\norigin: [-2, -3, 0]\n");
  // The second waypoint lies beyond the image and goes to its top-right pixel; the third
  // does not convert.
  write_text(
    folder / "site.points.yaml",
    "waypoints:\n"
    "  - {name: A, x: 1, y: 1}\n"
    "  - {name: K\xc3\xbc" "che, x: 10, y: -3}\n"
    "  - {name: B, x: abc}\n");
  // A node distance of at least the map's 0.5 m per pixel.
  const Result result = run_tool({"--map-yaml", folder / "m.yaml", "--waypoints",
      folder / "site.points.yaml", "--min-node-distance", "0.5"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
    result.out,
    "map_width_px = 4\nmap_height_px = 3\nmap_resolution_m_per_px = 0.5\n"
    "map_origin_x_m = -2\nmap_origin_y_m = -3\nmap_size_x_m = 2\nmap_size_y_m = 1.5\n"
    "grid_nodes_sampled = 0\nwaypoints_loaded = 2\n"
    "total_nodes = 2\ngrid_nodes = 0\nwaypoint_nodes = 2\ndirected_edges = 0\n"
    "output_written = 1\noutput_feature_count = 2\nmap_size_x_m = 2\nmap_size_y_m = 1.5\n"
    "grid_nodes = 0\nwaypoints = 2\ntotal_nodes = 2\ntotal_edges = 0\n"
    "min_node_distance_m = 0.5\nrobot_clearance_m = 0.26\n");
  // The expected text stops after "'B': " because the reason that follows is not fixed here. No
  // poisson_ lines appear, as sampling ends with its warning.
  const std::string err_start =
    "image_pixel_min = 0\nimage_pixel_max = 0\nfree_cells = 0\noccupied_cells = 12\n"
    "unknown_cells = 0\noccupied_cells_before_inflation = 12\n"
    "unknown_cells_before_inflation = 0\nfree_cells_before_inflation = 0\n"
    "free_cells_after_inflation = 0\n"
    "WARNING: no free space available for Poisson sampling\n"
    "WARNING: could not convert waypoint 'B': ";
  EXPECT_EQ(result.err.substr(0, err_start.size()), err_start) << result.err;
  // Nine metric lines, two warnings before the file and the three lines after it make 14. The
  // count also proves that the reason given for 'B' stays on one line.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 14);
  // After the file, the waypoints that no route reaches.
  const std::string edgeless =
    "WARNING: route graph has no edges, no two of its 2 nodes see each other along a clear "
    "straight line within the edge length (5 m between grid nodes, --max-edge-length to a "
    "waypoint); a route server may refuse it as malformed\n"
    "WARNING: 2 of 2 waypoints have no edge or no route from 'A': 'A' (no edge), "
    "'K\xc3\xbc" "che' (no edge)\n"
    "route_graph_parts = 2\n";
  // Must be an ASSERT: with a shorter stream the subtraction below would wrap around and substr
  // would throw.
  ASSERT_GE(result.err.size(), edgeless.size());
  EXPECT_EQ(result.err.substr(result.err.size() - edgeless.size()), edgeless);

  // Pixel (1, 1) of 3 rows lies at -2 + 1 x 0.5 = -1.5 and -3 + (3 - 1 - 1) x 0.5 = -2.5. The
  // second waypoint is clamped to column 3 and row 0, which gives -0.5 and -2.0. Names are escaped
  // to ASCII in the file, while the warnings keep the UTF-8 bytes, and the file ends without a
  // line break.
  const std::string expected =
    "{\n"
    "  \"type\": \"FeatureCollection\",\n"
    "  \"name\": \"site_collision_aware_graph\",\n"
    "  \"crs\": {\n"
    "    \"type\": \"name\",\n"
    "    \"properties\": {\n"
    "      \"name\": \"urn:ogc:def:crs:EPSG::3857\"\n"
    "    }\n"
    "  },\n"
    "  \"features\": [\n"
    "    {\n"
    "      \"type\": \"Feature\",\n"
    "      \"properties\": {\n"
    "        \"id\": 0,\n"
    "        \"name\": \"A\",\n"
    "        \"is_waypoint\": true,\n"
    "        \"type\": \"waypoint\"\n"
    "      },\n"
    "      \"geometry\": {\n"
    "        \"type\": \"Point\",\n"
    "        \"coordinates\": [\n"
    "          -1.5,\n"
    "          -2.5\n"
    "        ]\n"
    "      }\n"
    "    },\n"
    "    {\n"
    "      \"type\": \"Feature\",\n"
    "      \"properties\": {\n"
    "        \"id\": 1,\n"
    "        \"name\": \"K\\u00fcche\",\n"
    "        \"is_waypoint\": true,\n"
    "        \"type\": \"waypoint\"\n"
    "      },\n"
    "      \"geometry\": {\n"
    "        \"type\": \"Point\",\n"
    "        \"coordinates\": [\n"
    "          -0.5,\n"
    "          -2.0\n"
    "        ]\n"
    "      }\n"
    "    }\n"
    "  ]\n"
    "}";
  EXPECT_EQ(read_text(folder / "site.geojson"), expected);
}

// A graph without edges is written as it is, with a warning that says why it has none.
TEST(ScatterRouteGraphFile, EdgelessGraphWarns)
{
  TempFolder folder;
  write_pgm(folder / "m.pgm", {"####", "####", "####"});
  write_text(folder / "m.yaml", "image: m.pgm\nresolution: 0.5\norigin: [0, 0, 0]\n");
  struct Case
  {
    const char * waypoints;
    const char * why;
  };
  // The map is fully blocked, so the waypoints are the only nodes: none in the first case, one in
  // the second. Each count has its own reason in the warning.
  const Case cases[] = {
    {"waypoints: []\n", "it has no nodes"},
    {"waypoints:\n  - {name: A, x: 1, y: 1}\n", "it has a single node"},
  };
  for (const Case & tc : cases) {
    write_text(folder / "site.points.yaml", tc.waypoints);
    const Result result = run_tool({"--map-yaml", folder / "m.yaml", "--waypoints",
        folder / "site.points.yaml", "--min-node-distance", "0.5"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(std::string("WARNING: route graph has no edges, ") + tc.why +
      "; a route server may refuse it as malformed\n"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(folder / "site.geojson"));
  }
  // A graph with edges gets no such line.
  RoomSite site;
  const Result linked = run_tool(site.args());
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err.find("no edges"), std::string::npos);
}

// One free pixel leaves sampling no choice, so the result is exact whatever the seed. It is the
// smallest graph with edges, and both its nodes share one place, so the edges have length 0.
TEST(ScatterRouteGraphFile, SingleFreePixelByteForByte)
{
  TempFolder folder;
  write_pgm(folder / "one.pgm", {"."});
  write_text(folder / "one.yaml", "image: one.pgm\nresolution: 0.05\norigin: [1.25, -0.5, 0]\n");
  // Beyond the image on both axes: the waypoint lands on the one pixel, on the grid node.
  write_text(folder / "one.points.yaml", "waypoints:\n  - {name: dock, x: 3, y: -2}\n");
  const Result result = run_tool(
    {"--waypoints", folder / "one.points.yaml", "--map-yaml", folder / "one.yaml"}, 42);
  ASSERT_EQ(result.status, 0) << result.err;
  // The spacing of 4 pixels is the default 0.2 m divided by 0.05 m per pixel. No WARNING may
  // appear, since the waypoint has an edge.
  EXPECT_EQ(
    result.err,
    "image_pixel_min = 0.996078\nimage_pixel_max = 0.996078\nfree_cells = 1\n"
    "occupied_cells = 0\nunknown_cells = 0\noccupied_cells_before_inflation = 0\n"
    "unknown_cells_before_inflation = 0\nfree_cells_before_inflation = 1\n"
    "free_cells_after_inflation = 1\npoisson_seed_samples = 1\npoisson_free_pixels = 1\n"
    "poisson_min_spacing_px = 4\npoisson_min_spacing_m = 0.2\npoisson_accepted_samples = 1\n");
  EXPECT_NE(result.out.find("directed_edges = 2\n"), std::string::npos);

  // Both nodes have the coordinates of the map origin: column 0 in the bottom row adds nothing to
  // 1.25 and -0.5.
  auto point = [](int id, const char * name, bool waypoint) {
      return std::string(
        "    {\n"
        "      \"type\": \"Feature\",\n"
        "      \"properties\": {\n"
        "        \"id\": ") + std::to_string(id) + ",\n"
             "        \"name\": \"" + name + "\",\n"
             "        \"is_waypoint\": " + (waypoint ? "true" : "false") + ",\n"
             "        \"type\": \"" + (waypoint ? "waypoint" : "grid") + "\"\n"
             "      },\n"
             "      \"geometry\": {\n"
             "        \"type\": \"Point\",\n"
             "        \"coordinates\": [\n"
             "          1.25,\n"
             "          -0.5\n"
             "        ]\n"
             "      }\n"
             "    }";
    };
  // An edge carries the ids of its two nodes and repeats their coordinates, start first.
  auto line = [](int id, int from, int to) {
      return std::string(
        "    {\n"
        "      \"type\": \"Feature\",\n"
        "      \"properties\": {\n"
        "        \"id\": ") + std::to_string(id) + ",\n"
             "        \"startid\": " + std::to_string(from) + ",\n"
             "        \"endid\": " + std::to_string(to) + ",\n"
             "        \"length_m\": 0.0\n"
             "      },\n"
             "      \"geometry\": {\n"
             "        \"type\": \"LineString\",\n"
             "        \"coordinates\": [\n"
             "          [\n"
             "            1.25,\n"
             "            -0.5\n"
             "          ],\n"
             "          [\n"
             "            1.25,\n"
             "            -0.5\n"
             "          ]\n"
             "        ]\n"
             "      }\n"
             "    }";
    };
  // Ids run on through the whole file: grid node 0, waypoint 1, then the edges 2 and 3. The link
  // is written once in each direction, which is why directed_edges is 2.
  const std::string expected =
    "{\n"
    "  \"type\": \"FeatureCollection\",\n"
    "  \"name\": \"one_collision_aware_graph\",\n"
    "  \"crs\": {\n"
    "    \"type\": \"name\",\n"
    "    \"properties\": {\n"
    "      \"name\": \"urn:ogc:def:crs:EPSG::3857\"\n"
    "    }\n"
    "  },\n"
    "  \"features\": [\n" +
    point(0, "grid_0", false) + ",\n" + point(1, "dock", true) + ",\n" +
    // Waypoint edges: the waypoint first, then back.
    line(2, 1, 0) + ",\n" + line(3, 0, 1) + "\n"
    "  ]\n"
    "}";
  EXPECT_EQ(read_text(folder / "one.geojson"), expected);
}

// A waypoint file that parses but lacks the waypoints key is not an error: the graph then holds
// grid nodes only.
TEST(ScatterRouteGraphFile, WaypointFileWithoutWaypointsGivesGridOnly)
{
  RoomSite site;
  write_text(site.waypoints, "points:\n  - {name: x}\n");
  const Result result = run_tool(site.args({"--min-node-distance", "0.4"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("waypoints_loaded = 0\n"), std::string::npos);
  const auto document = korvane_common::parse_json(read_text(site.folder / "room.geojson"));
  std::size_t points = 0;
  for (const auto & feature : document["features"]) {
    if (feature["geometry"]["type"] == "Point") {
      ++points;
      EXPECT_EQ(feature["properties"]["type"], "grid");
    } else {
      // Node ids count up from 0 and nodes come before edges, so any id below the number of points
      // read so far belongs to a node already in the file.
      EXPECT_LT(feature["properties"]["startid"].get<std::size_t>(), points);
    }
  }
  EXPECT_GT(points, 1u);
}

// JSON has no way to write infinity or NaN, so such a value has to end the run with status 1 and
// leave no file. The rows cover an overflowing map position and a name that YAML reads as a
// number.
TEST(ScatterRouteGraphFile, NoInfinityOrNaNReachesTheFile)
{
  TempFolder folder;
  // One row whose only free pixel is column 2, so the one grid node lies there.
  write_pgm(folder / "m.pgm", {"##."});
  struct Case
  {
    const char * what;
    const char * resolution;
    const char * waypoints;
    std::vector<std::string> more;
    const char * error_start;
  };
  // The node distances are a pixel each, the least a map of these resolutions takes.
  const Case cases[] = {
    // Column 2 lies at 2e308 m: past the largest double. The run stops where the node would
    // be made, not later when the file cannot take it.
    {"a node past the range of a double", "1e308", "waypoints: []\n",
      {"--min-node-distance", "1e308"}, "ERROR: map position of pixel (2, 0)"},
    // The spacing at its default is below the resolution, but the map's far pixel has no
    // place in the map frame at all: that is the fault named.
    {"a map past the range of a double", "1e308", "waypoints: []\n", {},
      "ERROR: map position of pixel (2, 0)"},
    {"a waypoint named NaN", "0.05", "waypoints: [{name: .nan, x: 1, y: 0}]\n", {},
      "ERROR: failed to write/validate GeoJSON: "},
  };
  for (const Case & tc : cases) {
    write_text(
      folder / "m.yaml",
      std::string("image: m.pgm\nresolution: ") + tc.resolution + "\norigin: [0, 0, 0]\n");
    write_text(folder / "m.points.yaml", tc.waypoints);
    std::vector<std::string> args = {
      "--map-yaml", folder / "m.yaml", "--waypoints", folder / "m.points.yaml"};
    args.insert(args.end(), tc.more.begin(), tc.more.end());
    const Result result = run_tool(args);
    EXPECT_EQ(result.status, 1) << tc.what << "\n" << result.err;
    // The stages may write lines of their own first, so only the last line is compared with the
    // expected error.
    const auto last = result.err.rfind('\n', result.err.size() - 2);
    const std::string last_line = result.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(last_line.rfind(tc.error_start, 0), 0u) << tc.what << ": " << result.err;
    EXPECT_FALSE(fs::exists(folder / "m.geojson")) << tc.what;
    // Does nothing when the file is absent, as it should be. If one case did leave a file, the
    // next would still start without it.
    fs::remove(folder / "m.geojson");
  }
}

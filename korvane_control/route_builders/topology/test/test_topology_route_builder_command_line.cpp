/*
 * Runs the topology route builder through run_tool and checks what a caller sees: exit status,
 * standard output, standard error and the files left behind. Most tests walk a table of cases, add
 * the case's options to a small site in the fixture's folder dir_ and compare the result. Status 1
 * stands for refused values, unusable inputs and failed stages, status 2 for a command line that
 * cannot be parsed. HomeAt and WorkingFolder change state of the whole process, so they are held
 * as scoped objects that put it back. The last test starts the built program itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "topology_site_fixtures.hpp"

namespace
{

using topology_test::ToolRun;
using topology_test::run_tool;

// HOME pointed at a folder for the length of a test.
class HomeAt
{
public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the environment changes.
  explicit HomeAt(const std::string & folder)
  {
    if (const char * home = std::getenv("HOME")) {
      saved_ = home;
    }
    ::setenv("HOME", folder.c_str(), 1);
  }
  ~HomeAt()
  {
    // An unset HOME must become unset again: setting it to an empty string would leave a different
    // environment for the tests that run later in this process.
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

private:
  // Empty when HOME was not set at all, which is not the same as HOME set to an empty string.
  std::optional<std::string> saved_;
};

// The working folder changed for the length of a test.
class WorkingFolder
{
public:
  // The initialiser reads the current folder before the body changes it, so relative folders work
  // too. The change holds for the whole process, not just for the test that makes it.
  explicit WorkingFolder(const std::string & folder) : saved_(std::filesystem::current_path())
  {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() {std::filesystem::current_path(saved_);}

private:
  std::filesystem::path saved_;
};

// Adds a check for the graph file to the site folder fixture. It looks only at site.geojson beside
// the inputs, where the graph goes when no output is given, so a graph sent elsewhere with
// --output goes unnoticed by it.
class TopologyCommandLine : public topology_test::SiteFolder
{
protected:
  bool graph_written() const {return std::filesystem::exists(dir_ + "/site.geojson");}
};

TEST_F(TopologyCommandLine, ValueTestsStopTheRunWithTheFirstMessage)
{
  // An existing regular file, which is what the debug-dump test refuses; an existing folder
  // passes, as the bounds test shows.
  const std::string file = write("notes.txt", "not a folder");
  const std::string home = dir_ + "/home";
  write("home/dump.txt", "not a folder either");
  // With HOME here, "~/dump.txt" leads to the file just written. That case gives the expected
  // message only if the tilde is expanded before the path is tested.
  const HomeAt home_at(home);
  struct Case
  {
    std::vector<std::string> options;
    // The text alone; the "ERROR: " in front and the line end are added in the comparison.
    std::string message;
  };
  // Negative numbers are taken as values whether they follow as a separate word or after an equals
  // sign. The other two spellings of --debug-dump are reported under the main name. In the last
  // two rows two values are bad, and the order of the tests in the tool decides, not the order on
  // the command line: --sample-spacing comes first there, yet robot-clearance is named.
  const std::vector<Case> cases = {
    {{"--robot-clearance", "-0.01"}, "robot-clearance must be >= 0"},
    {{"--robot-clearance=-0.01"}, "robot-clearance must be >= 0"},
    {{"--min-voronoi-clearance", "-0.001"}, "min-voronoi-clearance must be >= 0"},
    {{"--min-source-changes", "0"}, "min-source-changes must be >= 1"},
    {{"--min-component-size", "0"}, "min-component-size must be >= 1"},
    {{"--sample-spacing", "-0.1"}, "sample-spacing must be >= 0"},
    {{"--sample-min-node-spacing", "-0.5"}, "sample-min-node-spacing must be >= 0"},
    {{"--prune-short-branch-length", "-0.2"}, "prune-short-branch-length must be >= 0"},
    {{"--merge-node-proximity", "-1"}, "merge-node-proximity must be >= 0"},
    {{"--min-component-node", "-1"}, "min-component-node must be >= 0"},
    {{"--debug-dump", file}, "debug-dump must be a directory path, not a file"},
    {{"--debug-dump", "~/dump.txt"}, "debug-dump must be a directory path, not a file"},
    {{"--debug_dump", file}, "debug-dump must be a directory path, not a file"},
    {{"--debug-raw-voronoi-pgm", file}, "debug-dump must be a directory path, not a file"},
    // Only the first failing test speaks.
    {{"--sample-spacing", "-1", "--robot-clearance", "-1"}, "robot-clearance must be >= 0"},
    {{"--min-component-node", "-1", "--debug-dump", file}, "min-component-node must be >= 0"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.options[0]);
    const ToolRun run = run_tool(site_args(c.options));
    EXPECT_EQ(run.status, 1);
    // Comparing the whole text also shows that no second message follows the first.
    EXPECT_EQ(run.err, "ERROR: " + c.message + "\n");
    // Nothing on standard output means the values are tested before the map lines are printed.
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(graph_written());
  }
}

// Runs the smallest value that each numeric test still accepts, 0 for the lengths and 1 for the
// two counts that must be at least 1. An existing folder and an empty text are the accepted forms
// of --debug-dump.
TEST_F(TopologyCommandLine, BoundsOfTheValueTestsPass)
{
  for (const std::vector<std::string> & options : std::vector<std::vector<std::string>>{
      {"--robot-clearance", "0"}, {"--min-voronoi-clearance", "0"},
      {"--min-source-changes", "1"}, {"--min-component-size", "1"}, {"--sample-spacing", "0"},
      {"--sample-min-node-spacing", "0"}, {"--prune-short-branch-length", "0"},
      {"--merge-node-proximity", "0"}, {"--min-component-node", "0"},
      {"--debug-dump", dir_}, {"--debug-dump", ""}})
  {
    SCOPED_TRACE(options[0] + " " + options[1]);
    const ToolRun run = run_tool(site_args(options));
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // A given spacing is used as it is; without one it is half the sample spacing.
  const ToolRun given = run_tool(site_args({"--sample-min-node-spacing", "0"}));
  // The line breaks around the text make the search match a whole line: without the last one, a
  // value such as 0.5 would also begin with the expected "= 0".
  EXPECT_NE(given.out.find("\nsample_min_node_spacing_m = 0\n"), std::string::npos);
  const ToolRun half = run_tool(site_args({"--sample-spacing", "0.2"}));
  // Half of the given 0.2 is 0.1, so the default follows the spacing on the command line and is
  // not a fixed number.
  EXPECT_NE(half.out.find("\nsample_min_node_spacing_m = 0.1\n"), std::string::npos);
  EXPECT_NE(half.out.find("\nmerge_node_radius_m = 0.066\n"), std::string::npos);
  // Counts beyond what a map holds ask for the impossible and find nothing.
  const ToolRun huge = run_tool(site_args({"--min-source-changes", "99999999999"}));
  // The value 99999999999 is larger than a 32-bit integer can hold (2147483647). It must neither
  // be refused nor wrap round to a small count, which would let ridge cells through.
  EXPECT_EQ(huge.status, 0) << huge.err;
  EXPECT_NE(huge.out.find("\nvoronoi_ridge_cells_raw = 0\n"), std::string::npos);
}

// Covers what the parser itself refuses. Unlike a value out of range, such a run ends with status
// 2 and starts its error text with the usage line.
TEST_F(TopologyCommandLine, MalformedCommandLinesEndWithStatusTwo)
{
  struct Case
  {
    std::vector<std::string> args;
    // Only these fragments are looked for, so the rest of the wording may change freely.
    std::vector<std::string> named;  // texts the error names
  };
  // Counts take plain whole numbers, so 2.5 and 1e3 are both refused. "--sample" is the beginning
  // of two options, --sample-spacing and --sample-min-node-spacing, and so names neither; a
  // shortened name that fits one option is accepted, as "--out" is in the output test. "--output"
  // at the end lacks its value.
  const std::vector<Case> cases = {
    {{}, {"--map-yaml", "--waypoints"}},
    {site_args({"--min-component-size", "2.5"}), {"--min-component-size", "2.5"}},
    {site_args({"--min-source-changes", "1e3"}), {"--min-source-changes"}},
    {site_args({"--sample", "0.1"}), {"--sample"}},
    {site_args({"--frobnicate", "1"}), {"--frobnicate"}},
    {site_args({"stray"}), {"stray"}},
    {site_args({"--output"}), {"--output"}},
    {site_args({"--robot-clearance", "wide"}), {"wide"}},
  };
  for (const Case & c : cases) {
    // The first case has no arguments, and back() on an empty vector is undefined, so it gets a
    // label of its own.
    SCOPED_TRACE(c.args.empty() ? "no options" : c.args.back());
    const ToolRun run = run_tool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    EXPECT_EQ(run.err.rfind("usage: topology_route_builder ", 0), 0u) << run.err;
    for (const std::string & text : c.named) {
      EXPECT_NE(run.err.find(text), std::string::npos) << text << " in " << run.err;
    }
    EXPECT_FALSE(graph_written());
  }
}

TEST_F(TopologyCommandLine, HelpPageShowsTheVisibleOptionsInOrder)
{
  // Help is given without the two required inputs, so it has to be handled before they are missed.
  const ToolRun run = run_tool({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Help texts are wrapped: compare them with runs of blanks squeezed to one space.
  std::string page;
  // A line break counts as a blank, and a blank is dropped when the page already ends in one.
  // "PATH", a line break and ten spaces before "Path" become "PATH Path", so the entries below do
  // not depend on column widths.
  for (char c : run.out) {
    const char d = c == '\n' ? ' ' : c;
    if (!(d == ' ' && !page.empty() && page.back() == ' ')) {
      page += d;
    }
  }
  // This looks in the raw output, since the empty lines around the description are lost in the
  // squeezed page.
  EXPECT_NE(
    run.out.find("\n\nGenerate Voronoi endpoint/junction marker points from a map\n\n"),
    std::string::npos) << run.out;
  const std::vector<std::string> entries = {
    "--map-yaml PATH Path to map YAML file",
    "--waypoints PATH Path to .points.yaml file, accepted for input compatibility",
    "--output PATH Output GeoJSON path (default: <mapdir>/<mapname>.geojson)",
    "--robot-clearance M Robot safety clearance used to inflate obstacles (default: 0.26m)",
    "--min-voronoi-clearance M Extra minimum clearance after inflation for Voronoi cells "
    "(default: 0.0m)",
    "--min-source-changes N Neighbor source changes required for a Voronoi ridge cell "
    "(default: 2)",
    "--min-component-size PX Drop skeleton components smaller than this many pixels "
    "(default: 3)",
    "--sample-spacing M Add sample point nodes every M meters along Voronoi ridges "
    "(default: 0.2; 0 disables)",
    "--sample-min-node-spacing M Minimum spacing from any existing output node "
    "(default: half of --sample-spacing)",
    "--prune-short-branch-length M Prune leaf-to-root branches shorter than this length in "
    "meters (default: 0.1; 0 disables)",
    "--merge-node-proximity RATIO Merge directly connected nodes whose edge length is <= "
    "RATIO * --sample-spacing (default: 0.2; 0 disables)",
    "--min-component-node N Remove disconnected graph components with fewer than N nodes "
    "during pruning (default: 4; 0 disables)",
    "--debug-dump DIR Write raw_voronoi.pgm and inflated_map.pgm into DIR",
  };
  // Starting here keeps the option names in the usage line from counting as entries. If the
  // heading is absent, the start is npos and each search below fails.
  std::size_t from = page.find("options:");
  for (const std::string & entry : entries) {
    // Each search starts at the previous match, so an entry printed too early is not found. This
    // is what checks the order.
    const std::size_t at = page.find(entry, from);
    EXPECT_NE(at, std::string::npos) << entry << "\n" << page;
    // After a miss the position stays where it was, so one absent entry does not make the later
    // ones fail as well.
    from = at == std::string::npos ? from : at;
  }
  // The two alternative spellings of --debug-dump are accepted, as the value tests show, but stay
  // out of the help page.
  EXPECT_EQ(run.out.find("debug_dump"), std::string::npos);
  EXPECT_EQ(run.out.find("debug-raw-voronoi-pgm"), std::string::npos);
}

// Each case breaks one step of loading, from finding the files to decoding the image, and expects
// status 1 with nothing yet on standard output.
TEST_F(TopologyCommandLine, InputsThatStopTheRunBeforeAnyOutput)
{
  const std::string home = dir_ + "/home";
  std::filesystem::create_directories(home);
  // The home folder is empty, so "~/site.yaml" names a missing file, and the expected message
  // carries the expanded path instead of the tilde.
  const HomeAt home_at(home);
  const std::string missing = dir_ + "/missing.yaml";
  // The bracket is never closed, so this is not valid YAML. The next file parses but has no
  // origin, and the one after it is complete but names an image that does not exist.
  write("broken.yaml", "image: [\n");
  write("partial.yaml", "image: site.pgm\nresolution: 0.05\n");
  write("no_image.yaml", "image: gone.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
  write("garbage.pgm", "this is no image");
  write("garbage.yaml", "image: garbage.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
  struct Case
  {
    std::vector<std::string> args;
    std::string err_start;
    // False where the message goes on with details of the underlying error; then only its
    // beginning is compared, as that wording is not this tool's own.
    bool whole_line;
  };
  // The third case passes a folder as the waypoint file: it exists, but is reported as not found
  // because it is no regular file.
  const std::vector<Case> cases = {
    // With both inputs missing only the map description is named.
    {{"--map-yaml", missing, "--waypoints", dir_ + "/gone.yaml"},
      "ERROR: map YAML not found: " + missing + "\n", true},
    {{"--map-yaml", "~/site.yaml", "--waypoints", points_},
      "ERROR: map YAML not found: " + home + "/site.yaml\n", true},
    {{"--map-yaml", yaml_, "--waypoints", dir_},
      "ERROR: waypoints file not found: " + dir_ + "\n", true},
    {{"--map-yaml", dir_ + "/broken.yaml", "--waypoints", points_},
      "ERROR: failed to read map yaml " + dir_ + "/broken.yaml: ", false},
    {{"--map-yaml", dir_ + "/partial.yaml", "--waypoints", points_},
      "ERROR: map yaml missing required fields (resolution, origin, image)\n", true},
    {{"--map-yaml", dir_ + "/no_image.yaml", "--waypoints", points_},
      "ERROR: map image not found: " + dir_ + "/gone.pgm\n", true},
    {{"--map-yaml", dir_ + "/garbage.yaml", "--waypoints", points_},
      "ERROR: failed to load map image " + dir_ + "/garbage.pgm: ", false},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ToolRun run = run_tool(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    if (c.whole_line) {
      EXPECT_EQ(run.err, c.err_start);
    } else {
      EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
      // The first line break must be the last character, so the details may not spread over
      // several lines. Empty text would make both sides npos, but the prefix check above rejects
      // it.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
  }
}

// Failures that no stage words itself end with one ERROR line and status 1; the lines already
// printed stay and no route graph is written.
TEST_F(TopologyCommandLine, UnhandledFailuresEndWithOneErrorLine)
{
  // Paths below this regular file cannot be created, which makes the debug and output folders fail
  // even for a user with full rights.
  const std::string file = write("notes.txt", "a file");
  struct Case
  {
    std::string what;
    std::vector<std::string> options;
    std::string origin;
    // Shows how far the run came: the origin fails after the map's cell counts, the debug folder
    // after the Voronoi clearance figures, the output folder after the graph's totals.
    std::string last_line;  // the last line on standard output
  };
  const std::vector<Case> cases = {
    {"an origin without two numbers", {}, "[1.0]", "unknown_cells = 0"},
    {"an origin entry that is no number", {}, "[1.0, north, 0]", "unknown_cells = 0"},
    {"a debug folder inside a file", {"--debug-dump", file + "/dump"}, "[-1.0, -2.0, 0.0]",
      "voronoi_max_clearance_m = 0.05"},
    {"an output folder inside a file", {"--output", file + "/g.geojson"}, "[-1.0, -2.0, 0.0]",
      "total_output_points = 15"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    // The site is written anew for each case, because the origin is part of the map description
    // and cannot be changed by an option.
    write_site(topology_test::corridor_rows(), c.origin);
    const ToolRun run = run_tool(site_args(c.options));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // Must stop the test when it fails, since back() on an empty list is undefined.
    ASSERT_FALSE(run.out_lines().empty());
    EXPECT_EQ(run.out_lines().back(), c.last_line);
    EXPECT_FALSE(graph_written());
  }
}

TEST_F(TopologyCommandLine, WriteFailureComesAfterTheGraphLines)
{
  // A folder already has the name of the output file, so the write fails after the graph has been
  // built.
  std::filesystem::create_directories(dir_ + "/taken");
  const ToolRun run = run_tool(site_args({"--output", dir_ + "/taken"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("ERROR: failed to write/validate GeoJSON: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
  const std::vector<std::string> lines = run.out_lines();
  // 12 map lines, 12 of the Voronoi stages, then the 26 lines of the graph.
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[24], "waypoints_loaded = 2");
  EXPECT_EQ(lines.back(), "total_output_points = 15");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/taken"));

  // A graph name that is not UTF-8 (from the waypoint file's name) has no JSON form either.
  const std::string points = write("\xff.points.yaml", "waypoints: []\n");
  const ToolRun bad_name = run_tool({"--map-yaml", yaml_, "--waypoints", points});
  EXPECT_EQ(bad_name.status, 1);
  EXPECT_EQ(bad_name.err.rfind("ERROR: failed to write/validate GeoJSON: ", 0), 0u)
    << bad_name.err;
  EXPECT_EQ(bad_name.out.find("output_written"), std::string::npos);
  // A failed write must not leave a partial file under the default name either.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/\xff.geojson"));
}

// Shows how the waypoint file's name becomes both the output name and the graph's name. The exact
// ending ".points.yaml" is removed whole, otherwise only the last extension goes:
// "site.POINTS.YAML" gives "site.POINTS" because case matters. A leading dot starts no extension,
// so ".hidden" stays, while ".points.yaml" leaves an empty name and the output is just ".geojson".
TEST_F(TopologyCommandLine, GraphNameAndFileFollowTheWaypointFile)
{
  struct Case
  {
    std::string waypoints;
    std::string map_name;
  };
  for (const Case & c : std::vector<Case>{{"site.yaml", "site"}, {"archive.tar.gz", "archive.tar"},
      {".hidden", ".hidden"}, {"site.POINTS.YAML", "site.POINTS"}, {".points.yaml", ""},
      {"lab.points.yaml", "lab"}})
  {
    SCOPED_TRACE(c.waypoints);
    const std::string points = write("names/" + c.waypoints, "waypoints: []\n");
    const ToolRun run = run_tool({"--map-yaml", yaml_, "--waypoints", points});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string output = dir_ + "/names/" + c.map_name + ".geojson";
    EXPECT_EQ(run.out_lines().back(),
      "Generated Voronoi endpoint/junction markers and edges: " + output);
    EXPECT_EQ(korvane_common::read_json_file(output).at("name"), c.map_name + "_voronoi_markers");
    std::filesystem::remove(points);
  }
}

// The four blocks share one site folder, and each guard lives in its own block, so the next one
// starts again from the old working and home folder.
TEST_F(TopologyCommandLine, WhereTheOutputGoes)
{
  const std::string summary = "Generated Voronoi endpoint/junction markers and edges: ";
  {
    SCOPED_TRACE("a relative waypoint file, no output");
    write("maps/site.points.yaml", "waypoints: []\n");
    const WorkingFolder in(dir_);
    // With no output given, the folder comes from the waypoint path. That path is made absolute
    // and its ".." resolved, so the summary shows the plain form.
    const ToolRun run =
      run_tool({"--map-yaml", yaml_, "--waypoints", "./maps/../maps/site.points.yaml"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out_lines().back(), summary + dir_ + "/maps/site.geojson");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/maps/site.geojson"));
  }
  {
    SCOPED_TRACE("an empty output is no output");
    const ToolRun run = run_tool(site_args({"--output", ""}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out_lines().back(), summary + dir_ + "/site.geojson");
  }
  {
    SCOPED_TRACE("a bare file name stays relative");
    std::filesystem::create_directories(dir_ + "/work");
    const WorkingFolder in(dir_ + "/work");
    const ToolRun run = run_tool(site_args({"--output", "graph.geojson"}));
    ASSERT_EQ(run.status, 0) << run.err;
    // An explicit output is reported as it was given, in contrast to the default, and lands in the
    // working folder.
    EXPECT_EQ(run.out_lines().back(), summary + "graph.geojson");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/work/graph.geojson"));
  }
  {
    SCOPED_TRACE("folders under the home folder are made");
    const HomeAt home_at(dir_ + "/home");
    // "--out" is accepted as a short form of --output. The tilde is expanded, and none of the
    // folders exists before the run, not even the home folder.
    const ToolRun run = run_tool(site_args({"--out", "~/new/dirs/g.geojson"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out_lines().back(), summary + dir_ + "/home/new/dirs/g.geojson");
    EXPECT_EQ(
      korvane_common::read_json_file(dir_ + "/home/new/dirs/g.geojson").at("features").size(),
      43u);
  }
}

// Starts the real executable through the shell, to show that the statuses checked above also reach
// the calling process.
TEST_F(TopologyCommandLine, TheProgramExitsWithTheStatus)
{
  const std::string tool = KORVANE_TOPOLOGY_TOOL;
  const auto status = [&](const std::string & options) {
      const std::string command = tool + " --map-yaml " + yaml_ + " --waypoints " + points_ +
        " " + options + " > /dev/null 2>&1";
      const int raw = std::system(command.c_str());
      // std::system returns a wait status, not the exit code, so it must be decoded. A run ended
      // by a signal has no exit code and gives -1, which matches no expected value.
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
  EXPECT_EQ(status("--help"), 0);
  EXPECT_EQ(status(""), 0);
  EXPECT_TRUE(graph_written());
  EXPECT_EQ(status("--robot-clearance -1"), 1);
  EXPECT_EQ(status("--min-component-size 2.5"), 2);
  // Comes last because it replaces the usable map that the runs above need. With one number in the
  // origin the run fails inside a stage, and that too must end in status 1.
  write_site(topology_test::corridor_rows(), "[1.0]");
  EXPECT_EQ(status(""), 1);
}

}  // namespace

/*
 * Runs the route builder tool on small map sites and checks its exit status, printed lines,
 * warnings and written files. The fixture supplies the site folder and the arguments; a test may
 * rewrite the map or the waypoint file, runs the tool, and then either compares the whole output
 * with lists joined from the constants below or looks up single "name = value" lines. Line order
 * is part of what is checked, so a new or moved output line in the tool means changing these lists
 * too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "topology_site_fixtures.hpp"

namespace
{

using topology_test::ToolRun;
using topology_test::run_tool;

// The lines of the image, the map and the inflation of the corridor site, which every run of
// it over the Voronoi stages prints first.
const std::vector<std::string> kMapLines = {
  "image_pixel_min = 0",
  "image_pixel_max = 254",
  "free_cells = 220",
  "occupied_cells = 40",
  "unknown_cells = 0",
  "map_width_px = 13",
  "map_height_px = 20",
  "map_resolution_m_per_px = 0.05",
  "map_origin_x_m = -1",
  "map_origin_y_m = -2",
  "map_size_x_m = 0.65",
  "map_size_y_m = 1",
};

// These counts hold for the default clearance of 0.26 m, which leaves one column of 20 cells out
// of 220 free ones. A run with another clearance needs its own list, as the run with a clearance
// of 1 shows.
const std::vector<std::string> kInflationLines = {
  "occupied_cells_before_inflation = 40",
  "unknown_cells_before_inflation = 0",
  "non_free_cells_before_inflation = 40",
  "free_cells_before_inflation = 220",
  "free_cells_after_inflation = 20",
};

// The middle column is free; its two end cells have one free neighbour only.
const std::vector<std::string> kRidgeLines = {
  "voronoi_free_cells = 20",
  "voronoi_local_peak_cells = 20",
  "voronoi_ridge_cells_raw = 18",
  "voronoi_max_clearance_m = 0.05",
};

// The 18 raw ridge cells form a single component and cleanup removes none of them, so the last
// count equals voronoi_ridge_cells_raw.
const std::vector<std::string> kComponentLines = {
  "voronoi_components_before_cleanup = 1",
  "voronoi_components_kept = 1",
  "voronoi_skeleton_cells_cleaned = 18",
};

// Concatenates the parts in argument order, which must be the order in which the tool prints its
// stages, since the result is compared as a whole.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
  std::vector<std::string> all;
  for (const auto & part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The index of the line `name = ...`, or -1.
int line_of(const std::vector<std::string> & lines, const std::string & name)
{
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Matching from position 0 and including " = " makes the name exact: "free_cells" finds
    // neither "voronoi_free_cells" nor "free_cells_after_inflation".
    if (lines[i].rfind(name + " = ", 0) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string value_of(const std::vector<std::string> & lines, const std::string & name)
{
  const int i = line_of(lines, name);
  return i < 0 ? "<none>" : lines[static_cast<std::size_t>(i)].substr(name.size() + 3);
}

// Adds nothing to the base fixture; it only gives these tests their own suite name.
class TopologyRun : public topology_test::SiteFolder
{
};

TEST_F(TopologyRun, WholeOutputOfADefaultRun)
{
  const ToolRun run = run_tool(site_args());
  const std::string output = dir_ + "/site.geojson";
  // Several of these values follow from others. The output has one feature per point and two per
  // edge, 15 + 2 * 14 = 43, and the merge radius is the ratio times the sample spacing, 0.33 *
  // 0.12 = 0.0396. Changing a default therefore moves more than one line.
  const std::vector<std::string> expected = joined({kMapLines, kInflationLines, kRidgeLines,
      kComponentLines, {
        "waypoints_loaded = 2",
        "waypoints_converted = 2",
        "waypoint_nodes_added = 2",
        "waypoint_projection_nodes_added = 2",
        "waypoint_edges_added = 2",
        "waypoint_edges_split = 2",
        "waypoint_unconnected = 0",
        "raw_voronoi_pixels = 18",
        "endpoint_count = 2",
        "junction_component_count = 0",
        "sample_count = 9",
        // 10 path edges, each waypoint splits one and adds its own.
        "straight_edge_count = 14",
        "pruned_small_components = 0",
        "pruned_small_component_nodes = 0",
        "pruned_short_leaf_branches = 0",
        "pruned_short_leaf_nodes = 0",
        "merged_close_edge_pairs = 0",
        "merged_close_nodes_removed = 0",
        "pruned_total_nodes = 0",
        "prune_short_branch_length_m = 0.2",
        "min_component_node = 4",
        "merge_node_proximity_ratio = 0.33",
        "merge_node_radius_m = 0.0396",
        "sample_spacing_m = 0.12",
        "sample_min_node_spacing_m = 0.06",
        // 11 path nodes, 2 waypoints, 2 connectors.
        "total_output_points = 15",
        "output_written = 1",
        "output_feature_count = 43",
        "robot_clearance_m = 0.26",
        "Generated Voronoi endpoint/junction markers and edges: " + output,
      }});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out_lines(), expected);
  EXPECT_EQ(run.err, "");

  // The file of the path, its two waypoints and their connectors, byte for byte.
  EXPECT_EQ(read(output), read(std::string(KORVANE_EXPECTED_DIR) + "/corridor.geojson"));
}

// Runs that leave stages with nothing to do: the lines they print and the file they write.
TEST_F(TopologyRun, RunsWithLittleToWorkOn)
{
  {
    // Each block has its own scope so that its trace label ends with it. The blocks share one site
    // folder, and a waypoint file written in one stays in place until the next write.
    SCOPED_TRACE("a clearance that leaves no free cell");
    const std::string dump = dir_ + "/dump";
    const ToolRun run = run_tool(site_args({"--robot-clearance", "1", "--debug-dump", dump}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.out_lines();
    // The 17 lines are the 12 of the map and the 5 of the inflation. The numbered lines checked
    // below follow directly after them, so one more line in either stage shifts those indices.
    const std::vector<std::string> head(lines.begin(), lines.begin() + 17);
    EXPECT_EQ(head, joined({kMapLines, {
        "occupied_cells_before_inflation = 40",
        "unknown_cells_before_inflation = 0",
        "non_free_cells_before_inflation = 40",
        "free_cells_before_inflation = 220",
        "free_cells_after_inflation = 0",
      }}));
    // No ridge line and no component line; the images are still written.
    EXPECT_EQ(lines[17], "debug_raw_voronoi_pgm_written = " + dump + "/raw_voronoi.pgm");
    EXPECT_EQ(lines[18], "debug_inflated_map_pgm_written = " + dump + "/inflated_map.pgm");
    // The waypoint stage comes right after the images, which shows that the skipped stages print
    // nothing, not even zero counts.
    EXPECT_EQ(lines[19], "waypoints_loaded = 2");
    EXPECT_EQ(line_of(lines, "voronoi_free_cells"), -1);
    EXPECT_EQ(line_of(lines, "voronoi_components_kept"), -1);
    EXPECT_EQ(value_of(lines, "waypoint_nodes_added"), "2");
    EXPECT_EQ(value_of(lines, "waypoint_unconnected"), "2");
    EXPECT_EQ(value_of(lines, "endpoint_count"), "0");
    EXPECT_EQ(value_of(lines, "sample_count"), "0");
    EXPECT_EQ(value_of(lines, "straight_edge_count"), "0");
    EXPECT_EQ(value_of(lines, "total_output_points"), "2");
    EXPECT_EQ(value_of(lines, "output_feature_count"), "2");
    EXPECT_EQ(value_of(lines, "robot_clearance_m"), "1");
    const std::string ridges = read(dump + "/raw_voronoi.pgm");
    // The image ends in one byte per cell, 13 * 20 = 260, so comparing the tail skips the text
    // header. The string is built from a count because a literal would end at its first zero byte.
    EXPECT_EQ(ridges.substr(ridges.size() - 260), std::string(260, '\0'));
    // Neither waypoint has a node to join: no route reaches them.
    EXPECT_EQ(run.err,
      "WARNING: 2 of 2 waypoints have no edge or no route from 'dock': 'dock' (no edge), "
      "'waypoint_2' (no edge)\nroute_graph_parts = 2\n");
  }
  {
    SCOPED_TRACE("no waypoints");
    write("site.points.yaml", "waypoints: []\n");
    const ToolRun run = run_tool(site_args());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.out_lines();
    for (const char * name : {"waypoints_loaded", "waypoints_converted", "waypoint_nodes_added",
        "waypoint_projection_nodes_added", "waypoint_edges_added", "waypoint_edges_split",
        "waypoint_unconnected"})
    {
      EXPECT_EQ(value_of(lines, name), "0") << name;
    }
    // The 2 endpoints and 9 samples of the path remain, joined by 10 unsplit edges: 11 + 2 * 10 =
    // 31 features.
    EXPECT_EQ(value_of(lines, "total_output_points"), "11");
    EXPECT_EQ(value_of(lines, "output_feature_count"), "31");
    EXPECT_EQ(run.err, "");
  }
  {
    SCOPED_TRACE("a waypoint file that does not parse");
    // The list is never closed, so parsing fails. The tool warns, carries on as if there were no
    // waypoints and still writes its output.
    write("site.points.yaml", "waypoints: [\n");
    const ToolRun run = run_tool(site_args());
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the start of the warning is compared, because the rest is the reason for the failure
    // and not fixed here.
    EXPECT_EQ(run.err.rfind("WARNING: failed to load waypoints " + points_ + ": ", 0), 0u)
      << run.err;
    // The first newline is also the last character, so the warning takes one line. This relies on
    // the prefix check above: for empty text both sides would be npos and compare equal.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
    EXPECT_EQ(value_of(run.out_lines(), "waypoints_loaded"), "0");
    EXPECT_EQ(value_of(run.out_lines(), "output_written"), "1");
  }
  {
    SCOPED_TRACE("a skipped waypoint");
    // The second entry has a word for x. Both entries count as loaded but only the first as
    // converted, and the warning numbers waypoints from 1.
    write("site.points.yaml", "waypoints:\n  - {x: 6, y: 7}\n  - {x: east, y: 1}\n");
    const ToolRun run = run_tool(site_args());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(value_of(run.out_lines(), "waypoints_loaded"), "2");
    EXPECT_EQ(value_of(run.out_lines(), "waypoints_converted"), "1");
    EXPECT_EQ(run.err, "WARNING: skipping waypoint 2; could not read x/y fields\n");
  }
}

// A merge radius that takes in the corridor's short edges: the final merge runs and adds its
// counts to the pruning's; a zero ratio or spacing leaves them as the pruning made them.
TEST_F(TopologyRun, FinalMergeCountsJoinThePruningCounts)
{
  struct Case
  {
    // The order matters: elements 1 and 3 must be the spacing and the ratio, as the trace label is
    // made from them.
    std::vector<std::string> options;
    // The radius as the tool prints it, spacing times ratio: 0.2 * 0.5 gives "0.1", and a zero in
    // either factor gives "0". It is compared as text and also selects which expectations apply.
    std::string radius;
  };
  for (const Case & c : {
      Case{{"--sample-spacing", "0.2", "--merge-node-proximity", "0.5"}, "0.1"},
      Case{{"--sample-spacing", "0.2", "--merge-node-proximity", "0"}, "0"},
      // Without samples the path is its two endpoints, too few to keep by default.
      Case{{"--sample-spacing", "0", "--merge-node-proximity", "0.5", "--min-component-node",
          "0"}, "0"}})
  {
    SCOPED_TRACE(c.options[1] + " " + c.options[3]);
    const ToolRun run = run_tool(site_args(c.options));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.out_lines();
    EXPECT_EQ(value_of(lines, "merge_node_radius_m"), c.radius);
    const int pairs = std::stoi(value_of(lines, "merged_close_edge_pairs"));
    const int removed = std::stoi(value_of(lines, "merged_close_nodes_removed"));
    const int total = std::stoi(value_of(lines, "pruned_total_nodes"));
    // Nothing is pruned on a straight corridor: every removed node is a merged one.
    EXPECT_EQ(value_of(lines, "pruned_short_leaf_nodes"), "0");
    EXPECT_EQ(value_of(lines, "pruned_small_component_nodes"), "0");
    // With both pruning counts at 0, this holds only if the merge adds its removed nodes to the
    // total as well as to its own counter.
    EXPECT_EQ(total, removed);
    if (c.radius == "0") {
      EXPECT_EQ(pairs, 0);
      EXPECT_EQ(removed, 0);
    } else {
      // Edges of 0.05 m and 0.1 m all lie within 0.1 m: the path contracts.
      EXPECT_GT(pairs, 0);
      EXPECT_GT(removed, 0);
    }
    // The counter order stays as the pruning made it.
    EXPECT_EQ(line_of(lines, "merged_close_edge_pairs") + 1,
      line_of(lines, "merged_close_nodes_removed"));
    EXPECT_EQ(line_of(lines, "merged_close_nodes_removed") + 1,
      line_of(lines, "pruned_total_nodes"));
  }
}

TEST_F(TopologyRun, DebugImagesComeBetweenTheRidgeAndComponentLines)
{
  // The folder does not exist yet; each of the three names fills the same option.
  for (const char * option : {"--debug-dump", "--debug_dump", "--debug-raw-voronoi-pgm"}) {
    SCOPED_TRACE(option);
    // Adding 2 to the option skips its leading dashes, so each spelling gets a folder of its own
    // and no run can pass on images left by an earlier one. The extra "images" level means that
    // two nested folders have to be created.
    const std::string dump = dir_ + "/" + (option + 2) + "/images";
    const ToolRun run = run_tool(site_args({option, dump}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.out_lines();
    const int ridge = line_of(lines, "voronoi_max_clearance_m");
    // A fatal check, because the lines below are indexed relative to this one and -1 would point
    // at the wrong lines.
    ASSERT_GE(ridge, 0);
    EXPECT_EQ(lines[ridge + 1], "debug_raw_voronoi_pgm_written = " + dump + "/raw_voronoi.pgm");
    EXPECT_EQ(lines[ridge + 2], "debug_inflated_map_pgm_written = " + dump + "/inflated_map.pgm");
    EXPECT_EQ(line_of(lines, "voronoi_components_before_cleanup"), ridge + 3);
    // The first 34 characters are the format, comment and size lines, 3 + 25 + 6. The second of
    // the sizes is the height, so the order is 13 columns by 20 rows.
    EXPECT_EQ(read(dump + "/raw_voronoi.pgm").substr(0, 34),
      "P5\n# raw Voronoi ridge mask\n13 20\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dump + "/inflated_map.pgm"));
  }
  {
    SCOPED_TRACE("the last of the three names wins; an empty folder writes nothing");
    // The three spellings get different folders, so the one that exists afterwards tells which
    // value was used. The first two must be absent altogether, not merely empty.
    const ToolRun run = run_tool(site_args({"--debug-dump", dir_ + "/first", "--debug_dump",
        dir_ + "/second", "--debug-raw-voronoi-pgm", dir_ + "/third"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/first"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/second"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/third/raw_voronoi.pgm"));
    // An empty value counts as no folder at all: the run succeeds and prints no line about an
    // image.
    const ToolRun empty = run_tool(site_args({"--debug-dump", ""}));
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(line_of(empty.out_lines(), "debug_raw_voronoi_pgm_written"), -1);
  }
}

TEST_F(TopologyRun, AllFreeMapJoinsTheWaypoints)
{
  // Replaces the corridor with a map of 6 by 4 free cells. With no occupied cell the tool takes
  // its shortcut and prints no inflation, ridge or component lines.
  write_site(std::vector<std::string>(4, "......"));
  write("site.points.yaml",
    "waypoints:\n  - {name: a, x: 0, y: 0}\n  - {name: b, x: 5, y: 0}\n  - {name: c, x: 5, y: 3}\n");
  const std::vector<std::string> map_lines = {
    "image_pixel_min = 254",
    "image_pixel_max = 254",
    "free_cells = 24",
    "occupied_cells = 0",
    "unknown_cells = 0",
    "map_width_px = 6",
    "map_height_px = 4",
    "map_resolution_m_per_px = 0.05",
    "map_origin_x_m = -1",
    "map_origin_y_m = -2",
    "map_size_x_m = 0.3",
    "map_size_y_m = 0.2",
  };
  const std::string output = dir_ + "/site.geojson";
  // Kept apart from the map lines because the image lines go between the two when a dump folder is
  // given. The three waypoints become the only points, and with three edges they make 3 + 2 * 3 =
  // 9 features.
  const std::vector<std::string> branch_lines = {
    "all_free_map_shortcut = 1",
    "waypoints_loaded = 3",
    "waypoints_converted = 3",
    "straight_edge_count = 3",
    "total_output_points = 3",
    "output_written = 1",
    "output_feature_count = 9",
    "robot_clearance_m = 0.26",
    "Generated all-free waypoint graph: " + output,
  };
  {
    const ToolRun run = run_tool(site_args());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out_lines(), joined({map_lines, branch_lines}));
    EXPECT_EQ(run.err, "");
    // The graph's name inside the file also tells the shortcut apart, although the file name is
    // the same as for a normal run.
    EXPECT_EQ(korvane_common::read_json_file(output).at("name"), "site_all_free_waypoints");
  }
  {
    const std::string dump = dir_ + "/dump";
    const ToolRun run = run_tool(site_args({"--debug-dump", dump}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out_lines(), joined({map_lines, {
        "debug_raw_voronoi_pgm_written = " + dump + "/raw_voronoi.pgm",
        "debug_inflated_map_pgm_written = " + dump + "/inflated_map.pgm",
      }, branch_lines}));
    // The shortcut still writes both images in full: 24 zero bytes for a mask without a ridge, and
    // below 24 bytes of 255 for a map that is free throughout.
    EXPECT_EQ(read(dump + "/raw_voronoi.pgm"),
      "P5\n# raw Voronoi ridge mask\n6 4\n255\n" + std::string(24, '\0'));
    EXPECT_EQ(read(dump + "/inflated_map.pgm"),
      "P5\n# inflated occupancy map\n6 4\n255\n" + std::string(24, '\xff'));
  }
}

}  // namespace

/*
 * Runs the route builder on the sample site and checks that the written GeoJSON holds together as
 * a graph. The features are read back as nodes first and edges after them, with ids equal to their
 * positions, so an edge's startid and endid serve directly as node indices. A first pass checks
 * the features one by one and records node types; a second goes through the edges in pairs and
 * collects neighbours. The waypoints are then checked for number, connection and reach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "route_graph_reach.hpp"
#include "topology_site_fixtures.hpp"

namespace
{

using topology_test::ToolRun;
using topology_test::run_tool;

using SampleSite = topology_test::ScratchFolder;

TEST_F(SampleSite, WrittenGraphIsConsistent)
{
  const std::string site = KORVANE_SAMPLE_SITE_DIR;
  const std::string output = dir_ + "/sample_site_topology.geojson";
  // The inputs come from the sample folder, while the output goes to the scratch folder, so the
  // sample files stay unchanged.
  const ToolRun run = run_tool({"--map-yaml", site + "/sample_site.yaml", "--waypoints",
      site + "/sample_site.points.yaml", "--output", output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const korvane_common::Value graph = korvane_common::read_json_file(output);
  const auto & features = graph.at("features");
  std::size_t node_count = 0;
  // Counts only the points at the front. A point among the edges is not missed: the loop below
  // requires a LineString for each feature from node_count on.
  while (node_count < features.size() &&
    features[node_count].at("geometry").at("type") == "Point")
  {
    ++node_count;
  }
  ASSERT_GT(node_count, 0u);
  const std::size_t edge_features = features.size() - node_count;
  // An odd number would mean an edge without its reverse, and the pairwise loop below would then
  // read past the end at i + 1.
  ASSERT_EQ(edge_features % 2, 0u);
  ASSERT_GT(edge_features, 0u);

  const auto finite = [](const korvane_common::Value & coordinates) {
      // Flattening leaves just the numbers, so the same check serves a point's single pair and a
      // line's list of pairs.
      for (const auto & number : coordinates.flatten()) {
        if (!number.is_number() || !std::isfinite(number.get<double>())) {
          return false;
        }
      }
      return true;
    };
  std::set<std::string> waypoint_names;
  std::vector<std::string> types(node_count);
  for (std::size_t i = 0; i < features.size(); ++i) {
    const auto & properties = features[i].at("properties");
    // Positions and ids must agree, because the code below uses ids from the edges to index types
    // and neighbours.
    ASSERT_EQ(properties.at("id").get<std::size_t>(), i);
    ASSERT_TRUE(finite(features[i].at("geometry").at("coordinates"))) << i;
    if (i < node_count) {
      types[i] = properties.at("type").get<std::string>();
      EXPECT_EQ(properties.at("is_waypoint").get<bool>(), types[i] == "waypoint");
      if (types[i] == "waypoint") {
        // The insert reports false for a name seen before, so a waypoint written twice fails here.
        EXPECT_TRUE(waypoint_names.insert(properties.at("name").get<std::string>()).second);
      }
    } else {
      ASSERT_EQ(features[i].at("geometry").at("type"), "LineString");
      ASSERT_TRUE(std::isfinite(properties.at("length_m").get<double>()));
    }
  }
  // Each edge is its feature and the reverse right after it, with one length, and each
  // connection is written once (a waypoint on its node too).
  std::map<std::size_t, std::set<std::size_t>> neighbours;
  std::set<std::pair<std::size_t, std::size_t>> written;
  for (std::size_t i = node_count; i < features.size(); i += 2) {
    const auto & there = features[i].at("properties");
    const auto & back = features[i + 1].at("properties");
    const std::size_t a = there.at("startid").get<std::size_t>();
    const std::size_t b = there.at("endid").get<std::size_t>();
    // Both ends must be nodes; an id of node_count or more would belong to an edge feature.
    ASSERT_LT(a, node_count);
    ASSERT_LT(b, node_count);
    EXPECT_EQ(back.at("startid").get<std::size_t>(), b) << i;
    EXPECT_EQ(back.at("endid").get<std::size_t>(), a) << i;
    EXPECT_EQ(back.at("length_m"), there.at("length_m")) << i;
    // The smaller id goes first, so 3 to 7 and 7 to 3 both become (3, 7) and a repeat is caught in
    // either direction.
    EXPECT_TRUE(written.insert({std::min(a, b), std::max(a, b)}).second) << a << " - " << b;
    neighbours[a].insert(b);
    neighbours[b].insert(a);
  }
  // Each of the file's nine waypoints is in the graph once, joined to at most one node, and
  // every one is reached from every other.
  EXPECT_EQ(waypoint_names.size(), 9u);
  EXPECT_EQ(route_builders_test::cut_off_waypoints(graph), std::vector<std::string>{});
  for (std::size_t i = 0; i < node_count; ++i) {
    if (types[i] == "waypoint") {
      // A waypoint without edges gets an empty set from the lookup and passes here; whether it can
      // be reached is left to cut_off_waypoints.
      EXPECT_LE(neighbours[i].size(), 1u) << i;
    }
  }
  const std::vector<std::string> lines = run.out_lines();
  EXPECT_EQ(lines.back(), "Generated Voronoi endpoint/junction markers and edges: " + output);
  EXPECT_EQ(lines[lines.size() - 3], "output_feature_count = " + std::to_string(features.size()));
}

}  // namespace

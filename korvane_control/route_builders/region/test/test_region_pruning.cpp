/*
 * Checks how a route graph is cut down to the part its waypoints can reach, and how dead ends are
 * trimmed on request. Small graphs are written as node names and index pairs, pruned, and compared
 * as text, so a failure shows the whole surviving graph. The expected texts depend on order:
 * survivors keep their input order and take new consecutive indices, and the edges are rewritten
 * to match. The metric lines are compared too, since they are written only when pruning takes
 * place.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_region/pruning.hpp"
#include "region_graph_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;
using region_test::edge_text;
using region_test::grid_node;
using region_test::waypoint;

namespace
{

// Nodes from names: "W..." a waypoint, anything else a grid node of that name.
std::vector<kr::NodeRecord> nodes_named(const std::vector<std::string> & names)
{
  // All nodes lie on the origin: the expected results rest on names and links, not on positions.
  std::vector<kr::NodeRecord> nodes;
  for (const std::string & name : names) {
    nodes.push_back(name[0] == 'W' ? waypoint(name, 0, 0) : grid_node(0, 0, name));
  }
  return nodes;
}

// Both entries of every pair, in order, each one metre long.
std::vector<kr::EdgeTriple> both_ways(
  const std::vector<std::pair<std::size_t, std::size_t>> & pairs)
{
  // The order of the pairs matters, because the pruned edges are expected in input order.
  std::vector<kr::EdgeTriple> edges;
  for (const auto & [a, b] : pairs) {
    edges.push_back({a, b, 1.0});
    edges.push_back({b, a, 1.0});
  }
  return edges;
}

std::string names_of(const std::vector<kr::NodeRecord> & nodes)
{
  std::string text;
  for (const kr::NodeRecord & node : nodes) {
    text += (text.empty() ? "" : " ") + korvane_common::to_text(node.name);
  }
  return text;
}

}  // namespace

TEST(RegionPruning, AdjacencyIsSymmetricAndSkipsBadEntries)
{
  // Four nodes, so the entry naming node 7 is dropped, as is the self-link on 1. The one-way entry
  // 3 to 1 links both nodes, and the three entries between 0 and 2 leave one neighbour on each
  // side.
  const std::vector<kr::EdgeTriple> edges = {
    {0, 2, 1.0}, {2, 0, 1.0}, {1, 1, 0.0}, {1, 7, 1.0}, {3, 1, 1.0}, {0, 2, 2.0}};
  EXPECT_EQ(kg::build_undirected_adjacency(edges, 4),
    (std::vector<std::vector<std::size_t>>{{2}, {3}, {0}, {1}}));
}

TEST(RegionPruning, KeepsWhatTheWaypointsReach)
{
  // W1 - P1 - P2 - W2, a chain P2 - Q1 - Q2 and a cycle P1 - C1 - C2 - P1 hanging off it.
  const std::vector<std::string> path_names = {"W1", "P1", "P2", "W2", "Q1", "Q2", "C1", "C2"};
  const std::vector<std::pair<std::size_t, std::size_t>> path_pairs = {
    {0, 1}, {1, 2}, {2, 3}, {2, 4}, {4, 5}, {1, 6}, {6, 7}, {7, 1}};
  struct Case
  {
    const char * what;
    std::vector<std::string> names;
    std::vector<kr::EdgeTriple> edges;
    // Indices into `names`, handed to the pruner separately from the nodes.
    std::vector<std::size_t> waypoints;
    bool prune_leaves;
    // Grid nodes are renamed voronoi_ plus their new index; waypoints keep their names.
    std::string kept_names;
    std::string kept_edges;
  };
  // With trimming, Q2 (5) goes first, which makes Q1 (4) a leaf that goes next. P2 still has two
  // links and stays. C1 and C2 then move from 6 and 7 to 4 and 5, so 1>6 reads 1>4. W1 and W2 have
  // one link each but are never trimmed. Where `a` and `b` both hang off W1, `b` goes and `a`
  // stays as its last link. Trimming needs at least two waypoints.
  const std::vector<Case> cases = {
    {"a lone waypoint", {"a", "b", "W"}, both_ways({{0, 1}}), {2}, false, "W", ""},
    {"two waypoints in two components", {"a", "W1", "b", "c", "W2", "d"},
      both_ways({{0, 1}, {2, 3}, {4, 5}}), {1, 4}, false,
      "voronoi_0 W1 W2 voronoi_3", "0>1 1>0 2>3 3>2"},
    {"trimming off keeps dead ends", path_names, both_ways(path_pairs), {0, 3}, false,
      "W1 voronoi_1 voronoi_2 W2 voronoi_4 voronoi_5 voronoi_6 voronoi_7",
      "0>1 1>0 1>2 2>1 2>3 3>2 2>4 4>2 4>5 5>4 1>6 6>1 6>7 7>6 7>1 1>7"},
    {"one waypoint is not trimmed", path_names, both_ways(path_pairs), {0}, true,
      "W1 voronoi_1 voronoi_2 W2 voronoi_4 voronoi_5 voronoi_6 voronoi_7",
      "0>1 1>0 1>2 2>1 2>3 3>2 2>4 4>2 4>5 5>4 1>6 6>1 6>7 7>6 7>1 1>7"},
    {"dead ends eaten back, the cycle kept", path_names, both_ways(path_pairs), {0, 3}, true,
      "W1 voronoi_1 voronoi_2 W2 voronoi_4 voronoi_5",
      "0>1 1>0 1>2 2>1 2>3 3>2 1>4 4>1 4>5 5>4 5>1 1>5"},
    // A waypoint alone in its part keeps its last link, though the node it joins is a leaf.
    {"a waypoint's only neighbour is a leaf", {"W1", "P1", "W2", "a", "b"},
      both_ways({{0, 1}, {2, 3}, {3, 4}, {4, 2}}), {0, 2}, true,
      "W1 voronoi_1 W2 voronoi_3 voronoi_4", "0>1 1>0 2>3 3>2 3>4 4>3 4>2 2>4"},
    {"a lone waypoint's branch is eaten back to its last link", {"W1", "P1", "P2", "P3", "W2"},
      both_ways({{0, 1}, {1, 2}, {2, 3}}), {0, 4}, true, "W1 voronoi_1 W2", "0>1 1>0"},
    {"a waypoint with a leaf on either side keeps one", {"a", "W1", "b", "W2", "c"},
      both_ways({{0, 1}, {1, 2}, {3, 4}}), {1, 3}, true, "voronoi_0 W1 W2 voronoi_3",
      "0>1 1>0 2>3 3>2"},
    {"a connection stored twice comes out once per direction", {"W", "a", "b"},
      both_ways({{0, 1}, {0, 1}, {1, 2}}), {0}, false, "W voronoi_1 voronoi_2",
      "0>1 1>0 1>2 2>1"},
    {"an entry naming a trimmed node goes", {"W1", "W2", "a"},
      {{0, 1, 1.0}, {1, 0, 1.0}, {2, 0, 1.0}}, {0, 1}, true, "W1 W2", "0>1 1>0"},
  };
  for (const Case & c : cases) {
    // A new stream for each case, so that its text is exactly the two lines of one call.
    std::ostringstream metrics;
    const kg::RouteGraph pruned = kg::prune_to_waypoints(
      nodes_named(c.names), c.edges, c.waypoints, c.prune_leaves, metrics);
    EXPECT_EQ(names_of(pruned.nodes), c.kept_names) << c.what;
    EXPECT_EQ(edge_text(pruned.edges), c.kept_edges) << c.what;
    EXPECT_EQ(metrics.str(),
      "nodes_after_waypoint_prune = " + std::to_string(pruned.nodes.size()) +
      "\nedges_after_waypoint_prune = " + std::to_string(pruned.edges.size()) + "\n")
      << c.what;
  }
}

TEST(RegionPruning, RenumbersTheSurvivorsInOrder)
{
  std::vector<kr::NodeRecord> nodes = nodes_named(
    {"a", "b", "c", "W3", "e", "f", "g", "h", "i", "W9"});
  // A value of its own on the last waypoint shows that the record moves along with its index.
  nodes[9].x = 4.5;
  // Nodes 3, 5 and 9 survive as 0, 1 and 2, so {9, 3, 1.5} becomes {2, 0, 1.5}. The entries
  // between 0 and 1 are out of reach of both waypoints and vanish; the others keep their order and
  // lengths.
  const std::vector<kr::EdgeTriple> edges = {
    {0, 1, 0.2}, {9, 3, 1.5}, {3, 5, 0.7}, {5, 3, 0.7}, {3, 9, 1.5}, {1, 0, 0.2}};
  std::ostringstream metrics;
  const kg::RouteGraph pruned = kg::prune_to_waypoints(nodes, edges, {3, 9}, false, metrics);
  EXPECT_EQ(names_of(pruned.nodes), "W3 voronoi_1 W9");
  EXPECT_EQ(pruned.nodes[2].x, 4.5);
  EXPECT_EQ(pruned.edges, (std::vector<kr::EdgeTriple>{
      {2, 0, 1.5}, {0, 1, 0.7}, {1, 0, 0.7}, {0, 2, 1.5}}));
  EXPECT_EQ(metrics.str(), "nodes_after_waypoint_prune = 3\nedges_after_waypoint_prune = 4\n");
}

TEST(RegionPruning, NoWaypointsOrNoNodesLeaveTheGraphAsItIs)
{
  const std::vector<kr::NodeRecord> nodes = nodes_named({"x", "y", "z"});
  const std::vector<kr::EdgeTriple> edges = {{0, 1, 1.0}, {1, 0, 1.0}};
  // Trimming must not start on its own either: with no waypoint to protect, it could eat x and y
  // away.
  for (const bool prune_leaves : {false, true}) {
    std::ostringstream metrics;
    const kg::RouteGraph same = kg::prune_to_waypoints(nodes, edges, {}, prune_leaves, metrics);
    EXPECT_EQ(names_of(same.nodes), "x y z");
    EXPECT_EQ(same.edges, edges);
    std::ostringstream empty_metrics;
    // The edges come back untouched even though no node is left for them, and waypoint index 0 is
    // not looked up.
    const kg::RouteGraph none = kg::prune_to_waypoints({}, edges, {0}, prune_leaves,
        empty_metrics);
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_EQ(none.edges, edges);
    EXPECT_EQ(metrics.str() + empty_metrics.str(), "");
  }
}

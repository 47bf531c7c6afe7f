#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_route_builders/graph_parts.hpp"

namespace kr = korvane_route_builders;

namespace
{

using Links = std::vector<std::pair<std::size_t, std::size_t>>;

std::vector<kr::GraphWaypoint> waypoints_at(
  const std::vector<std::size_t> & indices, const std::vector<std::string> & names)
{
  std::vector<kr::GraphWaypoint> waypoints;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    waypoints.push_back(kr::GraphWaypoint{indices[k], names[k]});
  }
  return waypoints;
}

}  // namespace

TEST(GraphParts, JoinsCountPartsAndNodes)
{
  kr::GraphParts parts(5);
  EXPECT_EQ(parts.part_count(), 5u);
  EXPECT_TRUE(parts.join(0, 1));
  EXPECT_TRUE(parts.join(3, 1));
  EXPECT_FALSE(parts.join(0, 3));
  EXPECT_EQ(parts.part_count(), 3u);
  EXPECT_EQ(parts.part_of(0), parts.part_of(3));
  EXPECT_NE(parts.part_of(0), parts.part_of(2));
  EXPECT_EQ(parts.nodes_in_part_of(3), 3u);
  EXPECT_EQ(parts.nodes_in_part_of(4), 1u);
  EXPECT_EQ(parts.add_node(), 5u);
  EXPECT_EQ(parts.part_count(), 4u);
  EXPECT_TRUE(parts.join(5, 4));
  EXPECT_EQ(parts.nodes_in_part_of(5), 2u);

  // A long chain joined from its far end: every node ends in one part.
  kr::GraphParts chain(10000);
  for (std::size_t i = 9999; i > 0; --i) {
    chain.join(i, i - 1);
  }
  EXPECT_EQ(chain.part_count(), 1u);
  EXPECT_EQ(chain.nodes_in_part_of(0), 10000u);
}

TEST(GraphParts, WaypointReachReport)
{
  const std::string parts_line = "route_graph_parts = ";
  struct Case
  {
    const char * what;
    std::size_t node_count;
    Links links;
    std::vector<std::size_t> waypoint_indices;
    std::vector<std::string> names;
    std::string expected;
  };
  std::vector<std::size_t> many_indices;
  std::vector<std::string> many_names;
  for (std::size_t k = 0; k < 14; ++k) {
    many_indices.push_back(k);
    many_names.push_back("w" + std::to_string(k));
  }
  const std::vector<Case> cases = {
    {"no waypoints", 3, {}, {}, {}, ""},
    {"all in one part", 4, {{0, 1}, {1, 2}, {2, 3}}, {0, 3}, {"a", "b"}, ""},
    // The other part is no concern as long as every waypoint is reached.
    {"a part without waypoints", 4, {{0, 1}, {2, 3}}, {0, 1}, {"a", "b"}, ""},
    {"a waypoint without an edge", 3, {{0, 1}}, {0, 2}, {"a", "b"},
      "WARNING: 1 of 2 waypoints have no edge or no route from 'a': 'b' (no edge)\n" +
      parts_line + "2\n"},
    {"a waypoint in another part", 4, {{0, 1}, {3, 2}}, {0, 2}, {"dock", "store"},
      "WARNING: 1 of 2 waypoints have no edge or no route from 'dock': 'store'\n" +
      parts_line + "2\n"},
    // Reach counts from the first waypoint with an edge: the connected ones are not named.
    {"the first without an edge", 3, {{1, 2}}, {0, 1, 2}, {"a", "b", "c"},
      "WARNING: 1 of 3 waypoints have no edge or no route from 'b': 'a' (no edge)\n" +
      parts_line + "2\n"},
    {"the first two without an edge, the third with four", 7,
      {{2, 3}, {2, 4}, {2, 5}, {2, 6}}, {0, 1, 2}, {"a", "b", "c"},
      "WARNING: 2 of 3 waypoints have no edge or no route from 'c': 'a' (no edge), "
      "'b' (no edge)\n" + parts_line + "3\n"},
    {"the first without an edge, the others apart", 5, {{1, 3}, {2, 4}}, {0, 1, 2},
      {"a", "b", "c"},
      "WARNING: 2 of 3 waypoints have no edge or no route from 'b': 'a' (no edge), 'c'\n" +
      parts_line + "3\n"},
    {"a single waypoint without an edge", 1, {}, {0}, {"only"},
      "WARNING: 1 of 1 waypoints have no edge or no route from 'only': 'only' (no edge)\n" +
      parts_line + "1\n"},
    // Links in either direction join; a link of a node to itself is no edge.
    {"a link to itself", 3, {{1, 0}, {2, 2}}, {0, 2}, {"a", "b"},
      "WARNING: 1 of 2 waypoints have no edge or no route from 'a': 'b' (no edge)\n" +
      parts_line + "2\n"},
    // None with an edge: all are named as without one, from the first.
    {"ten names, then the rest counted", 14, {}, many_indices, many_names,
      "WARNING: 14 of 14 waypoints have no edge or no route from 'w0': 'w0' (no edge), "
      "'w1' (no edge), 'w2' (no edge), 'w3' (no edge), 'w4' (no edge), 'w5' (no edge), "
      "'w6' (no edge), 'w7' (no edge), 'w8' (no edge), 'w9' (no edge) and 4 more\n" +
      parts_line + "14\n"},
  };
  for (const Case & c : cases) {
    std::ostringstream err;
    kr::report_waypoint_reach(
      err, c.node_count, c.links, waypoints_at(c.waypoint_indices, c.names));
    EXPECT_EQ(err.str(), c.expected) << c.what;
  }
}

TEST(GraphParts, ReportOverNodeRecordsNamesTheWaypointNodes)
{
  std::vector<kr::NodeRecord> nodes(4);
  nodes[0].type = kr::kGridNodeType;
  nodes[1].type = kr::kGridNodeType;
  nodes[2].type = kr::kWaypointNodeType;
  nodes[2].name = "dock";
  nodes[3].type = kr::kWaypointNodeType;
  nodes[3].name = 42;  // a number in the waypoint file
  const std::vector<kr::EdgeTriple> edges = {{0, 1, 0.5}, {1, 0, 0.5}, {2, 0, 1.0}, {0, 2, 1.0}};
  std::ostringstream err;
  kr::report_waypoint_reach(err, nodes, edges);
  EXPECT_EQ(
    err.str(), "WARNING: 1 of 2 waypoints have no edge or no route from 'dock': '42' (no edge)\n"
    "route_graph_parts = 2\n");
}

TEST(GraphParts, AttachmentPartsGiveWayToTheLargest)
{
  // Part 0: nodes 0-1; part 1: nodes 2 .. 201 in a chain (200 nodes); node 202 a waypoint
  // hanging on node 0.
  Links links{{0, 1}, {202, 0}};
  for (std::size_t i = 2; i < 201; ++i) {
    links.emplace_back(i, i + 1);
  }
  std::vector<char> is_waypoint(203, 0);
  is_waypoint[202] = 1;
  kr::AttachmentParts parts(links, is_waypoint);
  EXPECT_EQ(parts.part_of(0), 0u);
  EXPECT_EQ(parts.part_of(150), 1u);
  EXPECT_EQ(parts.part_of(202), kr::AttachmentParts::kNoPart);
  EXPECT_EQ(parts.largest_part(), 1u);
  // Two of 202 nodes lie below 1 %, 200 of them are the largest part.
  EXPECT_TRUE(parts.gives_way(0));
  EXPECT_FALSE(parts.gives_way(1));
  EXPECT_FALSE(parts.gives_way(kr::AttachmentParts::kNoPart));

  // One node of 100 is exactly 1 %: no longer fewer.
  Links chain;
  for (std::size_t i = 1; i < 99; ++i) {
    chain.emplace_back(i, i + 1);
  }
  kr::AttachmentParts exact(chain, std::vector<char>(100, 0));
  EXPECT_EQ(exact.largest_part(), 1u);
  EXPECT_FALSE(exact.gives_way(0));
  // A 101st node (a waypoint does not count) tips it below.
  exact.add_node(kr::AttachmentParts::kNoPart);
  EXPECT_FALSE(exact.gives_way(0));
  exact.add_node(exact.part_of(50));
  EXPECT_TRUE(exact.gives_way(0));
  EXPECT_EQ(exact.part_of(101), 1u);

  // Equal parts: the lower numbered is the largest until a node tips the balance.
  kr::AttachmentParts even(Links{{0, 1}, {2, 3}}, std::vector<char>(4, 0));
  EXPECT_EQ(even.largest_part(), 0u);
  even.add_node(1);
  EXPECT_EQ(even.largest_part(), 1u);

  kr::AttachmentParts none(Links{}, std::vector<char>(2, 1));
  EXPECT_EQ(none.largest_part(), kr::AttachmentParts::kNoPart);
}

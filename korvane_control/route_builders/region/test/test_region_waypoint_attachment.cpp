#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_region/pruning.hpp"
#include "korvane_region/waypoint_attachment.hpp"
#include "region_graph_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;
using region_test::connect;
using region_test::edge_text;
using region_test::grid_node;
using region_test::waypoint;

namespace
{

constexpr double kResolution = 0.1;  // snap distance 0.05 m

struct Graph
{
  std::vector<kr::NodeRecord> nodes;
  std::vector<kr::EdgeTriple> edges;
};

// Nodes at the given points, joined by the given pairs in order.
Graph graph_of(
  const std::vector<std::pair<double, double>> & points,
  const std::vector<std::pair<std::size_t, std::size_t>> & pairs)
{
  Graph g;
  for (const auto & [x, y] : points) {
    g.nodes.push_back(grid_node(x, y));
  }
  for (const auto & [a, b] : pairs) {
    connect(g.edges, g.nodes, a, b);
  }
  return g;
}

struct Outcome
{
  kg::AttachedGraph result;
  std::string metrics;
  std::string err;
};

// Attachment on `inflated` with its bottom-left corner at `origin`; unless given, a free map
// of 8 x 8 m from (-1, -2), round every point of the graphs here (a link to a point off the
// map is never clear).
Outcome attach(const Graph & g, const std::vector<kr::NodeRecord> & waypoints,
  std::size_t min_nodes = 3, double min_length = 0.3,
  const kr::Grid<float> & inflated = kr::Grid<float>(80, 80, 0.0f),
  const kr::MapOrigin & origin = {-1.0, -2.0})
{
  std::ostringstream metrics;
  std::ostringstream err;
  Outcome run{kg::connect_waypoints_to_graph(g.nodes, g.edges, waypoints, inflated, kResolution,
      origin, inflated.cols(), inflated.rows(), 1.0, min_nodes, min_length, metrics, err),
    "", ""};
  run.metrics = metrics.str();
  run.err = err.str();
  return run;
}

std::string positions(const std::vector<kr::NodeRecord> & nodes, std::size_t from)
{
  std::string text;
  char buffer[64];
  for (std::size_t i = from; i < nodes.size(); ++i) {
    std::snprintf(buffer, sizeof(buffer), "%s%s(%.3f,%.3f)", text.empty() ? "" : " ",
      korvane_common::to_text(nodes[i].name).c_str(), nodes[i].x, nodes[i].y);
    text += buffer;
  }
  return text;
}

}  // namespace

TEST(RegionWaypointAttachment, EligibleComponents)
{
  struct Case
  {
    const char * what;
    Graph graph;
    std::vector<std::size_t> eligible;
  };
  const std::vector<Case> cases = {
    {"no connection", graph_of({{0, 0}, {1, 0}}, {}), {}},
    {"three nodes are enough however short",
      graph_of({{0, 0}, {0.025, 0}, {0.05, 0}, {5, 5}, {5.1, 5}}, {{0, 1}, {1, 2}, {3, 4}}),
      {0, 1, 2}},
    {"two nodes with a long edge", graph_of({{0, 0}, {0.4, 0}, {5, 5}, {5.1, 5}},
      {{0, 1}, {2, 3}}), {0, 1}},
    // Each connection counts once, however many entries it has.
    {"a connection stored twice counts once",
      graph_of({{0, 0}, {0.2, 0}, {5, 5}, {5.25, 5}}, {{0, 1}, {0, 1}, {2, 3}}), {2, 3}},
    {"the longest component when none qualifies",
      graph_of({{0, 0}, {0.1, 0}, {5, 5}, {5.2, 5}}, {{0, 1}, {2, 3}}), {2, 3}},
    {"the lower-numbered of two equally long ones",
      graph_of({{5, 5}, {5.25, 5}, {0, 0}, {0.25, 0}}, {{2, 3}, {0, 1}}), {0, 1}},
    {"an isolated node is no component",
      graph_of({{0, 0}, {3, 3}, {0.1, 0}, {0.2, 0}}, {{0, 2}, {2, 3}}), {0, 2, 3}},
  };
  for (const Case & c : cases) {
    const kg::NodeSet set = kg::eligible_graph_component_nodes(c.graph.nodes, c.graph.edges, 3,
        0.3);
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < set.members.size(); ++i) {
      if (set.contains(i)) {
        members.push_back(i);
      }
    }
    EXPECT_EQ(members, c.eligible) << c.what;
    EXPECT_EQ(set.count, c.eligible.size()) << c.what;
  }
}

TEST(RegionWaypointAttachment, ConnectionKeysAndPairRemoval)
{
  const std::vector<kr::EdgeTriple> edges = {
    {2, 1, 1.0}, {1, 2, 1.0}, {3, 3, 0.0}, {0, 2, 2.0}, {1, 2, 1.5}, {2, 0, 2.0}};
  EXPECT_EQ(kg::unique_undirected_edges(edges),
    (std::vector<kg::ConnectionKey>{{1, 2}, {0, 2}}));
  EXPECT_EQ(edge_text(kg::remove_directed_edge_pair(edges, 2, 1)), "3>3 0>2 2>0");
  EXPECT_EQ(edges.size(), 6u);
}

TEST(RegionWaypointAttachment, JoinsEachWaypointToTheNearestEligibleEdge)
{
  // A one-metre edge 0-1 along y = 0 in a component of three nodes.
  const Graph line = graph_of({{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 2}});
  struct Case
  {
    const char * what;
    Graph graph;
    std::vector<kr::NodeRecord> waypoints;
    std::string added;  // nodes after the graph's: name(x,y)
    std::string edges;
  };
  const std::vector<Case> cases = {
    {"split order", line, {waypoint("W", 0.5, 1)},
      "W(0.500,1.000) voronoi_4(0.500,0.000)", "1>2 2>1 0>4 4>0 4>1 1>4 3>4 4>3"},
    {"snap exactly at the snap distance", line, {waypoint("W", 0.05, 1)},
      "W(0.050,1.000)", "0>1 1>0 1>2 2>1 3>0 0>3"},
    {"just beyond the snap distance", line, {waypoint("W", 0.0500001, 1)},
      "W(0.050,1.000) voronoi_4(0.050,0.000)", "1>2 2>1 0>4 4>0 4>1 1>4 3>4 4>3"},
    {"a second waypoint splits a half again", line,
      {waypoint("W1", 0.5, 1), waypoint("W2", 0.8, -1)},
      "W1(0.500,1.000) voronoi_4(0.500,0.000) W2(0.800,-1.000) voronoi_6(0.800,0.000)",
      "1>2 2>1 0>4 4>0 3>4 4>3 1>6 6>1 6>4 4>6 5>6 6>5"},
    {"a second waypoint within the snap distance of the projection node", line,
      {waypoint("W1", 0.5, 1), waypoint("W2", 0.54, -1)},
      "W1(0.500,1.000) voronoi_4(0.500,0.000) W2(0.540,-1.000)",
      "1>2 2>1 0>4 4>0 4>1 1>4 3>4 4>3 5>4 4>5"},
    {"two waypoints at one place", line, {waypoint("W1", 0.5, 1), waypoint("W2", 0.5, 1)},
      "W1(0.500,1.000) voronoi_4(0.500,0.000) W2(0.500,1.000)",
      "1>2 2>1 0>4 4>0 4>1 1>4 3>4 4>3 5>4 4>5"},
    {"an edge stored twice is split once", graph_of({{0, 0}, {1, 0}, {2, 0}},
      {{0, 1}, {1, 2}, {0, 1}}), {waypoint("W", 0.5, 1)},
      "W(0.500,1.000) voronoi_4(0.500,0.000)", "1>2 2>1 0>4 4>0 4>1 1>4 3>4 4>3"},
    // W2 lies on W1's connecting edge, 0.9 m from the graph edge.
    {"another waypoint's connecting edge is no candidate", line,
      {waypoint("W1", 0.5, 3), waypoint("W2", 0.5, 0.9)},
      "W1(0.500,3.000) voronoi_4(0.500,0.000) W2(0.500,0.900)",
      "1>2 2>1 0>4 4>0 4>1 1>4 3>4 4>3 5>4 4>5"},
    {"equally near edges: the first listed wins", graph_of({{0, 2}, {1, 2}, {0, 0}, {1, 0}},
      {{2, 3}, {0, 1}}), {waypoint("W", 0.5, 1)},
      "W(0.500,1.000) voronoi_5(0.500,0.000)", "0>1 1>0 2>5 5>2 5>3 3>5 4>5 5>4"},
    {"only the longest component when none qualifies",
      graph_of({{0, 0}, {0.1, 0}, {5, 5}, {5.2, 5}}, {{0, 1}, {2, 3}}),
      {waypoint("W", 0.05, 1)}, "W(0.050,1.000)", "0>1 1>0 2>3 3>2 4>2 2>4"},
    {"an isolated node attracts nothing", graph_of({{0, 0}, {1, 0}, {2, 0}, {0.5, 3}},
      {{0, 1}, {1, 2}}), {waypoint("W", 0.5, 3)},
      "W(0.500,3.000) voronoi_5(0.500,0.000)", "1>2 2>1 0>5 5>0 5>1 1>5 4>5 5>4"},
    // A waypoint on its connection node is joined by two zero-length entries.
    {"a waypoint on a node", line, {waypoint("W", 1, 0)}, "W(1.000,0.000)",
      "0>1 1>0 1>2 2>1 3>1 1>3"},
    {"a waypoint on an edge", line, {waypoint("W", 0.5, 0)},
      "W(0.500,0.000) voronoi_4(0.500,0.000)", "1>2 2>1 0>4 4>0 4>1 1>4 3>4 4>3"},
  };
  for (const Case & c : cases) {
    const Outcome run = attach(c.graph, c.waypoints);
    const kg::AttachedGraph & r = run.result;
    EXPECT_EQ(positions(r.nodes, c.graph.nodes.size()), c.added) << c.what;
    EXPECT_EQ(edge_text(r.edges), c.edges) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    // Every entry is as long as its nodes lie apart, zero for a waypoint on its node.
    for (const kr::EdgeTriple & e : r.edges) {
      const kr::NodeRecord & a = r.nodes[e.from];
      const kr::NodeRecord & b = r.nodes[e.to];
      EXPECT_EQ(e.length_m, std::hypot(b.x - a.x, b.y - a.y)) << c.what;
    }
    std::vector<std::size_t> expected_indices;
    for (std::size_t i = c.graph.nodes.size(); i < r.nodes.size(); ++i) {
      if (r.nodes[i].type == std::string(kr::kWaypointNodeType)) {
        expected_indices.push_back(i);
      }
    }
    EXPECT_EQ(r.waypoint_indices, expected_indices) << c.what;
  }
}

TEST(RegionWaypointAttachment, AddedEdgesStayClearOfTheInflatedGrid)
{
  // 4 x 4 m at 0.1 m: an edge A from (1, 2) to (3, 2) and an edge B from (1, 0.5) to
  // (3, 0.5), in two components; the waypoint at (2, 1.5) is nearer to A.
  const Graph two = graph_of({{1, 2}, {3, 2}, {1, 0.5}, {3, 0.5}}, {{0, 1}, {2, 3}});
  // Blocked cells of the map by (column, row); row r spans y from 3.9 - r / 10 to 4 - r / 10.
  const auto grid_with = [](const std::vector<std::pair<int, int>> & blocked) {
      kr::Grid<float> grid(40, 40, 0.0f);
      for (const auto & [col, row] : blocked) {
        grid(row, col) = 1.0f;
      }
      return grid;
    };
  std::vector<std::pair<int, int>> wall_above;  // y = 1.8, between the waypoint and A
  std::vector<std::pair<int, int>> wall_below;  // y = 0.9, between the waypoint and B
  for (int col = 5; col <= 35; ++col) {
    wall_above.emplace_back(col, 21);
    wall_below.emplace_back(col, 30);
  }
  std::vector<std::pair<int, int>> both = wall_above;
  both.insert(both.end(), wall_below.begin(), wall_below.end());
  const std::string unlinked =
    "WARNING: waypoint 'W' has no clear link to the route graph; left unlinked\n";
  struct Case
  {
    const char * what;
    kr::Grid<float> inflated;
    std::string added;
    std::string err;
  };
  const std::vector<Case> cases = {
    {"all free: the nearest", grid_with({}), "W(2.000,1.500) voronoi_5(2.000,2.000)", ""},
    {"a wall before the nearest: the next", grid_with(wall_above),
      "W(2.000,1.500) voronoi_5(2.000,0.500)", ""},
    // The split halves count too: A crosses a blocked cell at (2.5, 2).
    {"a half of the nearest edge not clear", grid_with({{25, 19}}),
      "W(2.000,1.500) voronoi_5(2.000,0.500)", ""},
    // A robot would drive a link through the wall: the waypoint stays without an edge.
    {"nothing clear: left unlinked", grid_with(both), "W(2.000,1.500)", unlinked},
    {"the waypoint's own cell blocked", grid_with({{20, 24}}), "W(2.000,1.500)", unlinked},
  };
  for (const Case & c : cases) {
    const Outcome run = attach(two, {waypoint("W", 2, 1.5)}, 2, 0.3, c.inflated, {0.0, 0.0});
    EXPECT_EQ(positions(run.result.nodes, two.nodes.size()), c.added) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    if (!c.err.empty()) {
      EXPECT_EQ(run.result.edges, two.edges) << c.what;
      EXPECT_EQ(run.result.waypoint_indices, std::vector<std::size_t>{4}) << c.what;
    }
  }
}

TEST(RegionWaypointAttachment, TheLargestPartOverANearerFragment)
{
  // A corridor's ridge of `main` nodes 0.25 m apart along y = 0 from x = 0, and a 1.2 m ridge
  // fragment between two pillars at y = 0.8 beside it, its own component. Every waypoint
  // lies at x = 5.6, away from both edges' ends.
  const auto graph = [](std::size_t main) {
      Graph g;
      for (std::size_t i = 0; i < main; ++i) {
        g.nodes.push_back(grid_node(0.25 * static_cast<double>(i), 0));
        if (i > 0) {
          connect(g.edges, g.nodes, i - 1, i);
        }
      }
      g.nodes.push_back(grid_node(5.0, 0.8));
      g.nodes.push_back(grid_node(6.2, 0.8));
      connect(g.edges, g.nodes, main, main + 1);
      return g;
    };
  struct Case
  {
    const char * what;
    std::size_t main;
    kr::NodeRecord waypoint;
    double joined_y;  // of the projection node: 0 on the ridge, 0.8 on the fragment
  };
  const std::vector<Case> cases = {
    {"fragment 0.2 m, ridge 0.65 m: the ridge", 200, waypoint("W", 5.6, 0.6), 0.0},
    {"the ridge beyond the connect range: the fragment", 200, waypoint("W", 5.6, 1.3), 0.8},
    {"the ridge just within the connect range", 200, waypoint("W", 5.6, 1.0), 0.0},
    // 2 of 152 nodes are more than 1 %: the nearer edge stays.
    {"a fragment of more than 1 %", 150, waypoint("W", 5.6, 0.6), 0.8},
    {"the nearest edge on the ridge", 200, waypoint("W", 5.6, 0.3), 0.0},
  };
  for (const Case & c : cases) {
    const Graph g = graph(c.main);
    // A free map; the ridge runs on beyond its border.
    const Outcome run =
      attach(g, {c.waypoint}, 3, 0.3, kr::Grid<float>(30, 250, 0.0f), {0.0, 0.0});
    const kg::AttachedGraph & r = run.result;
    ASSERT_EQ(r.nodes.size(), g.nodes.size() + 2) << c.what;
    EXPECT_NEAR(r.nodes.back().y, c.joined_y, 1e-12) << c.what;
    EXPECT_EQ(r.edges.back().from, r.nodes.size() - 1) << c.what;
    EXPECT_EQ(r.edges.back().to, g.nodes.size()) << c.what;
  }
}

TEST(RegionWaypointAttachment, ProjectionNodeRecord)
{
  std::vector<kr::NodeRecord> nodes(3, grid_node(0, 0));
  // 0.39 / 0.1 and 10 - 1 - 0.17 / 0.1 truncate to column 3 and row 7.
  EXPECT_EQ(kg::add_projection_node(nodes, {0.39, 0.17}, 0.1, {0.0, 0.0}, 10, 10), 3u);
  const kr::NodeRecord & p = nodes[3];
  EXPECT_EQ(p.name, "voronoi_3");
  EXPECT_EQ(p.x, 0.39);
  EXPECT_EQ(p.y, 0.17);
  EXPECT_EQ(p.img_x, 3);
  EXPECT_EQ(p.img_y, 7);
  EXPECT_FALSE(p.clearance_m.has_value());
  EXPECT_EQ(p.type, std::string(kr::kGridNodeType));
}

TEST(RegionWaypointAttachment, WithoutEdgesOrWaypoints)
{
  const Graph lone = graph_of({{0, 0}}, {});
  const Outcome no_edges = attach(lone, {waypoint("W1", 1, 1), waypoint("W2", 2, 2)});
  EXPECT_EQ(no_edges.metrics, "");
  EXPECT_EQ(no_edges.err,
    "WARNING: waypoint 'W1' could not connect because the route graph has no edges\n"
    "WARNING: waypoint 'W2' could not connect because the route graph has no edges\n");
  EXPECT_EQ(positions(no_edges.result.nodes, 0), "g(0.000,0.000) W1(1.000,1.000) W2(2.000,2.000)");
  EXPECT_TRUE(no_edges.result.edges.empty());
  EXPECT_EQ(no_edges.result.waypoint_indices, (std::vector<std::size_t>{1, 2}));

  const Graph line = graph_of({{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 2}});
  const Outcome no_waypoints = attach(line, {});
  EXPECT_EQ(no_waypoints.metrics, "waypoint_eligible_component_nodes = 3\n");
  EXPECT_EQ(no_waypoints.result.edges, line.edges);
  EXPECT_EQ(no_waypoints.result.nodes.size(), 3u);
  EXPECT_TRUE(no_waypoints.result.waypoint_indices.empty());
}

// A waypoint on a node keeps its zero-length connection through the pruning, trimming
// included: its node is no dead end, and the waypoint stays in its component.
TEST(RegionWaypointAttachment, WaypointOnANodeSurvivesPruning)
{
  const Graph line = graph_of({{0, 0}, {1, 0}, {2, 0}, {5, 5}, {6, 5}}, {{0, 1}, {1, 2}, {3, 4}});
  const Outcome run = attach(line, {waypoint("W1", 0, 0), waypoint("W2", 2, 0.5)});
  std::ostringstream metrics;
  const kg::RouteGraph pruned = kg::prune_to_waypoints(
    run.result.nodes, run.result.edges, run.result.waypoint_indices, true, metrics);
  EXPECT_EQ(positions(pruned.nodes, 0),
    "voronoi_0(0.000,0.000) voronoi_1(1.000,0.000) voronoi_2(2.000,0.000) W1(0.000,0.000) "
    "W2(2.000,0.500)");
  EXPECT_EQ(edge_text(pruned.edges), "0>1 1>0 1>2 2>1 3>0 0>3 4>2 2>4");
  EXPECT_EQ(pruned.edges[4].length_m, 0.0);
  EXPECT_EQ(pruned.edges[5].length_m, 0.0);
}

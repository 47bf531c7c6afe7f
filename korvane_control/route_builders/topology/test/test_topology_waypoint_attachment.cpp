/*
 * Checks how user waypoints are joined to a route graph: each is linked to the nearest eligible
 * edge, by snapping to an end or splitting the edge at a connector node, or to the nearest node
 * when no edge is eligible. Drawn cases fix the resulting nodes, edges and metrics, including
 * links refused by a clearance check and the preference for the largest part of the graph. The
 * last test compares the library with literal_attach, a plain step-by-step form, on random graphs.
 * New nodes are appended and existing indices stay valid, so the expected edges can name nodes by
 * index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "graph_fixtures.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_topology/waypoint_attachment.hpp"

namespace kt = korvane_topology;
namespace kr = korvane_route_builders;
using graph_test::names_of;
using graph_test::node_at;
using graph_test::same_nodes;
using Edges = std::vector<kt::GraphEdge>;
using Nodes = std::vector<kt::GraphNode>;

namespace
{

// The map: 100 x 100 pixels, origin (0, 0).
const kr::MapOrigin kOrigin{0.0, 0.0};
constexpr int kSide = 100;

kt::GraphNode waypoint(double x, double y, const std::string & name = "wp")
{
  return node_at(x, y, "waypoint", name);
}

// Every link is clear: the map has no obstacle.
kt::AttachResult attach(
  const Nodes & nodes, const Edges & edges, const Nodes & waypoints, double resolution = 0.05)
{
  // Collects the warnings so that the check below can demand none.
  std::ostringstream err;
  kt::AttachResult result = kt::add_user_waypoints_to_graph(nodes, edges, waypoints, resolution,
      kOrigin, kSide, kSide, [](const kr::MapPoint &, const kr::MapPoint &) {return true;}, err);
  // This also holds where waypoints stay unconnected because the graph offers no candidate: the
  // warning belongs to links that were refused.
  EXPECT_EQ(err.str(), "");
  return result;
}

// The order of the entries matters: other code here reads metrics by position, such as metrics[1]
// for the connectors and metrics[4] for the unconnected waypoints.
kt::MetricCounts counts(
  std::int64_t added, std::int64_t connectors, std::int64_t edges, std::int64_t split,
  std::int64_t unconnected)
{
  return {{"waypoint_nodes_added", added}, {"waypoint_projection_nodes_added", connectors},
    {"waypoint_edges_added", edges}, {"waypoint_edges_split", split},
    {"waypoint_unconnected", unconnected}};
}

// Two samples at (0, 0) and (1, 0) joined by one edge.
const Nodes kSegment = {node_at(0, 0), node_at(1, 0)};

}  // namespace

TEST(TopologyWaypointAttachment, Cases)
{
  // The waypoint (1, 1) is 1 m from both the edge 0-1 and the edge 2-3; the one listed first is
  // split.
  const Nodes corners = {node_at(0, 0), node_at(2, 0), node_at(0, 2), node_at(2, 2)};
  struct Case
  {
    const char * what;
    Nodes nodes;
    Edges edges;
    Nodes waypoints;
    double resolution;
    Edges expected_edges;
    kt::MetricCounts metrics;
  };
  const double d = std::hypot(0.02, 0.5);
  // The snap distance is half a pixel, at least 1e-6. At 0.05 m per pixel that is 0.025: a foot
  // 0.02 from node 0 joins that node, while one at 0.026 removes the edge and appends the halves
  // 0.026 and 0.974 around connector 2, then the link from waypoint 3. In the last case the second
  // waypoint lies right on the first one's link, but that edge touches a waypoint, so it joins
  // connector 2 from 2.9 m away.
  const std::vector<Case> cases = {
    {"no waypoints", kSegment, {{1, 0, 7.0}, {1, 0, 8.0}}, {}, 0.05, {{1, 0, 7.0}, {1, 0, 8.0}},
      counts(0, 0, 0, 0, 0)},
    {"nodes without edges: nearest node, lowest on ties, later waypoints too",
      {node_at(0, 0), node_at(4, 0)}, {}, {waypoint(1, 0), waypoint(3, 0), waypoint(2, 0)}, 0.05,
      {{2, 0, 1.0}, {3, 1, 1.0}, {4, 0, 2.0}}, counts(3, 0, 3, 0, 0)},
    {"no nodes: unconnected", {}, {}, {waypoint(1, 0), waypoint(2, 0)}, 0.05, {},
      counts(2, 0, 0, 0, 2)},
    {"waypoint-only graph: unconnected", {waypoint(0, 0)}, {}, {waypoint(1, 0)}, 0.05, {},
      counts(1, 0, 0, 0, 1)},
    {"snap to the first node", kSegment, {{0, 1, 1.0}}, {waypoint(0.02, 0.5)}, 0.05,
      {{0, 1, 1.0}, {2, 0, d}}, counts(1, 0, 1, 0, 0)},
    {"snap to the second node", kSegment, {{0, 1, 1.0}}, {waypoint(0.98, 0.5)}, 0.05,
      {{0, 1, 1.0}, {2, 1, d}}, counts(1, 0, 1, 0, 0)},
    {"beyond the end: that node", kSegment, {{0, 1, 1.0}}, {waypoint(4, 4)}, 0.05,
      {{0, 1, 1.0}, {2, 1, 5.0}}, counts(1, 0, 1, 0, 0)},
    {"close to both ends: the first stored", {node_at(0, 0), node_at(0.01, 0)}, {{1, 0, 0.01}},
      {waypoint(0.005, 0.3)}, 0.05, {{1, 0, 0.01}, {2, 1, std::hypot(0.005, 0.3)}},
      counts(1, 0, 1, 0, 0)},
    {"snap distance 0.025 at 0.05 m per pixel: no snap at 0.026",
      kSegment, {{0, 1, 1.0}}, {waypoint(0.026, 0.5)}, 0.05,
      {{0, 2, 0.026}, {2, 1, 0.974}, {3, 2, 0.5}}, counts(1, 1, 1, 1, 0)},
    {"resolution 0: snap 1e-6", kSegment, {{0, 1, 1.0}}, {waypoint(5e-7, 0.5)}, 0.0,
      {{0, 1, 1.0}, {2, 0, std::hypot(5e-7, 0.5)}}, counts(1, 0, 1, 0, 0)},
    {"negative resolution: snap 1e-6", kSegment, {{0, 1, 1.0}}, {waypoint(2e-6, 0.5)}, -1.0,
      {{0, 2, 2e-6}, {2, 1, 1 - 2e-6}, {3, 2, 0.5}}, counts(1, 1, 1, 1, 0)},
    {"degenerate edge: its first node", {node_at(0, 0), node_at(5e-7, 0)}, {{1, 0, 0.0}},
      {waypoint(0.3, 0.4)}, 0.05, {{1, 0, 0.0}, {2, 1, std::hypot(0.3 - 5e-7, 0.4)}},
      counts(1, 0, 1, 0, 0)},
    {"equal distances: the earlier edge", corners, {{2, 3, 2.0}, {0, 1, 2.0}},
      {waypoint(1, 1)}, 0.05, {{0, 1, 2.0}, {2, 4, 1.0}, {4, 3, 1.0}, {5, 4, 1.0}},
      counts(1, 1, 1, 1, 0)},
    {"self-loop never nearest", {node_at(0, 0), node_at(5, 0), node_at(10, 0)},
      {{0, 0, 0.0}, {1, 2, 5.0}}, {waypoint(0, 0.1)}, 0.05,
      {{0, 0, 0.0}, {1, 2, 5.0}, {3, 1, std::hypot(5, 0.1)}}, counts(1, 0, 1, 0, 0)},
    {"within 1e-9 m of its node: one zero-length edge", kSegment, {{0, 1, 1.0}},
      {waypoint(0, 5e-10)}, 0.05, {{0, 1, 1.0}, {2, 0, 0.0}}, counts(1, 0, 1, 0, 0)},
    {"far waypoint joined all the same", kSegment, {{0, 1, 1.0}}, {waypoint(50, 80)}, 0.05,
      {{0, 1, 1.0}, {2, 1, std::hypot(49, 80)}}, counts(1, 0, 1, 0, 0)},
    {"edges touching a waypoint are not eligible", kSegment, {{0, 1, 1.0}},
      {waypoint(0.5, 3), waypoint(0.5, 2.9)}, 0.05,
      {{0, 2, 0.5}, {2, 1, 0.5}, {3, 2, 3.0}, {4, 2, 2.9}}, counts(2, 1, 2, 1, 0)},
  };
  for (const Case & tc : cases) {
    const kt::AttachResult out = attach(tc.nodes, tc.edges, tc.waypoints, tc.resolution);
    // Fatal, because the loop indexes both lists by the same i.
    ASSERT_EQ(out.edges.size(), tc.expected_edges.size()) << tc.what;
    for (std::size_t i = 0; i < out.edges.size(); ++i) {
      EXPECT_EQ(out.edges[i].a_idx, tc.expected_edges[i].a_idx) << tc.what << " edge " << i;
      EXPECT_EQ(out.edges[i].b_idx, tc.expected_edges[i].b_idx) << tc.what << " edge " << i;
      // Lengths such as 0.974 come out of rounded arithmetic, so they are compared with a
      // tolerance and the indices exactly.
      EXPECT_NEAR(out.edges[i].length_m, tc.expected_edges[i].length_m, 1e-12)
        << tc.what << " edge " << i;
    }
    EXPECT_EQ(out.metrics, tc.metrics) << tc.what;
    // The nodes grow by one for each waypoint, linked or not, and by one for each connector.
    EXPECT_EQ(out.nodes.size(), tc.nodes.size() + tc.waypoints.size() +
      static_cast<std::size_t>(out.metrics[1].second)) << tc.what;
  }
}

// A candidate is taken only if the link to it and, for a split, both halves of the edge are clear;
// otherwise the next nearest is tried. Whatever is refused must leave the graph's edges as they
// were.
TEST(TopologyWaypointAttachment, OnlyClearLinksJoin)
{
  // 4 x 4 m at 0.1 m: an edge A from (1, 2) to (3, 2) and an edge B from (1, 0.5) to
  // (3, 0.5), each its own part; the waypoint at (2, 1.5) is nearer to A.
  const Nodes two = {node_at(1, 2), node_at(3, 2), node_at(1, 0.5), node_at(3, 0.5)};
  const Edges edges = {{0, 1, 2.0}, {2, 3, 2.0}};
  // Blocked cells by (column, row); row 39 - 10 y.
  const auto grid_with = [](const std::vector<std::pair<int, int>> & blocked) {
      kr::Grid<float> grid(40, 40, 0.0f);
      for (const auto & [col, row] : blocked) {
        // The pairs are column first, the grid is row first.
        grid(row, col) = 1.0f;
      }
      return grid;
    };
  std::vector<std::pair<int, int>> wall_above;  // y = 1.8, between the waypoint and A
  std::vector<std::pair<int, int>> wall_below;  // y = 0.9, between the waypoint and B
  // The walls span x from 0.5 to 3.5, wider than the edges' 1 to 3, so a slanting link to an
  // edge's end is stopped as well: from (2, 1.5) to (1, 2) it crosses y = 1.8 at x = 1.4.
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
    Nodes nodes;
    Edges edges;
    kr::Grid<float> inflated;
    double joined_y;  // of the node the waypoint joins; NaN when it joins none
    std::string err;
  };
  // NaN is unequal even to itself, which is why the loop asks std::isnan.
  const double none = std::nan("");
  // The waypoint (2, 1.5) itself falls into column 20, row 39 - 15 = 24; blocking that one cell
  // rules out every link.
  const std::vector<Case> cases = {
    {"all free: the nearest", two, edges, grid_with({}), 2.0, ""},
    {"a wall before the nearest: the next", two, edges, grid_with(wall_above), 0.5, ""},
    // The split halves count too: A crosses a blocked cell at (2.5, 2).
    {"a half of the nearest edge not clear", two, edges, grid_with({{25, 19}}), 0.5, ""},
    {"nothing clear: left unlinked", two, edges, grid_with(both), none, unlinked},
    {"the waypoint's own cell blocked", two, edges, grid_with({{20, 24}}), none, unlinked},
    {"no edges: the nearest node in sight", two, {}, grid_with(wall_above), 0.5, ""},
    {"no edges, no node in sight: left unlinked", two, {}, grid_with(both), none, unlinked},
  };
  for (const Case & c : cases) {
    std::ostringstream err;
    const kt::AttachResult out = kt::add_user_waypoints_to_graph(c.nodes, c.edges,
        {waypoint(2, 1.5, "W")}, 0.1, kOrigin, 40, 40,
        kr::LineCheck(c.inflated, 0.1, kOrigin), err);
    EXPECT_EQ(err.str(), c.err) << c.what;
    if (std::isnan(c.joined_y)) {
      // No split may be left over from a candidate that was tried and refused.
      EXPECT_EQ(out.edges, c.edges) << c.what;
      EXPECT_EQ(out.nodes.size(), c.nodes.size() + 1) << c.what;
      EXPECT_EQ(out.metrics, counts(1, 0, 0, 0, 1)) << c.what;
      continue;
    }
    ASSERT_FALSE(out.edges.empty()) << c.what;
    // The waypoint's own link is appended last, after the halves of a split edge, and runs from
    // the waypoint to the node it joins.
    const kt::GraphEdge & link = out.edges.back();
    ASSERT_EQ(out.nodes[static_cast<std::size_t>(link.a_idx)].type, "waypoint") << c.what;
    EXPECT_NEAR(out.nodes[static_cast<std::size_t>(link.b_idx)].y, c.joined_y, 1e-12) << c.what;
  }
}

// Splitting removes the pair in both orientations; one surviving copy would bypass the connector.
TEST(TopologyWaypointAttachment, MidEdgeSplit)
{
  // 120 nodes; the edge 0-1 is stored in both orientations and is the nearest.
  Nodes nodes = {node_at(0, 0), node_at(1, 0)};
  // Filler that moves the connector to index 120, which its name has to carry. The nodes stand at
  // x = 4, farther from the waypoint than the edge 0-1.
  for (int i = 2; i < 120; ++i) {
    nodes.push_back(node_at(4, 1 + i, "junction", "j"));
  }
  kt::GraphNode wp = waypoint(0.5, -0.3, "dock");
  // Optional fields are set so that the comparison further down shows the waypoint arriving
  // unchanged.
  wp.theta = 1.25;
  wp.img_x = 10;
  const kt::AttachResult out =
    attach(nodes, {{0, 1, 1.0}, {2, 3, 1.0}, {1, 0, 1.0}}, {wp});
  ASSERT_EQ(out.nodes.size(), 122u);
  const kt::GraphNode & connector = out.nodes[120];
  EXPECT_EQ(connector.name, "connector_120");
  EXPECT_EQ(connector.type, "connector");
  EXPECT_EQ(connector.x, 0.5);
  EXPECT_EQ(connector.y, 0.0);
  // Column 0.5 / 0.05 = 10; y = 0 is the bottom row, 99 of 0 to 99.
  EXPECT_EQ(connector.img_x, 10);
  EXPECT_EQ(connector.img_y, 99);
  EXPECT_FALSE(connector.clearance_m || connector.degree || connector.theta ||
    connector.merge_weight || connector.trace_x);
  EXPECT_TRUE(same_nodes({out.nodes[121]}, {wp}));
  // The untouched edge 2-3 moves to the front, followed by the halves in the stored direction and
  // the waypoint's link.
  EXPECT_EQ(out.edges, (Edges{{2, 3, 1.0}, {0, 120, 0.5}, {120, 1, 0.5}, {121, 120, 0.3}}));
  // One split is counted although two stored copies were removed.
  EXPECT_EQ(out.metrics, counts(1, 1, 1, 1, 0));
}

TEST(TopologyWaypointAttachment, TheLargestPartOverANearerFragment)
{
  // A corridor's ridge of `main` nodes 0.1 m apart along y = 0 from x = 0, and a 1.2 m ridge
  // fragment between two pillars at y = 0.8 beside it, its own part of the graph.
  const auto graph = [](int main) {
      Nodes nodes;
      Edges edges;
      for (int i = 0; i < main; ++i) {
        nodes.push_back(node_at(0.1 * i, 0.0));
        if (i > 0) {
          edges.push_back(kt::GraphEdge{i - 1, i, 0.1});
        }
      }
      nodes.push_back(node_at(5.0, 0.8));
      nodes.push_back(node_at(6.2, 0.8));
      // No edge leads from these two nodes to the ridge, which makes them a separate part.
      edges.push_back(kt::GraphEdge{main, main + 1, 1.2});
      return std::make_pair(nodes, edges);
    };
  struct Case
  {
    const char * what;
    int main;
    kt::GraphNode waypoint;
    double joined_y;  // of the node the waypoint joins: 0 on the ridge, 0.8 on the fragment
  };
  // A part holding at most 1 % of the nodes gives way to the largest part if that has an edge
  // within 1 m. With 200 ridge nodes the fragment is 2 of 202, about 0.99 %; with 150 it is 2 of
  // 152, about 1.3 %. At y = 1.0 the ridge is exactly at the limit and still wins.
  const std::vector<Case> cases = {
    {"fragment 0.2 m, ridge 0.65 m: the ridge", 200, waypoint(5.65, 0.6), 0.0},
    {"the ridge farther than 1 m: the fragment", 200, waypoint(5.65, 1.3), 0.8},
    {"the ridge just within 1 m", 200, waypoint(5.65, 1.0), 0.0},
    // 2 of 152 nodes are more than 1 %: the nearer edge stays.
    {"a fragment of more than 1 %", 150, waypoint(5.65, 0.6), 0.8},
    {"the nearest edge on the ridge", 200, waypoint(5.65, 0.3), 0.0},
  };
  for (const Case & c : cases) {
    const auto [nodes, edges] = graph(c.main);
    const kt::AttachResult out = attach(nodes, edges, {c.waypoint});
    ASSERT_FALSE(out.edges.empty()) << c.what;
    const kt::GraphEdge & link = out.edges.back();
    ASSERT_EQ(out.nodes[static_cast<std::size_t>(link.a_idx)].type, "waypoint") << c.what;
    EXPECT_NEAR(out.nodes[static_cast<std::size_t>(link.b_idx)].y, c.joined_y, 1e-12) << c.what;
    // The foot at x = 5.65 is 0.05 from the ridge nodes at 5.6 and 5.7, beyond the snap distance
    // of 0.025, and farther still from the fragment's ends, so every case splits an edge.
    EXPECT_EQ(out.metrics, counts(1, 1, 1, 1, 0)) << c.what;
  }
}

TEST(TopologyWaypointAttachment, NearestSearches)
{
  const Nodes nodes = {node_at(0, 0), waypoint(0, 0.1), node_at(3, 0), node_at(0, 3)};
  EXPECT_FALSE(kt::nearest_graph_edge_projection(waypoint(1, 1), nodes, {}));
  // The one edge touches node 1, a waypoint, and is not eligible.
  EXPECT_FALSE(kt::nearest_graph_edge_projection(waypoint(1, 1), nodes, {{0, 1, 0.1}}));
  // The query (1, 2) is 2 m from the edge along y = 0 and 1 m from the one along x = 0.
  const auto edge = kt::nearest_graph_edge_projection(waypoint(1, 2), nodes,
      {{0, 1, 0.1}, {2, 0, 3.0}, {3, 0, 3.0}});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->a_idx, 3);
  EXPECT_EQ(edge->b_idx, 0);
  // Measured from the stored first node: from (0, 3) down to the foot (0, 2) is 1 of 3 m.
  EXPECT_DOUBLE_EQ(edge->t, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(edge->distance, 1.0);
  EXPECT_DOUBLE_EQ(edge->projection.y, 2.0);

  // Node 1 would be nearest at 1.5 m but is a waypoint; nodes 0 and 2 tie, and the lower index
  // wins.
  const auto node = kt::nearest_graph_node(waypoint(1.5, 0.1), nodes);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->index, 0);
  EXPECT_DOUBLE_EQ(node->distance, std::hypot(1.5, 0.1));
  EXPECT_FALSE(kt::nearest_graph_node(waypoint(0, 0), {waypoint(1, 1)}));

  // The connector's pixel rounds half to even and is clamped into the image.
  Nodes grown;
  // 0.125 / 0.05 is 2.5, which rounds to column 2, not 3. y = -7 would be row 99 + 140 = 239 and
  // is held at 99.
  EXPECT_EQ(kt::add_projection_node(grown, {0.125, -7.0}, 0.05, kOrigin, kSide, kSide), 0);
  EXPECT_EQ(grown[0].img_x, 2);
  EXPECT_EQ(grown[0].img_y, 99);
  EXPECT_EQ(names_of(grown), (std::vector<std::string>{"connector_0"}));
}

namespace
{

// The attachment as it is written out: the nearest edge searched over the current lists for
// every waypoint, a split edge removed at once, the seen pairs rebuilt from the whole current
// edge list before every edge added.
kt::AttachResult literal_attach(Nodes nodes, Edges edges, const Nodes & waypoints)
{
  // Has to equal the default of attach, which the comparison relies on.
  const double resolution = 0.05;
  kt::AttachResult r{{}, {}, counts(0, 0, 0, 0, 0)};
  const auto seen_of = [](const Edges & list) {
      kt::SeenEdges seen;
      for (const kt::GraphEdge & e : list) {
        seen.insert(kt::ordered_pair(e.a_idx, e.b_idx));
      }
      return seen;
    };
  for (const kt::GraphNode & w : waypoints) {
    std::optional<std::int64_t> connect;
    // Searching the current lists makes halves created for an earlier waypoint candidates for the
    // next one.
    if (const auto p = kt::nearest_graph_edge_projection(w, nodes, edges)) {
      // These references are good only until add_projection_node appends to nodes, which may move
      // the storage; after that the code goes by index.
      const kt::GraphNode & a = nodes[static_cast<std::size_t>(p->a_idx)];
      const kt::GraphNode & b = nodes[static_cast<std::size_t>(p->b_idx)];
      const double snap = std::max(resolution * 0.5, 1e-6);
      // The first stored end is tested first, so a foot close to both ends joins that one.
      if (std::hypot(p->projection.x - a.x, p->projection.y - a.y) <= snap) {
        connect = p->a_idx;
      } else if (std::hypot(p->projection.x - b.x, p->projection.y - b.y) <= snap) {
        connect = p->b_idx;
      } else {
        edges = kt::remove_edge_pair(edges, p->a_idx, p->b_idx);
        kt::SeenEdges seen = seen_of(edges);
        const std::int64_t c =
          kt::add_projection_node(nodes, p->projection, resolution, kOrigin, kSide, kSide);
        ++r.metrics[1].second;
        ++r.metrics[3].second;
        kt::add_straight_edge(edges, nodes, p->a_idx, c, seen);
        // Rebuilt because the list now holds the first half.
        seen = seen_of(edges);
        kt::add_straight_edge(edges, nodes, c, p->b_idx, seen);
        connect = c;
      }
    } else if (const auto n = kt::nearest_graph_node(w, nodes)) {
      connect = n->index;
    }
    // Taken after a connector may have been added, so the waypoint's index follows the
    // connector's.
    const auto w_idx = static_cast<std::int64_t>(nodes.size());
    nodes.push_back(w);
    ++r.metrics[0].second;
    if (!connect) {
      ++r.metrics[4].second;
      continue;
    }
    kt::SeenEdges seen = seen_of(edges);
    const std::size_t before = edges.size();
    kt::add_straight_edge(edges, nodes, w_idx, *connect, seen);
    // The waypoint's index is new, so the pair cannot have been seen; an unchanged size means the
    // two nodes coincide. The link is then added by hand with length 0, so that the waypoint is
    // not left loose.
    if (edges.size() == before) {
      edges.push_back(kt::GraphEdge{w_idx, *connect, 0.0});
    }
    ++r.metrics[2].second;
  }
  r.nodes = std::move(nodes);
  r.edges = std::move(edges);
  return r;
}

}  // namespace

// literal_attach knows neither the clearance check nor the preference for the largest part. attach
// calls every link clear, and these graphs stay far below 100 nodes, so a single node is already
// more than 1 % and the preference cannot apply.
TEST(TopologyWaypointAttachment, EqualsTheLiteralFormOnRandomGraphs)
{
  std::mt19937 engine(515);
  std::uniform_real_distribution<double> place(0.0, 5.0);
  for (int graph = 0; graph < 200; ++graph) {
    // Nodes on a coarse lattice (so that some coincide and some waypoints sit on nodes), edges
    // with copies, reversed copies and self-loops, waypoints among the nodes too.
    std::uniform_int_distribution<int> lattice(0, 8);
    Nodes nodes;
    // Every seventh graph has no nodes; the others have 2 to 24.
    const int node_count = graph % 7 == 0 ? 0 : 2 + graph % 23;
    for (int i = 0; i < node_count; ++i) {
      // Every ninth node is a waypoint already, so its edges and the node itself must be passed
      // over.
      nodes.push_back(node_at(0.5 * lattice(engine), 0.5 * lattice(engine),
        i % 9 == 8 ? "waypoint" : "sample", "n" + std::to_string(i)));
    }
    Edges edges;
    if (node_count > 0) {
      std::uniform_int_distribution<std::int64_t> pick(0, node_count - 1);
      // When graph is a multiple of 5 there are no edges, which exercises the nearest-node path.
      for (int e = 0; e < (graph % 5) * node_count / 2; ++e) {
        const std::int64_t a = pick(engine);
        const std::int64_t b = e % 11 == 10 ? a : pick(engine);
        edges.push_back(kt::GraphEdge{a, b, 1.0});
      }
    }
    Nodes waypoints;
    for (int k = 0; k < 1 + graph % 9; ++k) {
      // Every fourth waypoint is put exactly on an existing node when there is one, to reach the
      // zero-length link.
      waypoints.push_back(k % 4 == 3 && node_count > 0 ?
        waypoint(nodes[static_cast<std::size_t>(k % node_count)].x,
        nodes[static_cast<std::size_t>(k % node_count)].y, "on") :
        waypoint(place(engine), place(engine), "w" + std::to_string(k)));
    }
    const kt::AttachResult fast = attach(nodes, edges, waypoints);
    const kt::AttachResult literal = literal_attach(nodes, edges, waypoints);
    // Nodes come first, since differing nodes would make the edge indices incomparable.
    ASSERT_TRUE(same_nodes(fast.nodes, literal.nodes)) << graph;
    ASSERT_EQ(fast.edges, literal.edges) << graph;
    ASSERT_EQ(fast.metrics, literal.metrics) << graph;
  }
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"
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

kt::AttachResult attach(
  const Nodes & nodes, const Edges & edges, const Nodes & waypoints, double resolution = 0.05)
{
  return kt::add_user_waypoints_to_graph(nodes, edges, waypoints, resolution, kOrigin, kSide,
           kSide);
}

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
    {"within 1e-9 m of its node: two zero-length edges", kSegment, {{0, 1, 1.0}},
      {waypoint(0, 5e-10)}, 0.05, {{0, 1, 1.0}, {2, 0, 0.0}, {0, 2, 0.0}},
      counts(1, 0, 1, 0, 0)},
    {"far waypoint joined all the same", kSegment, {{0, 1, 1.0}}, {waypoint(50, 80)}, 0.05,
      {{0, 1, 1.0}, {2, 1, std::hypot(49, 80)}}, counts(1, 0, 1, 0, 0)},
    {"edges touching a waypoint are not eligible", kSegment, {{0, 1, 1.0}},
      {waypoint(0.5, 3), waypoint(0.5, 2.9)}, 0.05,
      {{0, 2, 0.5}, {2, 1, 0.5}, {3, 2, 3.0}, {4, 2, 2.9}}, counts(2, 1, 2, 1, 0)},
  };
  for (const Case & tc : cases) {
    const kt::AttachResult out = attach(tc.nodes, tc.edges, tc.waypoints, tc.resolution);
    ASSERT_EQ(out.edges.size(), tc.expected_edges.size()) << tc.what;
    for (std::size_t i = 0; i < out.edges.size(); ++i) {
      EXPECT_EQ(out.edges[i].a_idx, tc.expected_edges[i].a_idx) << tc.what << " edge " << i;
      EXPECT_EQ(out.edges[i].b_idx, tc.expected_edges[i].b_idx) << tc.what << " edge " << i;
      EXPECT_NEAR(out.edges[i].length_m, tc.expected_edges[i].length_m, 1e-12)
        << tc.what << " edge " << i;
    }
    EXPECT_EQ(out.metrics, tc.metrics) << tc.what;
    EXPECT_EQ(out.nodes.size(), tc.nodes.size() + tc.waypoints.size() +
      static_cast<std::size_t>(out.metrics[1].second)) << tc.what;
  }
}

TEST(TopologyWaypointAttachment, MidEdgeSplit)
{
  // 120 nodes; the edge 0-1 is stored in both orientations and is the nearest.
  Nodes nodes = {node_at(0, 0), node_at(1, 0)};
  for (int i = 2; i < 120; ++i) {
    nodes.push_back(node_at(4, 1 + i, "junction", "j"));
  }
  kt::GraphNode wp = waypoint(0.5, -0.3, "dock");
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
  EXPECT_EQ(connector.img_x, 10);
  EXPECT_EQ(connector.img_y, 99);
  EXPECT_FALSE(connector.clearance_m || connector.degree || connector.theta ||
    connector.merge_weight || connector.trace_x);
  EXPECT_TRUE(same_nodes({out.nodes[121]}, {wp}));
  EXPECT_EQ(out.edges, (Edges{{2, 3, 1.0}, {0, 120, 0.5}, {120, 1, 0.5}, {121, 120, 0.3}}));
  EXPECT_EQ(out.metrics, counts(1, 1, 1, 1, 0));
}

TEST(TopologyWaypointAttachment, NearestSearches)
{
  const Nodes nodes = {node_at(0, 0), waypoint(0, 0.1), node_at(3, 0), node_at(0, 3)};
  EXPECT_FALSE(kt::nearest_graph_edge_projection(waypoint(1, 1), nodes, {}));
  EXPECT_FALSE(kt::nearest_graph_edge_projection(waypoint(1, 1), nodes, {{0, 1, 0.1}}));
  const auto edge = kt::nearest_graph_edge_projection(waypoint(1, 2), nodes,
      {{0, 1, 0.1}, {2, 0, 3.0}, {3, 0, 3.0}});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->a_idx, 3);
  EXPECT_EQ(edge->b_idx, 0);
  EXPECT_DOUBLE_EQ(edge->t, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(edge->distance, 1.0);
  EXPECT_DOUBLE_EQ(edge->projection.y, 2.0);

  const auto node = kt::nearest_graph_node(waypoint(1.5, 0.1), nodes);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->index, 0);
  EXPECT_DOUBLE_EQ(node->distance, std::hypot(1.5, 0.1));
  EXPECT_FALSE(kt::nearest_graph_node(waypoint(0, 0), {waypoint(1, 1)}));

  // The connector's pixel rounds half to even and is clamped into the image.
  Nodes grown;
  EXPECT_EQ(kt::add_projection_node(grown, {0.125, -7.0}, 0.05, kOrigin, kSide, kSide), 0);
  EXPECT_EQ(grown[0].img_x, 2);
  EXPECT_EQ(grown[0].img_y, 99);
  EXPECT_EQ(names_of(grown), (std::vector<std::string>{"connector_0"}));
}

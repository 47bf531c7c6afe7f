/*
 * Checks the merging of close, directly joined graph nodes at three levels: the type a merged pair
 * takes, the fields, names and edges after one contraction, and the repeated contraction until no
 * edge qualifies. Small tables fix the rules with exact numbers. Then random graphs go through
 * both the library routine and a plain loop written here, and the two results must be identical.
 * The plain loop shares the library's single steps, so that comparison tests the order and choice
 * of contractions, while the tables test the steps themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"
#include "korvane_topology/close_node_merging.hpp"

namespace kt = korvane_topology;
using graph_test::names_of;
using graph_test::node_at;
using graph_test::nodes_on_x;
using graph_test::same_nodes;
using Edges = std::vector<kt::GraphEdge>;

namespace
{

// The contraction loop pass by pass: deduplicate, scan for the shortest qualifying edge in
// pair order, contract it, start again.
kt::MergeResult literal_merge_loop(
  std::vector<kt::GraphNode> nodes, Edges edges, double radius)
{
  std::int64_t count = 0;
  if (radius <= 0.0 || nodes.size() < 2 || edges.empty()) {
    // This early return hands the edges back as given, without the deduplication that the loop
    // would do; UntilStableRecordsAndNoOpInputs expects the same of the library routine.
    return {nodes, edges, {{"merged_close_edge_pairs", 0}, {"merged_close_nodes_removed", 0}}};
  }
  while (true) {
    // Runs at the top of every pass because a contraction moves a node and so changes the lengths
    // of its edges. It must also come before `best` is chosen, since `best` points into this
    // vector, and before the indices are used to look up nodes.
    edges = kt::recompute_unique_edges(nodes, edges);
    const kt::GraphEdge * best = nullptr;
    for (const kt::GraphEdge & edge : edges) {
      // A waypoint at either end protects the edge whatever its length. A length equal to the
      // radius still qualifies.
      if (nodes[static_cast<std::size_t>(edge.a_idx)].type == "waypoint" ||
        nodes[static_cast<std::size_t>(edge.b_idx)].type == "waypoint" || edge.length_m > radius)
      {
        continue;
      }
      // The strict comparison keeps the first of equally short edges. With nodes at x = 0, 1, 2,
      // both edges measure 1 and the pair (0, 1) is contracted first.
      if (best == nullptr || edge.length_m < best->length_m) {
        best = &edge;
      }
    }
    if (best == nullptr) {
      // Each contraction removes exactly one node, so one counter serves both metrics. It also
      // bounds the loop, as the node list shrinks on every pass that does not return.
      return {nodes, edges, {{"merged_close_edge_pairs", count},
        {"merged_close_nodes_removed", count}}};
    }
    // The result goes into a separate graph because `best` still points into `edges`; it dangles
    // once `edges` is replaced below and must not be read after that.
    kt::Graph merged = kt::merge_node_pair_average(nodes, edges, best->a_idx, best->b_idx);
    nodes = std::move(merged.nodes);
    edges = std::move(merged.edges);
    ++count;
  }
}

// Taking the lists by value leaves the caller's own untouched, so a test can compare them with the
// result or pass them to the literal loop afterwards.
kt::MergeResult merge(std::vector<kt::GraphNode> nodes, Edges edges, double radius)
{
  return kt::merge_directly_connected_close_nodes_until_stable(nodes, edges, radius);
}

}  // namespace

TEST(TopologyCloseNodeMerging, TypePriority)
{
  struct Case
  {
    const char * a, * b, * expected;
  };
  // The rows rank waypoint over junction, junction over endpoint and endpoint over sample.
  // Connector and unknown tie, so the first argument wins there. The match is case-sensitive:
  // "Junction" has no rank of its own and loses to sample.
  const std::vector<Case> cases = {
    {"junction", "sample", "junction"}, {"sample", "junction", "junction"},
    {"sample", "endpoint", "endpoint"}, {"unknown", "sample", "sample"},
    {"connector", "unknown", "connector"}, {"unknown", "connector", "unknown"},
    {"waypoint", "junction", "waypoint"}, {"endpoint", "waypoint", "waypoint"},
    {"endpoint", "junction", "junction"}, {"sample", "sample", "sample"},
    {"Junction", "sample", "sample"},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kt::merged_node_type(tc.a, tc.b), tc.expected) << tc.a << " + " << tc.b;
  }
}

TEST(TopologyCloseNodeMerging, PairAverageFields)
{
  struct Case
  {
    const char * what;
    kt::GraphNode kept, removed;
    kt::GraphNode expected;  // of the merged fields only: weight, count, type, name, etc.
  };
  // The node arrives by value, so each row edits its own copy and `s` stays the plain base for the
  // next one.
  const auto with = [](kt::GraphNode n, auto && set) {set(n); return n;};
  const kt::GraphNode s = node_at(0.0, 0.0, "sample");
  // The larger degree wins. A missing clearance counts as 0, so 0.4 and none give 0.2. Pixels are
  // averaged by weight and ties go to even: 10.5 becomes 10, 11.5 becomes 12, and (3 * 0 + 1 * 10)
  // / 4 = 2.5 becomes 2. A pixel on only one node survives only if that is the kept node. A
  // missing weight counts as 1, and a missing count follows the weight, so 2.0 and none give 3.0
  // and 3.
  const std::vector<Case> cases = {
    {"degree 3 and 1", with(s, [](auto & n) {n.degree = 3;}), with(s, [](auto & n) {n.degree = 1;}),
      with(s, [](auto & n) {n.degree = 3;})},
    {"degree on the removed only", s, with(s, [](auto & n) {n.degree = 1;}),
      with(s, [](auto & n) {n.degree = 1;})},
    {"no degree", s, s, s},
    {"clearance on one node", with(s, [](auto & n) {n.clearance_m = 0.4;}), s,
      with(s, [](auto & n) {n.clearance_m = 0.2;})},
    {"img_x 10 and 11", with(s, [](auto & n) {n.img_x = 10;}), with(s, [](auto & n) {n.img_x = 11;}),
      with(s, [](auto & n) {n.img_x = 10;})},
    {"img_x 11 and 12", with(s, [](auto & n) {n.img_x = 11;}), with(s, [](auto & n) {n.img_x = 12;}),
      with(s, [](auto & n) {n.img_x = 12;})},
    {"img_y on the kept only", with(s, [](auto & n) {n.img_y = 7;}), s,
      with(s, [](auto & n) {n.img_y = 7;})},
    {"img_x on the removed only", s, with(s, [](auto & n) {n.img_x = 5;}), s},
    {"img_x weighted 3 : 1", with(s, [](auto & n) {n.img_x = 0; n.merge_weight = 3.0;}),
      with(s, [](auto & n) {n.img_x = 10;}),
      with(s, [](auto & n) {n.img_x = 2; n.merge_weight = 4.0; n.merged_node_count = 4;})},
    {"weight 2.0 without count", with(s, [](auto & n) {n.merge_weight = 2.0;}), s,
      with(s, [](auto & n) {n.merge_weight = 3.0; n.merged_node_count = 3;})},
    {"trace and theta are the kept node's",
      with(s, [](auto & n) {n.trace_x = 4; n.theta = 1.5;}),
      with(s, [](auto & n) {n.trace_x = 9; n.trace_y = 9;}),
      with(s, [](auto & n) {n.trace_x = 4; n.theta = 1.5;})},
  };
  for (const Case & tc : cases) {
    const kt::Graph out = kt::merge_node_pair_average({tc.kept, tc.removed}, {}, 0, 1);
    ASSERT_EQ(out.nodes.size(), 1u) << tc.what;
    kt::GraphNode expected = tc.expected;
    // The rows' nodes are named "sample_raw"; the merge renames the survivor after its type and
    // its index 0.
    expected.name = "sample_0";
    // Rows that set no weight merge two nodes of weight 1, so 2.0 and 2 are filled in here instead
    // of being repeated in each row.
    if (!expected.merge_weight) {
      expected.merge_weight = 2.0;
      expected.merged_node_count = 2;
    }
    EXPECT_TRUE(same_nodes(out.nodes, {expected})) << tc.what;
  }
}

TEST(TopologyCloseNodeMerging, PairAverageIndicesNamesAndEdges)
{
  // Equal indices: the inputs come back.
  const std::vector<kt::GraphNode> three = nodes_on_x({0.0, 1.0, 2.0});
  // The duplicates and the wrong lengths show that nothing is recomputed when both indices are
  // equal.
  const Edges edges = {{1, 0, 5.0}, {1, 0, 6.0}};
  const kt::Graph same = kt::merge_node_pair_average(three, edges, 1, 1);
  EXPECT_TRUE(same_nodes(same.nodes, three));
  EXPECT_EQ(same.edges, edges);

  // The lower index stays, whichever argument names it; names follow the new indices.
  std::vector<kt::GraphNode> nodes = {
    node_at(0, 0, "connector", "connector_0"), node_at(1, 0, "unknown", "x"),
    node_at(2, 0, "connector", "connector_2"), node_at(3, 0, "waypoint", "dock"),
    node_at(4, 0, "sample", "sample_9"), node_at(5, 0, "", "plain"),
    node_at(6, 0, "junction", "junction_1")};
  // Node 5 folds into node 2, at x = (2 + 5) / 2 = 3.5, and the empty type loses to connector. The
  // junction moves from index 6 to 5 and is renamed to match, and sample_9 becomes sample_4, while
  // "x" and "dock" keep their names.
  const kt::Graph out = kt::merge_node_pair_average(nodes, {}, 5, 2);
  EXPECT_EQ(names_of(out.nodes), (std::vector<std::string>{
    "connector_0", "x", "connector_2", "dock", "sample_4", "junction_5"}));
  EXPECT_EQ(out.nodes[2].type, "connector");
  EXPECT_EQ(out.nodes[2].x, 3.5);
  // Two empty types leave no type to inherit, so the survivor becomes "unknown" and is named after
  // that.
  const kt::Graph unknowns = kt::merge_node_pair_average(
    {node_at(0, 0, "", "a"), node_at(1, 0, "", "b")}, {}, 1, 0);
  EXPECT_EQ(unknowns.nodes[0].type, "unknown");
  EXPECT_EQ(unknowns.nodes[0].name, "unknown_0");

  // A shared neighbour keeps one edge, measured from the merged place; the contracted edge
  // and every other edge between the pair go.
  const std::vector<kt::GraphNode> tri = {node_at(0, 0), node_at(2, 0), node_at(1, 3)};
  // The pair merges at (1, 0), which is 3.0 from the node at (1, 3); the stored lengths of 1.0
  // play no part. That node's index drops from 2 to 1.
  const kt::Graph folded = kt::merge_node_pair_average(
    tri, {{0, 1, 2.0}, {1, 0, 2.0}, {0, 2, 1.0}, {2, 1, 1.0}}, 0, 1);
  EXPECT_EQ(folded.edges, (Edges{{0, 1, 3.0}}));
}

TEST(TopologyCloseNodeMerging, UntilStable)
{
  struct Case
  {
    const char * what;
    std::vector<kt::GraphNode> nodes;
    Edges edges;
    double radius;
    std::vector<double> xs;  // positions of the nodes that remain
    Edges expected;
    std::int64_t merged;
  };
  // Its distance of 0.01 is well inside the radius of 0.04 used below, so only its type can
  // prevent the merge.
  kt::GraphNode far_waypoint = node_at(0.01, 0.0, "waypoint", "wp");
  // Lengths are measured again from the nodes: a stored 0.5 does not let the pair 0.5000001 apart
  // merge. At radius 1.6 the first merge lands at 0.5, 1.5 from the last node, and the second at
  // (2 * 0.5 + 2) / 3 = 1. At radius 2 the first merge widens a gap of 2 to 2.5, so the second
  // never happens. Coincident nodes lose their zero-length edge and so have nothing left to
  // contract.
  const std::vector<Case> cases = {
    {"nothing in reach: edges deduplicated", nodes_on_x({0, 1, 2}),
      {{2, 1, 9.0}, {1, 2, 9.0}, {0, 1, 9.0}}, 0.5, {0, 1, 2}, {{0, 1, 1.0}, {1, 2, 1.0}}, 0},
    {"edge equal to the radius merged", nodes_on_x({0, 0.5}), {{0, 1, 0.5}}, 0.5, {0.25}, {}, 1},
    {"edge just longer kept", nodes_on_x({0, 0.5000001}), {{0, 1, 0.5}}, 0.5, {0, 0.5000001},
      {{0, 1, 0.5000001}}, 0},
    {"x = 0, 1, 2 at 1.6: one node at 1", nodes_on_x({0, 1, 2}), {{0, 1, 1}, {1, 2, 1}}, 1.6,
      {1.0}, {}, 2},
    {"x = 0, 1, 3 at 2: two nodes", nodes_on_x({0, 1, 3}), {{0, 1, 1}, {1, 2, 2}}, 2.0,
      {0.5, 3.0}, {{0, 1, 2.5}}, 1},
    {"waypoint protected", {node_at(0, 0), far_waypoint}, {{0, 1, 0.01}}, 0.04, {0, 0.01},
      {{0, 1, 0.01}}, 0},
    {"coincident pair not merged", nodes_on_x({0, 0}), {{0, 1, 0.0}}, 1.0, {0, 0}, {}, 0},
  };
  for (const Case & tc : cases) {
    const kt::MergeResult out = merge(tc.nodes, tc.edges, tc.radius);
    std::vector<double> xs;
    for (const kt::GraphNode & n : out.nodes) {
      xs.push_back(n.x);
    }
    EXPECT_EQ(xs, tc.xs) << tc.what;
    EXPECT_EQ(out.edges, tc.expected) << tc.what;
    EXPECT_EQ(out.metrics, (kt::MetricCounts{{"merged_close_edge_pairs", tc.merged},
      {"merged_close_nodes_removed", tc.merged}})) << tc.what;
  }
}

TEST(TopologyCloseNodeMerging, UntilStableRecordsAndNoOpInputs)
{
  // A sample and a junction 0.03 m apart at radius 0.05.
  std::vector<kt::GraphNode> pair = {node_at(0, 0, "sample"), node_at(0.03, 0, "junction")};
  // Both nodes weigh 1, so x is the midpoint 0.015. The junction's type wins although the sample
  // has the lower index that is kept.
  const kt::MergeResult out = merge(pair, {{0, 1, 0.03}}, 0.05);
  ASSERT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(out.nodes[0].type, "junction");
  EXPECT_EQ(out.nodes[0].name, "junction_0");
  EXPECT_EQ(out.nodes[0].x, 0.015);
  EXPECT_EQ(out.nodes[0].merge_weight, 2.0);
  EXPECT_EQ(out.nodes[0].merged_node_count, 2);

  // Weight 3 after two merges; renaming after a removal below other nodes.
  std::vector<kt::GraphNode> row = nodes_on_x({0, 1, 2});
  // Weights add up over merges: 1 + 1 = 2 for the first pair, then 2 + 1 = 3 with the last node.
  const kt::MergeResult three = merge(row, {{0, 1, 1}, {1, 2, 1}}, 1.6);
  EXPECT_EQ(three.nodes[0].merge_weight, 3.0);
  EXPECT_EQ(three.nodes[0].merged_node_count, 3);
  // Only the first two nodes are within 0.2 of each other. Their removal shifts the rest down by
  // one, so junction_12 becomes junction_2 while the waypoint keeps "dock".
  std::vector<kt::GraphNode> named = {node_at(0, 0, "sample", "s"), node_at(0.1, 0, "sample", "t"),
    node_at(5, 0, "waypoint", "dock"), node_at(9, 0, "junction", "junction_12")};
  EXPECT_EQ(names_of(merge(named, {{0, 1, 0.1}, {1, 3, 1}}, 0.2).nodes),
    (std::vector<std::string>{"sample_0", "dock", "junction_2"}));

  // Radius 0 or less, one node, no edges: the inputs unchanged, duplicates included.
  const Edges raw = {{1, 0, 0.1}, {0, 1, 0.1}};
  struct NoOp
  {
    const char * what;
    std::vector<kt::GraphNode> nodes;
    Edges edges;
    double radius;
  };
  for (const NoOp & tc : std::vector<NoOp>{
      {"radius 0", nodes_on_x({0, 0.1}), raw, 0.0},
      {"negative radius", nodes_on_x({0, 0.1}), raw, -1.0},
      {"one node", nodes_on_x({0}), raw, 1.0},
      {"no edges", nodes_on_x({0, 0.1}), {}, 1.0}})
  {
    const kt::MergeResult same = merge(tc.nodes, tc.edges, tc.radius);
    EXPECT_TRUE(same_nodes(same.nodes, tc.nodes)) << tc.what;
    EXPECT_EQ(same.edges, tc.edges) << tc.what;
    EXPECT_EQ(same.metrics, (kt::MetricCounts{{"merged_close_edge_pairs", 0},
      {"merged_close_nodes_removed", 0}})) << tc.what;
  }
}

TEST(TopologyCloseNodeMerging, EqualsTheLiteralLoopOnRandomGraphs)
{
  // The fixed seed gives the same engine output on each run, so a graph number in a failure
  // message can be reproduced.
  std::mt19937 engine(4021);
  const std::vector<std::string> types = {"sample", "sample", "junction", "endpoint", "waypoint",
    "connector", ""};
  for (int graph = 0; graph < 500; ++graph) {
    const int n = std::uniform_int_distribution<int>(2, 40)(engine);
    // Coarse positions give equal lengths and coincident nodes; fine ones give neither.
    const bool coarse = graph % 2 == 0;
    // Coarse cells allow only 7 x 7 places for up to 40 nodes, which forces ties between edges and
    // exercises the rule that picks the first.
    std::uniform_int_distribution<int> cell(0, coarse ? 6 : 1000000);
    const double scale = coarse ? 0.1 : 1e-6;
    std::vector<kt::GraphNode> nodes;
    for (int i = 0; i < n; ++i) {
      kt::GraphNode node = node_at(cell(engine) * scale, cell(engine) * scale,
          types[std::uniform_int_distribution<std::size_t>(0, types.size() - 1)(engine)],
          "n" + std::to_string(i));
      if (engine() % 2) {
        node.img_x = static_cast<std::int64_t>(engine() % 50);
        node.img_y = static_cast<std::int64_t>(engine() % 50);
      }
      if (engine() % 2) {
        node.clearance_m = (engine() % 100) * 0.01;
      }
      if (engine() % 3 == 0) {
        node.degree = static_cast<std::int64_t>(engine() % 4);
      }
      nodes.push_back(node);
    }
    Edges edges;
    const int m = std::uniform_int_distribution<int>(0, 3 * n)(engine);
    // The range includes -1 and n, both outside the node list, and can also draw the same end
    // twice, so malformed edges and self-loops are part of the comparison.
    std::uniform_int_distribution<std::int64_t> end(-1, n);
    for (int k = 0; k < m; ++k) {
      edges.push_back({end(engine), end(engine), 1.0});
    }
    // About one radius in eleven is negative, which sends the graph through the early return.
    const double radius = std::uniform_real_distribution<double>(-0.05, 0.5)(engine);
    const kt::MergeResult fast = merge(nodes, edges, radius);
    const kt::MergeResult slow = literal_merge_loop(nodes, edges, radius);
    // Fields are compared exactly, without a tolerance, so the library routine must contract in
    // the same order and do the same arithmetic as the literal loop.
    ASSERT_TRUE(same_nodes(fast.nodes, slow.nodes)) << "graph " << graph;
    ASSERT_EQ(fast.edges, slow.edges) << "graph " << graph;
    ASSERT_EQ(fast.metrics, slow.metrics) << "graph " << graph;
  }
}

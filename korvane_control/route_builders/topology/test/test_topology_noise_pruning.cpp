/*
 * Checks how a graph loses its short dead-end branches and its undersized components. The helpers
 * build graphs from bare index lists: a star whose three long arms make node 0 a root, an optional
 * spur on it, and further edges appended on top. A table test runs such graphs through
 * prune_noisy_graph_features and compares survivors and counters; a second test looks at the
 * returned names and edge lists, with and without a removal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"
#include "korvane_topology/noise_pruning.hpp"

namespace kt = korvane_topology;
using graph_test::names_of;
using graph_test::node_at;
using Edges = std::vector<kt::GraphEdge>;

namespace
{

// `count` nodes named by their index ("n<i>"), of type "sample" unless `types` says otherwise.
// Pruning reads only the stored edge lengths, so the positions do not matter.
std::vector<kt::GraphNode> nodes_of(int count, const std::map<int, std::string> & types = {})
{
  std::vector<kt::GraphNode> nodes;
  for (int i = 0; i < count; ++i) {
    const auto it = types.find(i);
    // The index is also stored as the x position, so the table test can still tell which node
    // survived after pruning has given it another name.
    nodes.push_back(node_at(i, 0, it == types.end() ? "sample" : it->second, "n" + std::to_string(i)));
  }
  return nodes;
}

// A root 0 with three long arms 0-1-2, 0-3-4, 0-5-6 (1 m per edge), the spur's edges appended
// from node 7 on: spur {a, b} is 0-7 (a) and 7-8 (b), the leaf last.
Edges star_with_spur(const std::vector<double> & spur)
{
  Edges edges = {{0, 1, 1}, {1, 2, 1}, {0, 3, 1}, {3, 4, 1}, {0, 5, 1}, {5, 6, 1}};
  // Spur nodes take the indices from 7 on, so the node list must hold 7 plus the number of
  // lengths: {0.125, 0.0625, 0.0625} adds 0-7, 7-8 and 8-9 and needs nodes_of(10).
  std::int64_t previous = 0;
  std::int64_t next = 7;
  for (double length : spur) {
    edges.push_back({previous, next, length});
    previous = next++;
  }
  return edges;
}

Edges with_edges(Edges edges, const Edges & more)
{
  edges.insert(edges.end(), more.begin(), more.end());
  return edges;
}

// The expected counters of one pruning run. The two merge counters are fixed at 0, and the total
// is derived as component nodes plus leaf nodes, so counts(1, 1, 3, 3) expects 4 removed nodes.
kt::MetricCounts counts(
  std::int64_t components, std::int64_t component_nodes, std::int64_t branches,
  std::int64_t leaf_nodes)
{
  return {{"pruned_small_components", components},
    {"pruned_small_component_nodes", component_nodes}, {"pruned_short_leaf_branches", branches},
    {"pruned_short_leaf_nodes", leaf_nodes}, {"merged_close_edge_pairs", 0},
    {"merged_close_nodes_removed", 0}, {"pruned_total_nodes", component_nodes + leaf_nodes}};
}

}  // namespace

TEST(TopologyNoisePruning, Cases)
{
  struct Case
  {
    const char * what;
    std::vector<kt::GraphNode> nodes;
    Edges edges;
    // A leaf branch goes when its summed length is at most this many metres, unless a waypoint or
    // connector on it protects it.
    double limit;
    // A component with fewer nodes than this goes: 4 drops a chain of three, while 0 and 1 drop
    // nothing.
    std::int64_t min_component;
    std::vector<std::string> kept;
    kt::MetricCounts metrics;
  };
  const std::vector<std::string> star = {"n0", "n1", "n2", "n3", "n4", "n5", "n6"};
  auto with = [](std::vector<std::string> names, std::vector<std::string> more) {
      names.insert(names.end(), more.begin(), more.end());
      return names;
    };
  // Junction 0 with spurs 0-1 and 0-2 (0.1 m) and an arm 0-3 (0.15 m) to the root 3 of three
  // long arms.
  const Edges two_spurs_and_arm = {{0, 1, 0.1}, {0, 2, 0.1}, {0, 3, 0.15}, {3, 4, 1}, {4, 5, 1},
    {3, 6, 1}, {6, 7, 1}, {3, 8, 1}, {8, 9, 1}};
  // The junction cases show that pruning repeats. With a limit of 0.2, spurs 0-1 and 0-2 go, node
  // 0 is left with one edge, and 0-3 at 0.15 becomes a leaf branch that goes too: three branches,
  // three nodes. With 0.14 that last chain stays. The lengths 0.125, 0.0625 and 0.0625 are exact
  // in binary, so their sum is 0.25 without rounding and tests the boundary itself.
  const std::vector<Case> cases = {
    {"spur exactly the limit goes", nodes_of(8), star_with_spur({0.25}), 0.25, 4, star,
      counts(0, 0, 1, 1)},
    {"spur just longer stays", nodes_of(8), star_with_spur({0.2500001}), 0.25, 4,
      with(star, {"n7"}), counts(0, 0, 0, 0)},
    {"multi-edge spur summed, root edge included", nodes_of(10),
      star_with_spur({0.125, 0.0625, 0.0625}), 0.25, 4, star, counts(0, 0, 1, 3)},
    {"multi-edge spur over the limit stays", nodes_of(10),
      star_with_spur({0.125, 0.0625, 0.0625}), 0.2, 4, with(star, {"n7", "n8", "n9"}),
      counts(0, 0, 0, 0)},
    {"limit 0: spurs stay, fragments go", nodes_of(10),
      with_edges(star_with_spur({0.01}), {{8, 9, 1}}), 0.0, 4, with(star, {"n7"}),
      counts(1, 2, 0, 0)},
    {"minimum 1 keeps fragments", nodes_of(10), with_edges(star_with_spur({0.01}), {{8, 9, 1}}),
      0.0, 1, with(star, {"n7", "n8", "n9"}), counts(0, 0, 0, 0)},
    {"minimum 0 keeps fragments", nodes_of(3), {}, 1.0, 0, {"n0", "n1", "n2"},
      counts(0, 0, 0, 0)},
    {"minimum 4 drops a three-node chain", nodes_of(3), {{0, 1, 1}, {1, 2, 1}}, 1.0, 4, {},
      counts(1, 3, 0, 0)},
    {"no edges: every node goes", nodes_of(3), {}, 1.0, 2, {}, counts(3, 3, 0, 0)},
    {"empty lists", {}, {}, 1.0, 4, {}, counts(0, 0, 0, 0)},
    {"chain without a root stays however short", nodes_of(4),
      {{0, 1, 0.01}, {1, 2, 0.01}, {2, 3, 0.01}}, 1.0, 0, {"n0", "n1", "n2", "n3"},
      counts(0, 0, 0, 0)},
    {"junction with three spurs: spurs, then the lone junction", nodes_of(4),
      {{0, 1, 0.1}, {0, 2, 0.1}, {0, 3, 0.1}}, 0.2, 2, {}, counts(1, 1, 3, 3)},
    {"two spurs, then the junction's chain along the arm", nodes_of(10), two_spurs_and_arm, 0.2,
      4, {"n3", "n4", "n5", "n6", "n7", "n8", "n9"}, counts(0, 0, 3, 3)},
    {"two spurs; the chain along the arm is too long", nodes_of(10), two_spurs_and_arm, 0.14,
      4, {"n0", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}, counts(0, 0, 2, 2)},
    {"waypoint leaf keeps its spur", nodes_of(8, {{7, "waypoint"}}), star_with_spur({0.1}), 0.2,
      4, with(star, {"n7"}), counts(0, 0, 0, 0)},
    {"connector on the spur keeps it", nodes_of(9, {{7, "connector"}}),
      star_with_spur({0.05, 0.05}), 0.2, 4, with(star, {"n7", "n8"}), counts(0, 0, 0, 0)},
    {"protected junction is still a root", nodes_of(8, {{0, "waypoint"}}),
      star_with_spur({0.1}), 0.2, 4, star, counts(0, 0, 1, 1)},
  };
  for (const Case & tc : cases) {
    const kt::PruneResult out =
      kt::prune_noisy_graph_features(tc.nodes, tc.edges, tc.limit, tc.min_component);
    // Survivors keep their records; sample nodes renamed after a removal carry new indices,
    // so compare by position, which pruning never changes.
    std::vector<std::string> kept;
    for (const kt::GraphNode & node : out.nodes) {
      kept.push_back("n" + std::to_string(static_cast<int>(node.x)));
    }
    EXPECT_EQ(kept, tc.kept) << tc.what;
    EXPECT_EQ(out.metrics, tc.metrics) << tc.what;
  }
}

TEST(TopologyNoisePruning, RemovalRenumbersAndKeepsUntouchedListsWhole)
{
  // Nothing to prune: the very lists come back, duplicates and names untouched.
  const std::vector<kt::GraphNode> nodes = nodes_of(8);
  // At 5 m the spur is far over the limit of 0.2, and the 1-0 edge added next repeats 0-1 the
  // other way round, so a rebuild that merged or reordered edges would show in the comparison.
  Edges edges = star_with_spur({5.0});
  edges.push_back({1, 0, 1});
  const kt::PruneResult same = kt::prune_noisy_graph_features(nodes, edges, 0.2);
  EXPECT_EQ(same.edges, edges);
  EXPECT_EQ(names_of(same.nodes), names_of(nodes));

  // A removed spur renames the survivors and renumbers the edges.
  const kt::PruneResult out =
    kt::prune_noisy_graph_features(nodes_of(8), star_with_spur({0.1}), 0.2);
  EXPECT_EQ(names_of(out.nodes), (std::vector<std::string>{
    "sample_0", "sample_1", "sample_2", "sample_3", "sample_4", "sample_5", "sample_6"}));
  // The removed node 7 had the highest index, so nodes 0 to 6 keep theirs and the expected list is
  // the star without its spur edge.
  EXPECT_EQ(out.edges, (Edges{{0, 1, 1}, {1, 2, 1}, {0, 3, 1}, {3, 4, 1}, {0, 5, 1}, {5, 6, 1}}));
}

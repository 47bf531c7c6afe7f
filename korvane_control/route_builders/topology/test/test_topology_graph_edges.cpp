/*
 * Checks the edge-list operations of a topology graph and the PairSet container. Most tests are
 * tables: each row holds an edge list and the expected result, and a loop runs the function under
 * test and names the row on failure. The adjacency built from an edge list is also the input of
 * the component search, so its skipping of self-loops and outside ends shapes both. PairSet is run
 * side by side with a std::set, which serves as the model for its return values, size and sorted
 * content.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph_fixtures.hpp"
#include "korvane_topology/graph_edges.hpp"

namespace kt = korvane_topology;
using graph_test::distance;
using graph_test::names_of;
using graph_test::node_at;
using graph_test::nodes_on_x;
using Edges = std::vector<kt::GraphEdge>;

namespace
{

// Neighbour lists of an adjacency as (neighbour, length) in map order.
std::vector<std::vector<std::pair<std::int64_t, double>>> listed(const kt::Adjacency & adjacency)
{
  // Flattens the maps into plain vectors of pairs so that gtest can compare them, with neighbour
  // order included in the comparison.
  std::vector<std::vector<std::pair<std::int64_t, double>>> out;
  for (const kt::NeighbourMap & map : adjacency) {
    out.emplace_back();
    for (const auto & entry : map) {
      out.back().emplace_back(entry.node, entry.length_m);
    }
  }
  return out;
}

// Five nodes at distinct places: x = 0, 1, 3, 6, 10.
std::vector<kt::GraphNode> five_nodes()
{
  return nodes_on_x({0.0, 1.0, 3.0, 6.0, 10.0});
}

}  // namespace

// An edge is entered at both of its ends. Of repeated edges the shortest length counts, whichever
// direction it was given in. In the last row node 0 meets neighbour 2 first at 3.0 and then
// neighbour 1; the copy of length 0.5 lowers the stored length of 2 but leaves it ahead of 1.
TEST(TopologyGraphEdges, AdjacencyKeepsShortestLengthAndFirstInsertionOrder)
{
  using Lists = std::vector<std::vector<std::pair<std::int64_t, double>>>;
  struct Case
  {
    const char * what;
    Edges edges;
    // Signed on purpose of the table: a count of zero or below must give an empty adjacency even
    // when edges are present.
    std::int64_t node_count;
    Lists expected;
  };
  const std::vector<Case> cases = {
    {"no edges", {}, 3, {{}, {}, {}}},
    {"node count 0 skips every edge", {{0, 1, 1.0}}, 0, {}},
    {"negative node count", {{0, 1, 1.0}}, -2, {}},
    {"self-loop skipped", {{2, 2, 0.5}, {0, 1, 1.0}}, 3, {{{1, 1.0}}, {{0, 1.0}}, {}}},
    {"later shorter copy wins in both directions", {{0, 1, 2.0}, {1, 0, 1.5}}, 2,
      {{{1, 1.5}}, {{0, 1.5}}}},
    {"later longer copy loses", {{0, 1, 1.0}, {1, 0, 1.5}}, 2, {{{1, 1.0}}, {{0, 1.0}}}},
    {"end outside the nodes skipped", {{0, 5, 1.0}, {-1, 2, 1.0}}, 5, {{}, {}, {}, {}, {}}},
    {"shorter length keeps the neighbour's place", {{0, 2, 3.0}, {0, 1, 1.0}, {2, 0, 0.5}}, 3,
      {{{2, 0.5}, {1, 1.0}}, {{0, 1.0}}, {{0, 0.5}}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(listed(kt::build_graph_adjacency(tc.edges, tc.node_count)), tc.expected) << tc.what;
  }
}

TEST(TopologyGraphEdges, AdjacencyOfAManyNeighbourNode)
{
  // Node 0 with 20 neighbours, each offered twice, the second time
  // shorter for the even ones: order by first insertion, the shorter lengths stored.
  Edges edges;
  // Descending order makes 20 the first neighbour inserted and 1 the last, with lengths from 30.0
  // down to 11.0.
  for (std::int64_t j = 20; j >= 1; --j) {
    edges.push_back({0, j, 10.0 + j});
  }
  for (std::int64_t j = 1; j <= 20; ++j) {
    // The second offers come in ascending order, so re-inserting a neighbour would disturb the
    // descending order. An even j offers j, which beats 10 + j; an odd j offers 100.0, which loses
    // to lengths of at most 29.0.
    edges.push_back({j, 0, j % 2 == 0 ? 1.0 * j : 100.0});
  }
  const kt::Adjacency adjacency = kt::build_graph_adjacency(edges, 21);
  ASSERT_EQ(adjacency[0].size(), 20u);
  std::int64_t expected_node = 20;
  for (const auto & entry : adjacency[0]) {
    EXPECT_EQ(entry.node, expected_node);
    // For example neighbour 20 ends with 20.0 from the second offer, and neighbour 19 keeps 29.0
    // from the first.
    EXPECT_EQ(entry.length_m, expected_node % 2 == 0 ? 1.0 * expected_node : 10.0 + expected_node);
    // find returns a pointer that is null for an absent neighbour, so this must stop the test
    // before the next line dereferences it. Together they check that both directions hold the same
    // length.
    ASSERT_NE(adjacency[static_cast<std::size_t>(entry.node)].find(0), nullptr);
    EXPECT_EQ(adjacency[static_cast<std::size_t>(entry.node)].find(0)->length_m, entry.length_m);
    --expected_node;
  }
  // Node 21 is one past the last node and was never offered as a neighbour.
  EXPECT_EQ(adjacency[0].find(21), nullptr);
}

// Members are ascending inside a component, and the components follow their smallest member,
// independent of edge order: {4, 0}, {1, 3} and {3, 2} give {0, 4} before {1, 2, 3}. A node
// without edges, or with a self-loop only, forms a component of its own.
TEST(TopologyGraphEdges, Components)
{
  using Sets = std::vector<std::vector<std::int64_t>>;
  struct Case
  {
    const char * what;
    Edges edges;
    std::int64_t node_count;
    Sets expected;
  };
  const std::vector<Case> cases = {
    {"two pairs and a lone node", {{0, 1, 1.0}, {3, 4, 1.0}}, 5, {{0, 1}, {2}, {3, 4}}},
    {"no edges: one per node", {}, 3, {{0}, {1}, {2}}},
    {"no nodes", {}, 0, {}},
    {"ordered by smallest member", {{4, 0, 1.0}, {1, 3, 1.0}, {3, 2, 1.0}}, 5, {{0, 4}, {1, 2, 3}}},
    {"cycle and self-loop", {{0, 1, 1.0}, {1, 2, 1.0}, {2, 0, 1.0}, {3, 3, 1.0}}, 4,
      {{0, 1, 2}, {3}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kt::graph_components(kt::build_graph_adjacency(tc.edges, tc.node_count)),
      tc.expected) << tc.what;
  }
}

// Removing 1 and 3 from five nodes moves 0, 2, 4 to 0, 1, 2, so edge {4, 2} becomes {2, 1} with
// its direction and length kept. A removal set that names no node still cleans the edges, where
// the first copy of a pair stays even if a later one is shorter. Only an empty set returns the
// edge list untouched, self-loops and outside ends included.
TEST(TopologyGraphEdges, CompactionRenumbersAndDropsEdges)
{
  struct Case
  {
    const char * what;
    Edges edges;
    kt::NodeSet remove;
    std::size_t node_count;
    Edges expected;
  };
  const std::vector<Case> cases = {
    {"removal {1, 3}", {{4, 2, 1.0}, {1, 2, 1.0}, {0, 4, 2.5}, {3, 0, 1.0}}, {1, 3}, 3,
      {{2, 1, 1.0}, {0, 2, 2.5}}},
    {"removal {7}: copies, self-loops and outside ends go",
      {{0, 1, 2.0}, {1, 0, 1.5}, {2, 2, 0.5}, {0, 5, 1.0}, {-1, 3, 1.0}, {3, 4, 1.0}}, {7}, 5,
      {{0, 1, 2.0}, {3, 4, 1.0}}},
    {"empty set keeps everything", {{0, 1, 2.0}, {1, 0, 1.5}, {2, 2, 0.5}, {0, 5, 1.0}}, {}, 5,
      {{0, 1, 2.0}, {1, 0, 1.5}, {2, 2, 0.5}, {0, 5, 1.0}}},
  };
  for (const Case & tc : cases) {
    const kt::Graph out = kt::compact_graph_after_prune(five_nodes(), tc.edges, tc.remove);
    EXPECT_EQ(out.nodes.size(), tc.node_count) << tc.what;
    EXPECT_EQ(out.edges, tc.expected) << tc.what;
  }
  // Without nodes there is nothing an edge could join, so the edge goes too.
  const kt::Graph empty = kt::compact_graph_after_prune({}, {{0, 1, 1.0}}, {2});
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.edges.empty());
}

TEST(TopologyGraphEdges, CompactionRenamesIndexNamedTypes)
{
  std::vector<kt::GraphNode> nodes = {
    node_at(0, 0, "endpoint", "endpoint_1"), node_at(1, 0, "sample", "sample_4"),
    node_at(2, 0, "waypoint", "dock"), node_at(3, 0, "connector", "connector_3"),
    node_at(4, 0, "junction", "junction_1"), node_at(5, 0, "sample", "sample_dense_2"),
    node_at(6, 0, "Junction", "odd_case")};
  // An optional member set on a node that survives, to show that compaction moves whole records.
  nodes[4].clearance_m = 0.7;
  // Without removal nothing is renamed.
  EXPECT_EQ(names_of(kt::compact_graph_after_prune(nodes, {}, {}).nodes),
    names_of(nodes));
  // Removing 1 and 3 puts the old node 4 at index 2, hence junction_1 becomes junction_2, and
  // sample_dense_2 becomes sample_3. The waypoint keeps its own name, and so does the type
  // "Junction", because types are matched with case.
  const kt::Graph out = kt::compact_graph_after_prune(nodes, {}, {1, 3});
  EXPECT_EQ(names_of(out.nodes), (std::vector<std::string>{
    "endpoint_0", "dock", "junction_2", "sample_3", "odd_case"}));
  // The records themselves survive, fields and all.
  EXPECT_EQ(out.nodes[2].clearance_m, 0.7);
  // Index 2 still has the position of the old node 4: the index and name change, the place does
  // not.
  EXPECT_EQ(out.nodes[2].x, 4.0);
  // A removal set naming no node still renames.
  EXPECT_EQ(names_of(kt::compact_graph_after_prune(nodes, {}, {7}).nodes),
    (std::vector<std::string>{"endpoint_0", "sample_1", "dock", "connector_3", "junction_4",
      "sample_5", "odd_case"}));
}

// Lengths given with the edges are ignored and measured again from the positions. Each pair
// appears once with the smaller index first and the list is sorted by pair, so {3, 1, 9.0} becomes
// {1, 3, 5.0} from x = 1 and x = 6.
TEST(TopologyGraphEdges, RecomputeUniqueEdges)
{
  const std::vector<kt::GraphNode> nodes = five_nodes();
  // Nodes 0 and 1 share a place, so an edge between them measures zero and is dropped whatever
  // length it was given.
  std::vector<kt::GraphNode> coincident = nodes_on_x({0.0, 0.0, 2.0});
  struct Case
  {
    const char * what;
    // A reference, so the node lists must be declared before the table and outlive it.
    const std::vector<kt::GraphNode> & nodes;
    Edges edges;
    Edges expected;
  };
  const std::vector<Case> cases = {
    {"empty", nodes, {}, {}},
    {"self-loop", nodes, {{2, 2, 0.5}}, {}},
    {"two copies: one edge, measured", nodes, {{0, 1, 2.0}, {1, 0, 1.5}}, {{0, 1, 1.0}}},
    {"end outside the nodes", nodes, {{0, 5, 1.0}, {-1, 0, 1.0}}, {}},
    {"sorted by pair, smaller index first", nodes, {{3, 1, 9.0}, {0, 2, 9.0}, {1, 3, 9.0}},
      {{0, 2, 3.0}, {1, 3, 5.0}}},
    {"coincident pair dropped", coincident, {{0, 1, 1.0}, {2, 1, 1.0}}, {{1, 2, 2.0}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kt::recompute_unique_edges(tc.nodes, tc.edges), tc.expected) << tc.what;
  }
  // The length is the unrounded distance of the positions.
  const std::vector<kt::GraphNode> diagonal = {node_at(0.1, 0.2), node_at(0.4, -0.3)};
  // The stored length of 0.0 does not cause a drop; the measured one, sqrt(0.09 + 0.25) or about
  // 0.583, decides.
  EXPECT_EQ(kt::recompute_unique_edges(diagonal, {{1, 0, 0.0}}),
    (Edges{{0, 1, distance(diagonal[0], diagonal[1])}}));
}

// Unlike recompute_unique_edges, these two have no positions to go by: kept edges retain their
// stored length, direction and place in the list, as {2, 1, 1.0} does. Pairs match in either
// direction, so removing (1, 0) takes out both {0, 1} and {1, 0}.
TEST(TopologyGraphEdges, UniquePairsAndPairRemoval)
{
  struct Case
  {
    const char * what;
    Edges edges;
    Edges unique;
    std::int64_t remove_a, remove_b;
    Edges removed;
  };
  const std::vector<Case> cases = {
    {"empty", {}, {}, 0, 1, {}},
    {"self-loop", {{2, 2, 0.5}, {0, 1, 1.0}}, {{0, 1, 1.0}}, 2, 2, {{0, 1, 1.0}}},
    {"first copy wins, both copies removed", {{0, 1, 2.0}, {1, 0, 1.5}, {1, 2, 1.0}},
      {{0, 1, 2.0}, {1, 2, 1.0}}, 1, 0, {{1, 2, 1.0}}},
    {"no node list: outside ends kept", {{0, 5, 1.0}}, {{0, 5, 1.0}}, 5, 0, {}},
    {"pair not in the list", {{0, 1, 1.0}, {2, 1, 1.0}}, {{0, 1, 1.0}, {2, 1, 1.0}}, 0, 2,
      {{0, 1, 1.0}, {2, 1, 1.0}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kt::unique_edge_pairs(tc.edges), tc.unique) << tc.what;
    EXPECT_EQ(kt::remove_edge_pair(tc.edges, tc.remove_a, tc.remove_b), tc.removed) << tc.what;
  }
}

TEST(TopologyGraphEdges, MetricEntriesKeepInsertionOrder)
{
  kt::MetricCounts metrics;
  // A name asked for the first time starts at zero and goes to the end of the list; a known name
  // gives back its existing entry. So zeta reaches 2 + 3 = 5 and stays ahead of alpha.
  kt::metric_entry(metrics, "zeta") += 2;
  kt::metric_entry(metrics, "alpha") += 1;
  kt::metric_entry(metrics, "zeta") += 3;
  EXPECT_EQ(metrics, (kt::MetricCounts{{"zeta", 5}, {"alpha", 1}}));
}

TEST(PairSet, AnswersAsAnOrderedSetThroughInsertsAndErasures)
{
  // Each row draws its pairs from one index range, so that pairs repeat, a first index gets
  // more second indices than its record holds, probe runs of the hashed part collide and
  // erasures close gaps inside long runs. The lowest int64 stands for -4, so that the pair an
  // empty slot holds comes up as well. Indices far beyond the pairs held, negative ones and
  // second indices beyond 32 bits stay hashed until (or although) the records grow over them.
  struct Case
  {
    const char * what;
    std::int64_t low;
    std::int64_t high;
    // Handed to the PairSet constructor; rows with 0 start without a bound, the others set one up
    // front.
    std::size_t first_bound;
    int steps;
  };
  const std::vector<Case> cases = {
    {"few indices", -4, 40, 0, 20000},
    {"few indices, records from the start", -4, 40, 64, 20000},
    {"a node list's indices", 0, 3000, 0, 40000},
    {"a node list's indices, records for part of them", 0, 3000, 1000, 40000},
    {"indices far beyond the pairs", 0, std::int64_t{1} << 40, 0, 5000},
    {"second indices beyond 32 bits", 0, (std::int64_t{1} << 32) + 40, 0, 5000},
  };
  for (const Case & tc : cases) {
    // A fixed seed, renewed for each row, so a failing step number can be reproduced and rows do
    // not affect each other.
    std::mt19937 engine(31);
    std::uniform_int_distribution<std::int64_t> drawn(tc.low, tc.high);
    // Half the draws near the low end, so that pairs repeat in the wide ranges too.
    std::uniform_int_distribution<std::int64_t> near(tc.low, tc.low + 40);
    std::uniform_int_distribution<int> action(0, 9);
    const auto index = [&]() {
        const std::int64_t i = action(engine) < 5 ? near(engine) : drawn(engine);
        // Only the rows whose range starts at -4 can reach this replacement.
        return i == -4 ? std::numeric_limits<std::int64_t>::min() : i;
      };
    kt::PairSet set(tc.first_bound);
    std::set<kt::NodePair> reference;
    for (int k = 0; k < tc.steps; ++k) {
      const kt::NodePair pair = kt::ordered_pair(index(), index());
      const int what = action(engine);
      // Of ten equally likely values five insert, three erase and two only look up, so the set
      // tends to grow while erasures keep hitting it.
      if (what < 5) {
        // insert reports whether the pair was new, the same as the second member of std::set's
        // result. erase and count below return 0 or 1 as std::set does.
        ASSERT_EQ(set.insert(pair), reference.insert(pair).second) << tc.what << " " << k;
      } else if (what < 8) {
        ASSERT_EQ(set.erase(pair), reference.erase(pair)) << tc.what << " " << k;
      } else {
        ASSERT_EQ(set.count(pair), reference.count(pair)) << tc.what << " " << k;
      }
      // Compared after each step, so a miscount is caught where it arises rather than at the end.
      ASSERT_EQ(set.size(), reference.size()) << tc.what << " " << k;
    }
    EXPECT_EQ(set.sorted(), std::vector<kt::NodePair>(reference.begin(), reference.end())) <<
      tc.what;
  }
}

// One first index with many second indices, and pairs asked first with far indices and later
// with the records grown over them.
TEST(PairSet, KeepsPairsAcrossTheRecordsGrowth)
{
  kt::PairSet set;
  std::set<kt::NodePair> reference;
  // The lambda returns nothing because ASSERT_EQ leaves the enclosing function with a plain
  // return. A failure therefore ends only this call, and the test goes on.
  const auto insert = [&](std::int64_t a, std::int64_t b) {
      ASSERT_EQ(set.insert({a, b}), reference.insert({a, b}).second) << a << " " << b;
    };
  for (std::int64_t b = 1; b <= 50; ++b) {
    insert(7, b);  // a star: all but three of them hashed
  }
  insert(5000, 5001);  // beyond the records' reach while the set is small
  insert(4000, 4002);
  for (std::int64_t a = 0; a < 3000; ++a) {
    // (7, 8) is already there from the star, so this loop also covers a refused duplicate and adds
    // 2999 new pairs, not 3000.
    insert(a, a + 1);  // the records grow over 4000 and 5000
  }
  for (const kt::NodePair & pair : reference) {
    EXPECT_EQ(set.count(pair), 1u) << pair.first << " " << pair.second;
    // Refusing a second insert shows that growth left no pair findable in one place yet open to
    // being added again in another.
    EXPECT_FALSE(set.insert(pair)) << pair.first << " " << pair.second;
  }
  // Shares its first index with the stored pair (5000, 5001), so both indices must take part in
  // the comparison.
  EXPECT_EQ(set.count({5000, 5002}), 0u);
  EXPECT_EQ(set.erase({4000, 4002}), 1u);
  EXPECT_EQ(set.count({4000, 4002}), 0u);
  // Takes out the last and the first pair of the star; (7, 49), checked below, must survive both
  // erasures.
  EXPECT_EQ(set.erase({7, 50}), 1u);
  EXPECT_EQ(set.erase({7, 1}), 1u);
  EXPECT_EQ(set.count({7, 49}), 1u);
  // The reference was not erased from, hence the difference of three.
  EXPECT_EQ(set.size(), reference.size() - 3);
}

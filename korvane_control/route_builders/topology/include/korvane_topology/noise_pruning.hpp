// Removal of tiny disconnected fragments and short dead-end spurs from the raw topology graph.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_topology/graph_edges.hpp"

namespace korvane_topology
{

struct PruneResult
{
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  // "pruned_small_components", "pruned_small_component_nodes", "pruned_short_leaf_branches",
  // "pruned_short_leaf_nodes", "merged_close_edge_pairs", "merged_close_nodes_removed" (both
  // 0, for the merge step to add to) and "pruned_total_nodes", in this order.
  MetricCounts metrics;
};

// Drops every connected component of fewer than `min_component_node` nodes (1 or less keeps
// them all), then repeatedly every chain from a leaf through degree-2 nodes to a node of three
// or more neighbours whose summed length is at most `short_branch_length_m` (0 or less keeps
// them), dropping small components again after each round and at the end. A "waypoint" or
// "connector" leaf or degree-2 node keeps its chain. The lists come back unchanged when
// nothing goes.
PruneResult prune_noisy_graph_features(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, double short_branch_length_m,
  std::int64_t min_component_node = 4);

}  // namespace korvane_topology

#include "korvane_topology/noise_pruning.hpp"

#include <cstdint>
#include <utility>

namespace korvane_topology
{
namespace
{

bool is_protected(const GraphNode & node)
{
  return node.type == kWaypointType || node.type == kConnectorType;
}

// The state of one pruning call: the current lists, the current round's adjacency, the two
// limits and the counts.
class NoisePruner
{
public:
  NoisePruner(Graph graph, double short_branch_length_m, std::int64_t min_component_node)
  : graph_(std::move(graph)), short_branch_length_m_(short_branch_length_m),
    min_component_node_(min_component_node),
    metrics_{{"pruned_small_components", 0}, {"pruned_small_component_nodes", 0},
      {"pruned_short_leaf_branches", 0}, {"pruned_short_leaf_nodes", 0},
      {"merged_close_edge_pairs", 0}, {"merged_close_nodes_removed", 0}}
  {
  }

  PruneResult run()
  {
    remove_small_components_until_stable();
    if (short_branch_length_m_ > 0.0 && !graph_.nodes.empty() && !graph_.edges.empty()) {
      while (prune_short_leaves_once()) {
        remove_small_components_until_stable();
      }
    }
    remove_small_components_until_stable();
    metrics_.emplace_back("pruned_total_nodes",
      metrics_[1].second + metrics_[3].second + metrics_[5].second);
    return PruneResult{std::move(graph_.nodes), std::move(graph_.edges), std::move(metrics_)};
  }

private:
  // One pass of the component cleanup; the number of components and nodes it removed.
  std::pair<std::int64_t, std::int64_t> remove_small_components_once()
  {
    if (min_component_node_ <= 1 || graph_.nodes.empty() || components_checked_) {
      return {0, 0};
    }
    const Adjacency & adjacency = current_adjacency();
    NodeSet remove_nodes;
    std::int64_t removed_components = 0;
    for (const auto & component : graph_components(adjacency)) {
      if (static_cast<std::int64_t>(component.size()) < min_component_node_) {
        remove_nodes.insert(component.begin(), component.end());
        ++removed_components;
      }
    }
    if (remove_nodes.empty()) {
      // Until the lists change, another pass would find the same.
      components_checked_ = true;
      return {0, 0};
    }
    compact(remove_nodes);
    return {removed_components, static_cast<std::int64_t>(remove_nodes.size())};
  }

  void remove_small_components_until_stable()
  {
    while (true) {
      const auto [components, nodes] = remove_small_components_once();
      if (nodes == 0) {
        return;
      }
      metrics_[0].second += components;
      metrics_[1].second += nodes;
    }
  }

  // One round of short-leaf pruning on this round's adjacency; false when nothing went.
  bool prune_short_leaves_once()
  {
    current_adjacency();
    NodeSet remove_nodes;
    std::int64_t pruned_branch_count = 0;
    in_branch_.assign(graph_.nodes.size(), 0);
    for (std::int64_t leaf = 0; leaf < static_cast<std::int64_t>(graph_.nodes.size()); ++leaf) {
      if (!find_short_leaf_branch(leaf)) {
        continue;
      }
      bool fresh = true;
      for (std::int64_t node : branch_) {
        fresh = fresh && remove_nodes.count(node) == 0;
      }
      pruned_branch_count += fresh ? 1 : 0;
      remove_nodes.insert(branch_.begin(), branch_.end());
    }
    if (remove_nodes.empty()) {
      return false;
    }
    metrics_[2].second += pruned_branch_count;
    metrics_[3].second += static_cast<std::int64_t>(remove_nodes.size());
    compact(remove_nodes);
    return true;
  }

  // The adjacency of the current lists, built once per change of them.
  const Adjacency & current_adjacency()
  {
    if (!adjacency_built_) {
      adjacency_ =
        build_graph_adjacency(graph_.edges, static_cast<std::int64_t>(graph_.nodes.size()));
      adjacency_built_ = true;
    }
    return adjacency_;
  }

  void compact(const NodeSet & remove_nodes)
  {
    graph_ = compact_graph_after_prune(
      std::move(graph_.nodes), std::move(graph_.edges), remove_nodes);
    adjacency_built_ = false;
    components_checked_ = false;
  }

  // Whether a short branch starts at `leaf_idx`: a leaf, then degree-2 nodes, up to a node of
  // degree 3 or more, all of it no longer than the limit and no node of it protected. Its leaf
  // and degree-2 nodes are left in branch_.
  bool find_short_leaf_branch(std::int64_t leaf_idx)
  {
    // The degrees first: they read the adjacency alone, where a type reads the node record.
    // Protection is tested once the walk has found a branch; a protected node anywhere in it
    // refuses the branch, as it would have stopped the walk there.
    if (degree(leaf_idx) != 1) {
      return false;
    }
    const bool found = walk_branch(leaf_idx);
    for (std::int64_t member : branch_) {
      in_branch_[static_cast<std::size_t>(member)] = 0;
    }
    if (!found) {
      return false;
    }
    for (std::int64_t member : branch_) {
      if (is_protected(node(member))) {
        return false;
      }
    }
    return true;
  }

  // The walk of find_short_leaf_branch by degrees and lengths alone; it marks what it takes
  // in in_branch_.
  bool walk_branch(std::int64_t leaf_idx)
  {
    branch_.assign(1, leaf_idx);
    in_branch_[static_cast<std::size_t>(leaf_idx)] = 1;
    std::int64_t previous = leaf_idx;
    const NeighbourMap::Entry & first = *neighbours(leaf_idx).begin();
    std::int64_t current = first.node;
    double total_length = first.length_m;
    while (true) {
      const std::size_t current_degree = degree(current);
      // A protected node can still be the root.
      if (current_degree > 2) {
        return total_length <= short_branch_length_m_;
      }
      if (current_degree != 2) {
        return false;
      }
      const NeighbourMap::Entry * next = nullptr;
      std::size_t next_count = 0;
      for (const NeighbourMap::Entry & entry : neighbours(current)) {
        if (entry.node != previous) {
          next = &entry;
          ++next_count;
        }
      }
      if (next_count != 1) {
        return false;
      }
      branch_.push_back(current);
      in_branch_[static_cast<std::size_t>(current)] = 1;
      previous = current;
      current = next->node;
      if (in_branch_[static_cast<std::size_t>(current)] != 0) {
        return false;
      }
      total_length += next->length_m;
      if (total_length > short_branch_length_m_) {
        return false;
      }
    }
  }

  const GraphNode & node(std::int64_t index) const
  {
    return graph_.nodes[static_cast<std::size_t>(index)];
  }

  NeighbourMap neighbours(std::int64_t index) const
  {
    return adjacency_[static_cast<std::size_t>(index)];
  }

  std::size_t degree(std::int64_t index) const {return neighbours(index).size();}

  Graph graph_;
  Adjacency adjacency_;
  bool adjacency_built_ = false;
  // The last component pass over the current lists removed nothing.
  bool components_checked_ = false;
  // The branch of the last find_short_leaf_branch, and which nodes a walk has taken so far.
  std::vector<std::int64_t> branch_;
  std::vector<std::uint8_t> in_branch_;
  double short_branch_length_m_;
  std::int64_t min_component_node_;
  MetricCounts metrics_;
};

}  // namespace

PruneResult prune_noisy_graph_features(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, double short_branch_length_m,
  std::int64_t min_component_node)
{
  return NoisePruner(Graph{std::move(nodes), std::move(edges)}, short_branch_length_m,
           min_component_node).run();
}

}  // namespace korvane_topology

/*
 * Cuts a route graph down to the part its waypoints can reach. prune_to_waypoints floods outwards
 * from the waypoints over the lists of build_undirected_adjacency, optionally peels off dead ends,
 * then renumbers the surviving nodes and rewrites the edges to match. The kept flags carry the
 * result from step to step, and all indices refer to the input nodes until the renumbering.
 */
#include "korvane_region/pruning.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "korvane_region/polylines.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

std::vector<std::vector<std::size_t>> build_undirected_adjacency(
  const std::vector<kr::EdgeTriple> & edges, std::size_t node_count)
{
  std::vector<std::vector<std::size_t>> adjacency(node_count);
  for (const kr::EdgeTriple & edge : edges) {
    // Self loops and edges to indices past the node list are skipped, so the lists hold valid
    // indices only.
    if (edge.from < node_count && edge.to < node_count && edge.from != edge.to) {
      adjacency[edge.from].push_back(edge.to);
      adjacency[edge.to].push_back(edge.from);
    }
  }
  // A pair stored in both directions is pushed twice onto each list. Removing the repeats makes a
  // list's entries distinct neighbours, which the degree count in prune_to_waypoints relies on.
  for (std::vector<std::size_t> & neighbours : adjacency) {
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
  }
  return adjacency;
}

RouteGraph prune_to_waypoints(
  const std::vector<kr::NodeRecord> & nodes, const std::vector<kr::EdgeTriple> & edges,
  const std::vector<std::size_t> & waypoint_indices, bool prune_leaves, std::ostream & metrics)
{
  // With no waypoint the flood would keep nothing, so the graph goes back unchanged and no metrics
  // are printed.
  if (nodes.empty() || waypoint_indices.empty()) {
    return RouteGraph{nodes, edges};
  }
  const std::vector<std::vector<std::size_t>> adjacency =
    build_undirected_adjacency(edges, nodes.size());

  std::vector<char> is_waypoint(nodes.size(), 0);
  std::vector<char> kept(nodes.size(), 0);
  std::deque<std::size_t> queue;
  // Each index must lie within nodes, since it addresses the flags directly. A waypoint listed
  // twice is queued once.
  for (const std::size_t index : waypoint_indices) {
    is_waypoint[index] = 1;
    if (!kept[index]) {
      kept[index] = 1;
      queue.push_back(index);
    }
  }
  while (!queue.empty()) {
    const std::size_t index = queue.front();
    queue.pop_front();
    for (const std::size_t next : adjacency[index]) {
      if (!kept[next]) {
        kept[next] = 1;
        queue.push_back(next);
      }
    }
  }

  // With a single waypoint a tree would be peeled back to that waypoint and one link, so peeling
  // needs at least two.
  if (prune_leaves && waypoint_indices.size() > 1) {
    // Peeling one leaf at a time ends in the same set as stripping a whole layer per pass:
    // what stays is the largest set in which every node but a waypoint keeps two neighbours,
    // except that a leaf that is a waypoint's last neighbour stays: a waypoint alone in its
    // part keeps its link to the graph.
    std::vector<std::size_t> degree(nodes.size(), 0);
    std::vector<std::size_t> leaves;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!kept[i]) {
        continue;
      }
      for (const std::size_t next : adjacency[i]) {
        degree[i] += kept[next] ? 1 : 0;
      }
      if (!is_waypoint[i] && degree[i] <= 1) {
        leaves.push_back(i);
      }
    }
    // In a chain W-a-b with only W a waypoint, b is peeled first; a then has degree 1, but it is
    // the last neighbour of W, so it stays.
    const auto is_last_link_of_a_waypoint = [&](std::size_t leaf) {
        for (const std::size_t next : adjacency[leaf]) {
          if (kept[next] && is_waypoint[next] && degree[next] <= 1) {
            return true;
          }
        }
        return false;
      };
    while (!leaves.empty()) {
      const std::size_t leaf = leaves.back();
      leaves.pop_back();
      // A node can be queued twice, once when its degree falls to 1 and again at 0.
      if (!kept[leaf]) {
        continue;
      }
      if (degree[leaf] == 1 && is_last_link_of_a_waypoint(leaf)) {
        continue;
      }
      kept[leaf] = 0;
      for (const std::size_t next : adjacency[leaf]) {
        // The decrement comes before the waypoint test so that waypoint degrees fall too;
        // is_last_link_of_a_waypoint reads them.
        if (kept[next] && --degree[next] <= 1 && !is_waypoint[next]) {
          leaves.push_back(next);
        }
      }
    }
  }

  // The largest std::size_t marks a dropped node, as no list position can reach it.
  constexpr std::size_t kDropped = static_cast<std::size_t>(-1);
  std::vector<std::size_t> new_index(nodes.size(), kDropped);
  RouteGraph pruned;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (kept[i]) {
      new_index[i] = pruned.nodes.size();
      pruned.nodes.push_back(nodes[i]);
    }
  }
  std::unordered_set<std::uint64_t> emitted;
  for (const kr::EdgeTriple & edge : edges) {
    if (edge.from >= nodes.size() || edge.to >= nodes.size()) {
      continue;
    }
    const std::size_t a = new_index[edge.from];
    const std::size_t b = new_index[edge.to];
    if (a == kDropped || b == kDropped) {
      continue;
    }
    // The key holds the new start index in the high 32 bits and the end index in the low ones: 1
    // to 2 gives 4294967298. The two directions have different keys, so both survive, while a
    // repeat of one direction loses to the first. Indices must stay below 2^32.
    if (emitted.insert(static_cast<std::uint64_t>(a) << 32 | b).second) {
      pruned.edges.push_back(kr::EdgeTriple{a, b, edge.length_m});
    }
  }
  // Names carry the node's number, so they are rebuilt from the new positions; waypoints keep
  // their own names.
  for (std::size_t i = 0; i < pruned.nodes.size(); ++i) {
    kr::NodeRecord & node = pruned.nodes[i];
    if (node.type != kr::kWaypointNodeType) {
      node.name = voronoi_node_name(i);
    }
  }
  kr::print_metric(metrics, "nodes_after_waypoint_prune", pruned.nodes.size());
  kr::print_metric(metrics, "edges_after_waypoint_prune", pruned.edges.size());
  return pruned;
}

}  // namespace korvane_region

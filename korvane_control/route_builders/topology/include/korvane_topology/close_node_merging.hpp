// Contraction of short edges between directly connected nodes of the topology graph.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane_topology/graph_edges.hpp"

namespace korvane_topology
{

// Of two type words the one of higher priority (waypoint 6, junction 4, endpoint 3, sample 2,
// any other word 0), `type_a` when they are equal.
std::string merged_node_type(const std::string & type_a, const std::string & type_b);

// Contracts the nodes keep_idx and remove_idx into one at their weighted mean position, kept
// at the lower of the two indices; the higher index goes and the nodes above it move down.
// The edges are remapped and passed through recompute_unique_edges, and the "endpoint",
// "junction" and "sample" nodes are renamed from their new indices. Equal indices hand the
// lists back unchanged.
Graph merge_node_pair_average(
  std::vector<GraphNode> nodes, const std::vector<GraphEdge> & edges, std::int64_t keep_idx,
  std::int64_t remove_idx);

struct MergeResult
{
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  // "merged_close_edge_pairs" and "merged_close_nodes_removed".
  MetricCounts metrics;
};

// Contracts, while one exists, the shortest edge no longer than `merge_radius_m` between two
// nodes that are not waypoints (of equal lengths the lower node pair first), exactly as
// repeating merge_node_pair_average on the freshly deduplicated edge list would. A radius of 0
// or less, fewer than two nodes or no edges hand the lists back unchanged; otherwise the edges
// come back in the form of recompute_unique_edges.
MergeResult merge_directly_connected_close_nodes_until_stable(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, double merge_radius_m);

}  // namespace korvane_topology

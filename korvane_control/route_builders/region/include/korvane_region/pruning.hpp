// Pruning of the region builder's route graph to what the waypoints reach.
#pragma once

#include <cstddef>
#include <iostream>
#include <ostream>
#include <vector>

#include "korvane_region/skeleton_graph.hpp"
#include "korvane_route_builders/graph_records.hpp"

namespace korvane_region
{

// For every node index 0 .. node_count - 1 the distinct nodes an edge entry joins it to, in
// either direction, in ascending order. Entries joining a node to itself or naming an index
// outside the range are skipped.
std::vector<std::vector<std::size_t>> build_undirected_adjacency(
  const std::vector<korvane_route_builders::EdgeTriple> & edges, std::size_t node_count);

// Keeps the components that hold a waypoint (`waypoint_indices`, each a waypoint node of
// `nodes`); with `prune_leaves` and more than one waypoint also eats back every branch that
// ends in a node other than a waypoint, but never the last neighbour of a waypoint. The survivors keep their order and are renumbered
// from 0, the builder's own nodes renamed "voronoi_<new index>"; each directed pair keeps its
// first entry. Writes "nodes_after_waypoint_prune" and "edges_after_waypoint_prune" to
// `metrics`. Without nodes or waypoints the graph comes back as it is, and nothing is written.
RouteGraph prune_to_waypoints(
  const std::vector<korvane_route_builders::NodeRecord> & nodes,
  const std::vector<korvane_route_builders::EdgeTriple> & edges,
  const std::vector<std::size_t> & waypoint_indices, bool prune_leaves,
  std::ostream & metrics = std::cout);

}  // namespace korvane_region

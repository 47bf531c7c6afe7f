// Joining the waypoints to the region builder's route graph: each waypoint by one straight
// two-way edge to the closest point of the closest edge of a large enough component.
#pragma once

#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_region
{

// One undirected connection: (lower node index, higher node index).
using ConnectionKey = std::pair<std::size_t, std::size_t>;

// Every connection of the edge list once, in the order of its first entry; entries joining a
// node to itself are skipped.
std::vector<ConnectionKey> unique_undirected_edges(
  const std::vector<korvane_route_builders::EdgeTriple> & edges);

// The edge list without any entry between the two nodes, in either direction.
std::vector<korvane_route_builders::EdgeTriple> remove_directed_edge_pair(
  const std::vector<korvane_route_builders::EdgeTriple> & edges, std::size_t a_idx,
  std::size_t b_idx);

// Per node index, whether it may carry a waypoint connection, and how many may.
struct NodeSet
{
  std::vector<char> members;
  std::size_t count = 0;

  bool contains(std::size_t index) const {return index < members.size() && members[index];}
  void insert(std::size_t index);
  bool empty() const {return count == 0;}
};

// The nodes of every connected component with at least `min_nodes` nodes or at least
// `min_length_m` of straight connection length (each connection counted once); when none
// qualifies, those of the longest component (the one found first, from the lowest node
// index, among equally long ones). Nodes without a neighbour belong to no component; a graph
// without connections gives the empty set.
NodeSet eligible_graph_component_nodes(
  const std::vector<korvane_route_builders::NodeRecord> & nodes,
  const std::vector<korvane_route_builders::EdgeTriple> & edges, std::size_t min_nodes,
  double min_length_m);

struct EdgeCandidate
{
  double distance = 0.0;  // waypoint to projection, metres
  std::size_t a_idx = 0;  // lower node index of the connection
  std::size_t b_idx = 0;  // higher node index
  korvane_route_builders::MapPoint projection;
  double t = 0.0;         // 0 at a_idx, 1 at b_idx
};

// The connection closest to the waypoint among those between two nodes of `allowed_nodes`
// (any connection when it is absent or empty) and touching no "waypoint" node; of equally
// close ones, the one listed first by unique_undirected_edges. None when there is none.
std::optional<EdgeCandidate> nearest_edge_projection(
  const korvane_route_builders::NodeRecord & waypoint,
  const std::vector<korvane_route_builders::NodeRecord> & nodes,
  const std::vector<korvane_route_builders::EdgeTriple> & edges,
  const NodeSet * allowed_nodes = nullptr);

// Appends a "grid" node at `point`, named for its index, with the pixel that holds the point
// (truncated); returns its index.
std::size_t add_projection_node(
  std::vector<korvane_route_builders::NodeRecord> & nodes,
  const korvane_route_builders::MapPoint & point, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height);

struct AttachedGraph
{
  std::vector<korvane_route_builders::NodeRecord> nodes;
  std::vector<korvane_route_builders::EdgeTriple> edges;
  // The waypoint nodes' indices, ascending, connected or not.
  std::vector<std::size_t> waypoint_indices;
};

// Appends every waypoint, in order, and joins it to the closest point of the nearest
// eligible edge: to the edge's end node when the point lies within max(0.5 * resolution,
// 1e-4) m of it (the lower index tried first), else to a new projection node that splits the
// edge. Of the eligible edges, nearest first, the waypoint takes the first whose added edges
// (its own and, at a split, the two halves) stay clear of `inflated_grid` by the builders'
// straight-line test (kr::LineCheck, in the map's own cells). When that edge
// lies in a part of the graph holding fewer than 1 % of its nodes (waypoints not counted),
// the nearest clear one of the part holding the most nodes within `max_distance_m` is taken
// instead, if there is one. A waypoint on its connection node (1e-9 m or closer) is joined by
// two zero-length entries, so that it stays reachable. Later waypoints see the graph as the
// earlier ones left it; no waypoint joins another's connecting edge. A waypoint stays
// unconnected after a WARNING line on `err` without a candidate edge ("... could not connect
// because the route graph has no edges") and when no candidate stays clear ("... has no clear
// link to the route graph; left unlinked"). Writes "waypoint_eligible_component_nodes" to
// `metrics` when some component is eligible.
AttachedGraph connect_waypoints_to_graph(
  const std::vector<korvane_route_builders::NodeRecord> & graph_nodes,
  const std::vector<korvane_route_builders::EdgeTriple> & graph_edges,
  const std::vector<korvane_route_builders::NodeRecord> & waypoints,
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double max_distance_m, std::size_t min_component_nodes, double min_component_length_m,
  std::ostream & metrics = std::cout, std::ostream & err = std::cerr);

}  // namespace korvane_region

// Joining the user's waypoints to the cleaned topology graph.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/waypoints.hpp"
#include "korvane_topology/graph_edges.hpp"

namespace korvane_topology
{

// The point of the nearest edge closest to a waypoint.
struct EdgeProjection
{
  std::int64_t a_idx = 0;  // the edge's first node as stored
  std::int64_t b_idx = 0;  // its second node
  korvane_route_builders::MapPoint projection;
  double t = 0.0;          // 0 at a_idx, 1 at b_idx
  double distance = 0.0;   // waypoint to projection, metres
};

struct NearestNode
{
  std::int64_t index = 0;
  double distance = 0.0;
};

// Of the edges of unique_edge_pairs(edges) that touch no "waypoint" node, the one whose
// closest point lies nearest to the waypoint (the earlier on ties); none when there is none.
std::optional<EdgeProjection> nearest_graph_edge_projection(
  const GraphNode & waypoint_node, const std::vector<GraphNode> & nodes,
  const std::vector<GraphEdge> & edges);

// The nearest node that is not a "waypoint" (the lowest index on ties), or none.
std::optional<NearestNode> nearest_graph_node(
  const GraphNode & waypoint_node, const std::vector<GraphNode> & nodes);

// Appends a "connector" node at `point`, named "connector_<its index>", with its pixel rounded
// half to even and clamped into the image; returns its index.
std::int64_t add_projection_node(
  std::vector<GraphNode> & nodes, const korvane_route_builders::MapPoint & point,
  double resolution, const korvane_route_builders::MapOrigin & origin, int img_width,
  int img_height);

struct AttachResult
{
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  // "waypoint_nodes_added", "waypoint_projection_nodes_added", "waypoint_edges_added",
  // "waypoint_edges_split", "waypoint_unconnected".
  MetricCounts metrics;
};

// Appends each waypoint in turn and joins it by one straight edge to the closest point of the
// graph: an end node of the nearest edge when the closest point lies within half a pixel
// (at least 1e-6 m) of it, else a new connector that splits that edge; without an eligible
// edge, the nearest non-waypoint node. Only links that `is_clear` passes are taken, nearest
// first: the waypoint's own edge and, at a split, the edge's two halves. When the edge taken
// lies in a part of the graph holding fewer than 1 % of its nodes (waypoints not counted),
// the nearest clear edge of the part holding the most nodes is taken instead if it lies
// within 1 m. A waypoint whose every candidate is blocked stays unconnected after the line
// "WARNING: waypoint '<name>' has no clear link to the route graph; left unlinked" on `err`.
// A waypoint within 1e-9 m of the node it joins is joined by one zero-length edge, so that it
// stays reachable. Beyond the preference no distance test is made.
AttachResult add_user_waypoints_to_graph(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges,
  const std::vector<GraphNode> & waypoint_nodes, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  const korvane_route_builders::SegmentCheck & is_clear, std::ostream & err);

}  // namespace korvane_topology

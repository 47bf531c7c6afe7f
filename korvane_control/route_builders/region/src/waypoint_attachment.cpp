/*
 * Joins waypoints to a route graph by projecting each one onto nearby connections.
 * connect_waypoints_to_graph drives the work on its own copy of the graph: it gathers the nodes of
 * large enough components once, then takes the waypoints in list order. For each, edge_candidates
 * lists the projections, a link with a clear line is chosen, and the waypoint is tied to an
 * existing node or to a new node that splits the connection. A split updates nodes, edges, parts
 * and the eligible set together, so later waypoints can join the halves. Nodes are appended and
 * not moved, which keeps the indices stored in edges valid.
 */
#include "korvane_region/waypoint_attachment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "korvane_common/conversions.hpp"
#include "korvane_region/polylines.hpp"
#include "korvane_region/pruning.hpp"
#include "korvane_route_builders/graph_parts.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_route_builders/segment_projection.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

namespace
{

double node_distance(const kr::NodeRecord & a, const kr::NodeRecord & b)
{
  return std::hypot(b.x - a.x, b.y - a.y);
}

double point_distance(const kr::MapPoint & p, const kr::NodeRecord & node)
{
  return std::hypot(node.x - p.x, node.y - p.y);
}

bool is_waypoint_node(const kr::NodeRecord & node)
{
  return node.type == kr::kWaypointNodeType;
}

// Every connection a waypoint may join (between two allowed nodes, touching no waypoint) with
// the closest point of its segment, in connection order.
std::vector<EdgeCandidate> edge_candidates(
  const kr::NodeRecord & waypoint, const std::vector<kr::NodeRecord> & nodes,
  const std::vector<kr::EdgeTriple> & edges, const NodeSet * allowed_nodes)
{
  // A null set and an empty set both mean no restriction.
  const bool restricted = allowed_nodes != nullptr && !allowed_nodes->empty();
  const kr::MapPoint point{waypoint.x, waypoint.y};
  std::vector<EdgeCandidate> candidates;
  for (const ConnectionKey & key : unique_undirected_edges(edges)) {
    // The key holds the lower index first, so a < b in each candidate, and the two directed edges
    // of a connection give one candidate.
    const std::size_t a = key.first;
    const std::size_t b = key.second;
    if (restricted && !(allowed_nodes->contains(a) && allowed_nodes->contains(b))) {
      continue;
    }
    // Once a waypoint is linked, its link is an edge of the graph too. Without this test the next
    // waypoint could split that link instead of joining the route itself.
    if (is_waypoint_node(nodes[a]) || is_waypoint_node(nodes[b])) {
      continue;
    }
    const kr::SegmentProjection projection = kr::point_to_segment_projection(
      point, kr::MapPoint{nodes[a].x, nodes[a].y}, kr::MapPoint{nodes[b].x, nodes[b].y});
    candidates.push_back(
      EdgeCandidate{projection.distance, a, b, projection.projection, projection.t});
  }
  return candidates;
}

}  // namespace

// Keeps one flag per index, grown on demand, and raises count only when a flag is first set, so
// repeats do no harm. Inserting 5 twice into an empty set leaves six flags and a count of 1.
void NodeSet::insert(std::size_t index)
{
  if (index >= members.size()) {
    members.resize(index + 1, 0);
  }
  if (!members[index]) {
    members[index] = 1;
    ++count;
  }
}

// Reduces directed edges to (lower, higher) pairs in the order they first appear, without self
// loops. The edges 3>0, 0>3, 1>1, 2>1 give (0, 3), (1, 2).
std::vector<ConnectionKey> unique_undirected_edges(const std::vector<kr::EdgeTriple> & edges)
{
  std::vector<ConnectionKey> keys;
  std::unordered_set<std::uint64_t> seen;
  for (const kr::EdgeTriple & edge : edges) {
    if (edge.from == edge.to) {
      continue;
    }
    const ConnectionKey key{std::min(edge.from, edge.to), std::max(edge.from, edge.to)};
    // The lower index fills the upper 32 bits and the higher index the lower 32, so the packed
    // value is unique as long as indices fit in 32 bits.
    if (seen.insert(static_cast<std::uint64_t>(key.first) << 32 | key.second).second) {
      keys.push_back(key);
    }
  }
  return keys;
}

// Drops each edge between the two nodes, in both directions and with repeats, and keeps the order
// of the rest. Repeats must go as well: a single one left behind would bring the unsplit
// connection back as a candidate.
std::vector<kr::EdgeTriple> remove_directed_edge_pair(
  const std::vector<kr::EdgeTriple> & edges, std::size_t a_idx, std::size_t b_idx)
{
  std::vector<kr::EdgeTriple> kept;
  kept.reserve(edges.size());
  for (const kr::EdgeTriple & edge : edges) {
    const bool forward = edge.from == a_idx && edge.to == b_idx;
    const bool backward = edge.from == b_idx && edge.to == a_idx;
    if (!forward && !backward) {
      kept.push_back(edge);
    }
  }
  return kept;
}

// Numbers the connected components by flood fill, then keeps the nodes of those that reach either
// minimum. With minimums of 10 nodes and 5 m, a component of 3 nodes and 6 m stays, as does one of
// 12 nodes and 2 m, while 4 nodes and 1 m is dropped. If none qualifies, the longest component is
// taken, so the result is empty only when no node has a neighbour.
NodeSet eligible_graph_component_nodes(
  const std::vector<kr::NodeRecord> & nodes, const std::vector<kr::EdgeTriple> & edges,
  std::size_t min_nodes, double min_length_m)
{
  const std::vector<std::vector<std::size_t>> adjacency =
    build_undirected_adjacency(edges, nodes.size());

  // Components in the order of their lowest node, each node's component number.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> component_of(nodes.size(), kNone);
  std::vector<std::vector<std::size_t>> components;
  for (std::size_t seed = 0; seed < nodes.size(); ++seed) {
    // Nodes without neighbours keep kNone and belong to no component.
    if (component_of[seed] != kNone || adjacency[seed].empty()) {
      continue;
    }
    const std::size_t id = components.size();
    std::vector<std::size_t> members{seed};
    component_of[seed] = id;
    // members is both the queue and the result. It grows during the loop, hence the index instead
    // of an iterator, which a reallocation would invalidate. A node gets its number when it is
    // found, so it enters the list once.
    for (std::size_t next = 0; next < members.size(); ++next) {
      for (const std::size_t neighbour : adjacency[members[next]]) {
        if (component_of[neighbour] == kNone) {
          component_of[neighbour] = id;
          members.push_back(neighbour);
        }
      }
    }
    components.push_back(std::move(members));
  }
  // Each connection lies inside one component; its lengths add up in connection order.
  std::vector<double> length(components.size(), 0.0);
  // Unique pairs count a two-way connection once; summing the directed edges would double its
  // length.
  for (const ConnectionKey & key : unique_undirected_edges(edges)) {
    // key.second is the higher index, so this one test bounds both.
    if (key.second < nodes.size()) {
      length[component_of[key.first]] += node_distance(nodes[key.first], nodes[key.second]);
    }
  }

  NodeSet eligible;
  std::size_t fallback = kNone;
  // Starting below zero lets even a component of zero length become the fallback; the strict
  // comparison further down keeps the first of equal lengths.
  double fallback_length = -1.0;
  for (std::size_t id = 0; id < components.size(); ++id) {
    if (components[id].size() >= min_nodes || length[id] >= min_length_m) {
      for (const std::size_t index : components[id]) {
        eligible.insert(index);
      }
    }
    if (length[id] > fallback_length) {
      fallback = id;
      fallback_length = length[id];
    }
  }
  if (eligible.empty() && fallback != kNone) {
    for (const std::size_t index : components[fallback]) {
      eligible.insert(index);
    }
  }
  return eligible;
}

// Distance alone decides here, with no limit on it and no check for obstacles. Returns nullopt
// when no connection passes the filters of edge_candidates.
std::optional<EdgeCandidate> nearest_edge_projection(
  const kr::NodeRecord & waypoint, const std::vector<kr::NodeRecord> & nodes,
  const std::vector<kr::EdgeTriple> & edges, const NodeSet * allowed_nodes)
{
  std::optional<EdgeCandidate> best;
  // The first of the closest candidates in connection order, as a stable sort by distance
  // would put it first.
  for (const EdgeCandidate & candidate : edge_candidates(waypoint, nodes, edges, allowed_nodes)) {
    if (!best || candidate.distance < best->distance) {
      best = candidate;
    }
  }
  return best;
}

std::size_t add_projection_node(
  std::vector<kr::NodeRecord> & nodes, const kr::MapPoint & point, double resolution,
  const kr::MapOrigin & origin, int img_width, int img_height)
{
  const kr::PixelPoint pixel =
    kr::map_frame_to_image(point.x, point.y, resolution, origin, img_width, img_height);
  const std::size_t index = nodes.size();
  nodes.push_back(grid_node_record(index, point, pixel));
  return index;
}

// The input graph is left as it is. Order matters: a split made for one waypoint changes the
// connections offered to the next.
AttachedGraph connect_waypoints_to_graph(
  const std::vector<kr::NodeRecord> & graph_nodes, const std::vector<kr::EdgeTriple> & graph_edges,
  const std::vector<kr::NodeRecord> & waypoints, const kr::Grid<float> & inflated_grid,
  double resolution, const kr::MapOrigin & origin, int img_width, int img_height,
  double max_distance_m, std::size_t min_component_nodes, double min_component_length_m,
  std::ostream & metrics, std::ostream & err)
{
  AttachedGraph graph{graph_nodes, graph_edges, {}};
  // A waypoint adds at most two nodes, itself and one split node.
  graph.nodes.reserve(graph_nodes.size() + 2 * waypoints.size());
  // Half a cell, but at least 1e-4: a resolution of 0.05 gives 0.025. A projection this close to
  // an end uses that end, which avoids a very short half edge.
  const double endpoint_snap_m = std::max(0.5 * resolution, 1e-4);
  NodeSet eligible = eligible_graph_component_nodes(
    graph_nodes, graph_edges, min_component_nodes, min_component_length_m);
  if (!eligible.empty()) {
    kr::print_metric(metrics, "waypoint_eligible_component_nodes", eligible.count);
  }
  std::vector<char> is_waypoint(graph_nodes.size());
  for (std::size_t i = 0; i < graph_nodes.size(); ++i) {
    is_waypoint[i] = is_waypoint_node(graph_nodes[i]);
  }
  kr::AttachmentParts parts(kr::edge_links(graph_edges), is_waypoint);

  // The node a candidate joins the waypoint to: an end of its edge within the snap distance
  // (the lower index first), else none (the edge splits at the projection).
  const auto snapped_end = [&](const EdgeCandidate & c) -> std::optional<std::size_t> {
      if (point_distance(c.projection, graph.nodes[c.a_idx]) <= endpoint_snap_m) {
        return c.a_idx;
      }
      if (point_distance(c.projection, graph.nodes[c.b_idx]) <= endpoint_snap_m) {
        return c.b_idx;
      }
      return std::nullopt;
    };
  const auto position = [&](std::size_t index) {
      return kr::MapPoint{graph.nodes[index].x, graph.nodes[index].y};
    };
  // Whether every edge the candidate would add stays clear: the waypoint's own, and at a
  // split the two halves of the split edge.
  const kr::LineCheck sight(inflated_grid, resolution, origin);
  // Relies on snapped_end just as the linking step below does, so the lines tested are the ones
  // that get added.
  const auto in_sight = [&](const kr::MapPoint & waypoint, const EdgeCandidate & c) {
      if (const std::optional<std::size_t> end = snapped_end(c)) {
        return sight(waypoint, position(*end));
      }
      return sight(waypoint, c.projection) && sight(position(c.a_idx), c.projection) &&
             sight(c.projection, position(c.b_idx));
    };

  for (const kr::NodeRecord & waypoint : waypoints) {
    const std::size_t wp_idx = graph.nodes.size();
    graph.nodes.push_back(waypoint);
    parts.add_node(kr::AttachmentParts::kNoPart);
    // Recorded before a link is sought, so waypoint_indices has one entry per waypoint in input
    // order, including those left unlinked.
    graph.waypoint_indices.push_back(wp_idx);

    // Collected anew for each waypoint, because an earlier split may have replaced connections.
    const std::vector<EdgeCandidate> candidates = edge_candidates(
      waypoint, graph.nodes, graph.edges, eligible.empty() ? nullptr : &eligible);
    if (candidates.empty()) {
      kr::print_warning(
        err, "waypoint '" + korvane_common::to_text(waypoint.name) +
        "' could not connect because the route graph has no edges");
      continue;
    }
    // Only a link that stays clear joins the waypoint: a route follower would drive a link
    // through a wall. A waypoint on a blocked cell (in a wall, in unknown space) sees no
    // edge, and none need be tried.
    const kr::MapPoint at{waypoint.x, waypoint.y};
    std::optional<std::size_t> chosen;
    if (sight(at, at)) {
      // The edge joins both ends, so the part of a_idx stands for the whole candidate. The result
      // is an index into candidates.
      chosen = kr::choose_waypoint_link(
        candidates, max_distance_m, parts,
        [&](const EdgeCandidate & c) {return parts.part_of(c.a_idx);},
        [&](const EdgeCandidate & c) {return in_sight(at, c);});
    }
    if (!chosen) {
      kr::print_warning(
        err, "waypoint '" + korvane_common::to_text(waypoint.name) +
        "' has no clear link to the route graph; left unlinked");
      continue;
    }
    const EdgeCandidate & candidate = candidates[*chosen];

    const std::size_t a_idx = candidate.a_idx;
    const std::size_t b_idx = candidate.b_idx;
    std::size_t connect_idx = 0;
    if (const std::optional<std::size_t> end = snapped_end(candidate)) {
      connect_idx = *end;
    } else {
      connect_idx = add_projection_node(
        graph.nodes, candidate.projection, resolution, origin, img_width, img_height);
      // The new node lies on the edge between a_idx and b_idx and so takes their part.
      parts.add_node(parts.part_of(a_idx));
      // edge_candidates wants both ends allowed; without this, both halves would be closed to
      // later waypoints.
      eligible.insert(connect_idx);
      // The halves replace the whole connection: splitting 0-1 at node 5 leaves 0-5 and 5-1.
      // Keeping 0-1 would offer the same stretch twice.
      graph.edges = remove_directed_edge_pair(graph.edges, a_idx, b_idx);
      add_straight_edge(graph.edges, graph.nodes, a_idx, connect_idx);
      add_straight_edge(graph.edges, graph.nodes, connect_idx, b_idx);
    }
    if (node_distance(graph.nodes[wp_idx], graph.nodes[connect_idx]) <= kMinEdgeLengthM) {
      // A waypoint on its connection node: add_straight_edge would leave it without an edge,
      // and so unreachable for the route follower.
      graph.edges.push_back(kr::EdgeTriple{wp_idx, connect_idx, 0.0});
      graph.edges.push_back(kr::EdgeTriple{connect_idx, wp_idx, 0.0});
    } else {
      add_straight_edge(graph.edges, graph.nodes, wp_idx, connect_idx);
    }
  }
  return graph;
}

}  // namespace korvane_region

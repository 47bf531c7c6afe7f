#include "korvane_region/waypoint_attachment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "korvane_common/conversions.hpp"
#include "korvane_region/polylines.hpp"
#include "korvane_region/pruning.hpp"
#include "korvane_route_builders/metric_lines.hpp"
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

}  // namespace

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

std::vector<ConnectionKey> unique_undirected_edges(const std::vector<kr::EdgeTriple> & edges)
{
  std::vector<ConnectionKey> keys;
  std::unordered_set<std::uint64_t> seen;
  for (const kr::EdgeTriple & edge : edges) {
    if (edge.from == edge.to) {
      continue;
    }
    const ConnectionKey key{std::min(edge.from, edge.to), std::max(edge.from, edge.to)};
    if (seen.insert(static_cast<std::uint64_t>(key.first) << 32 | key.second).second) {
      keys.push_back(key);
    }
  }
  return keys;
}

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
    if (component_of[seed] != kNone || adjacency[seed].empty()) {
      continue;
    }
    const std::size_t id = components.size();
    std::vector<std::size_t> members{seed};
    component_of[seed] = id;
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
  for (const ConnectionKey & key : unique_undirected_edges(edges)) {
    if (key.second < nodes.size()) {
      length[component_of[key.first]] += node_distance(nodes[key.first], nodes[key.second]);
    }
  }

  NodeSet eligible;
  std::size_t fallback = kNone;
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

std::optional<EdgeCandidate> nearest_edge_projection(
  const kr::NodeRecord & waypoint, const std::vector<kr::NodeRecord> & nodes,
  const std::vector<kr::EdgeTriple> & edges, const NodeSet * allowed_nodes)
{
  const bool restricted = allowed_nodes != nullptr && !allowed_nodes->empty();
  const kr::MapPoint point{waypoint.x, waypoint.y};
  std::optional<EdgeCandidate> best;
  // The first of the closest candidates in connection order, as a stable sort by distance
  // would put it first.
  for (const ConnectionKey & key : unique_undirected_edges(edges)) {
    const std::size_t a = key.first;
    const std::size_t b = key.second;
    if (restricted && !(allowed_nodes->contains(a) && allowed_nodes->contains(b))) {
      continue;
    }
    if (is_waypoint_node(nodes[a]) || is_waypoint_node(nodes[b])) {
      continue;
    }
    const kr::SegmentProjection projection = kr::point_to_segment_projection(
      point, kr::MapPoint{nodes[a].x, nodes[a].y}, kr::MapPoint{nodes[b].x, nodes[b].y});
    if (!best || projection.distance < best->distance) {
      best = EdgeCandidate{projection.distance, a, b, projection.projection, projection.t};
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

AttachedGraph connect_waypoints_to_graph(
  const std::vector<kr::NodeRecord> & graph_nodes, const std::vector<kr::EdgeTriple> & graph_edges,
  const std::vector<kr::NodeRecord> & waypoints, const kr::Grid<float> & /*inflated_grid*/,
  double resolution, const kr::MapOrigin & origin, int img_width, int img_height,
  double /*max_distance_m*/, std::size_t min_component_nodes, double min_component_length_m,
  std::ostream & metrics, std::ostream & err)
{
  AttachedGraph graph{graph_nodes, graph_edges, {}};
  graph.nodes.reserve(graph_nodes.size() + 2 * waypoints.size());
  const double endpoint_snap_m = std::max(0.5 * resolution, 1e-4);
  NodeSet eligible = eligible_graph_component_nodes(
    graph_nodes, graph_edges, min_component_nodes, min_component_length_m);
  if (!eligible.empty()) {
    kr::print_metric(metrics, "waypoint_eligible_component_nodes", eligible.count);
  }

  for (const kr::NodeRecord & waypoint : waypoints) {
    const std::size_t wp_idx = graph.nodes.size();
    graph.nodes.push_back(waypoint);
    graph.waypoint_indices.push_back(wp_idx);

    const std::optional<EdgeCandidate> candidate = nearest_edge_projection(
      waypoint, graph.nodes, graph.edges, eligible.empty() ? nullptr : &eligible);
    if (!candidate) {
      kr::print_warning(
        err, "waypoint '" + korvane_common::to_text(waypoint.name) +
        "' could not connect because the route graph has no edges");
      continue;
    }
    const std::size_t a_idx = candidate->a_idx;
    const std::size_t b_idx = candidate->b_idx;
    std::size_t connect_idx = 0;
    if (point_distance(candidate->projection, graph.nodes[a_idx]) <= endpoint_snap_m) {
      connect_idx = a_idx;
    } else if (point_distance(candidate->projection, graph.nodes[b_idx]) <= endpoint_snap_m) {
      connect_idx = b_idx;
    } else {
      connect_idx = add_projection_node(
        graph.nodes, candidate->projection, resolution, origin, img_width, img_height);
      eligible.insert(connect_idx);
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

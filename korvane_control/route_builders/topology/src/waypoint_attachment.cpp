#include "korvane_topology/waypoint_attachment.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "korvane_route_builders/segment_projection.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

kr::MapPoint position_of(const GraphNode & node)
{
  return kr::MapPoint{node.x, node.y};
}

const GraphNode & node_at(const std::vector<GraphNode> & nodes, std::int64_t index)
{
  return nodes.at(static_cast<std::size_t>(index));
}

}  // namespace

std::optional<EdgeProjection> nearest_graph_edge_projection(
  const GraphNode & waypoint_node, const std::vector<GraphNode> & nodes,
  const std::vector<GraphEdge> & edges)
{
  std::optional<EdgeProjection> best;
  if (edges.empty()) {
    return best;
  }
  const kr::MapPoint w = position_of(waypoint_node);
  for (const GraphEdge & edge : unique_edge_pairs(edges)) {
    const GraphNode & a = node_at(nodes, edge.a_idx);
    const GraphNode & b = node_at(nodes, edge.b_idx);
    if (a.type == kWaypointType || b.type == kWaypointType) {
      continue;
    }
    const kr::SegmentProjection p =
      kr::point_to_segment_projection(w, position_of(a), position_of(b));
    if (!best || p.distance < best->distance) {
      best = EdgeProjection{edge.a_idx, edge.b_idx, p.projection, p.t, p.distance};
    }
  }
  return best;
}

std::optional<NearestNode> nearest_graph_node(
  const GraphNode & waypoint_node, const std::vector<GraphNode> & nodes)
{
  std::optional<NearestNode> best;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].type == kWaypointType) {
      continue;
    }
    const double d = node_distance(waypoint_node, nodes[i]);
    if (!best || d < best->distance) {
      best = NearestNode{static_cast<std::int64_t>(i), d};
    }
  }
  return best;
}

std::int64_t add_projection_node(
  std::vector<GraphNode> & nodes, const kr::MapPoint & point, double resolution,
  const kr::MapOrigin & origin, int img_width, int img_height)
{
  const kr::PixelPoint pixel = kr::map_frame_to_image_half_even(
    point.x, point.y, resolution, origin, img_width, img_height);
  const auto node_idx = static_cast<std::int64_t>(nodes.size());
  GraphNode connector;
  connector.name = "connector_" + std::to_string(node_idx);
  connector.x = point.x;
  connector.y = point.y;
  connector.type = kConnectorType;
  connector.img_x = pixel.col;
  connector.img_y = pixel.row;
  nodes.push_back(std::move(connector));
  return node_idx;
}

AttachResult add_user_waypoints_to_graph(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges,
  const std::vector<GraphNode> & waypoint_nodes, double resolution,
  const kr::MapOrigin & origin, int img_width, int img_height)
{
  AttachResult result{{}, {}, {{"waypoint_nodes_added", 0},
    {"waypoint_projection_nodes_added", 0}, {"waypoint_edges_added", 0},
    {"waypoint_edges_split", 0}, {"waypoint_unconnected", 0}}};
  std::int64_t & nodes_added = result.metrics[0].second;
  std::int64_t & connectors_added = result.metrics[1].second;
  std::int64_t & edges_added = result.metrics[2].second;
  std::int64_t & edges_split = result.metrics[3].second;
  std::int64_t & unconnected = result.metrics[4].second;
  if (waypoint_nodes.empty()) {
    result.nodes = std::move(nodes);
    result.edges = std::move(edges);
    return result;
  }
  const double endpoint_snap_m = std::max(resolution * 0.5, 1e-6);
  // The pairs of the current edge list, kept up to date rather than rebuilt per edge added.
  SeenEdges seen_edges;
  for (const GraphEdge & edge : edges) {
    seen_edges.insert(ordered_pair(edge.a_idx, edge.b_idx));
  }
  for (const GraphNode & waypoint : waypoint_nodes) {
    std::optional<std::int64_t> connect_idx;
    const std::optional<EdgeProjection> nearest =
      nearest_graph_edge_projection(waypoint, nodes, edges);
    if (nearest) {
      const kr::MapPoint & p = nearest->projection;
      const GraphNode & a = node_at(nodes, nearest->a_idx);
      const GraphNode & b = node_at(nodes, nearest->b_idx);
      if (std::hypot(p.x - a.x, p.y - a.y) <= endpoint_snap_m) {
        connect_idx = nearest->a_idx;
      } else if (std::hypot(p.x - b.x, p.y - b.y) <= endpoint_snap_m) {
        connect_idx = nearest->b_idx;
      } else {
        edges = remove_edge_pair(edges, nearest->a_idx, nearest->b_idx);
        seen_edges.erase(ordered_pair(nearest->a_idx, nearest->b_idx));
        const std::int64_t connector =
          add_projection_node(nodes, p, resolution, origin, img_width, img_height);
        ++connectors_added;
        ++edges_split;
        add_straight_edge(edges, nodes, nearest->a_idx, connector, seen_edges);
        add_straight_edge(edges, nodes, connector, nearest->b_idx, seen_edges);
        connect_idx = connector;
      }
    } else if (const std::optional<NearestNode> node = nearest_graph_node(waypoint, nodes)) {
      connect_idx = node->index;
    }
    const auto waypoint_idx = static_cast<std::int64_t>(nodes.size());
    nodes.push_back(waypoint);
    ++nodes_added;
    if (!connect_idx) {
      ++unconnected;
      continue;
    }
    const std::size_t before_edges = edges.size();
    add_straight_edge(edges, nodes, waypoint_idx, *connect_idx, seen_edges);
    if (edges.size() == before_edges) {
      // The waypoint is new, so only its lying on the node can have refused the edge; a
      // waypoint left without any edge could never be reached by a route.
      edges.push_back(GraphEdge{waypoint_idx, *connect_idx, 0.0});
      edges.push_back(GraphEdge{*connect_idx, waypoint_idx, 0.0});
      seen_edges.insert(ordered_pair(waypoint_idx, *connect_idx));
    }
    ++edges_added;
  }
  result.nodes = std::move(nodes);
  result.edges = std::move(edges);
  return result;
}

}  // namespace korvane_topology

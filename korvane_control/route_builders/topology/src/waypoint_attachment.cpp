#include "korvane_topology/waypoint_attachment.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "korvane_route_builders/graph_parts.hpp"
#include "korvane_route_builders/metric_lines.hpp"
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

// How far the largest part's edge may lie from a waypoint to win over a nearer one in a
// small part: the default reach of the other builders' waypoint links.
constexpr double kLargestPartReachM = 1.0;

// An edge a waypoint may join, with its part of the graph.
struct LinkCandidate
{
  EdgeProjection edge;
  std::size_t part;
  double distance;  // waypoint to the edge's closest point, metres
};

// The edges a waypoint may join, in the order of unique_edge_pairs: those touching no
// waypoint, each with its two end positions and its part of the graph. Nodes only ever get
// appended during attachment, so a pair's positions, part and eligibility never change, and
// the nearest-edge search reads one compact array instead of the node records.
class EligibleEdges
{
public:
  EligibleEdges(
    const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
    const kr::AttachmentParts * parts = nullptr)
  : parts_(parts)
  {
    for (const GraphEdge & edge : unique_edge_pairs(edges)) {
      append(nodes, edge.a_idx, edge.b_idx);
    }
  }

  // A pair new to the edge list.
  void append(const std::vector<GraphNode> & nodes, std::int64_t a_idx, std::int64_t b_idx)
  {
    const GraphNode & a = node_at(nodes, a_idx);
    const GraphNode & b = node_at(nodes, b_idx);
    if (a.type != kWaypointType && b.type != kWaypointType) {
      const std::size_t part = parts_ == nullptr ? kr::AttachmentParts::kNoPart :
        parts_->part_of(static_cast<std::size_t>(a_idx));
      pairs_.push_back(Pair{a_idx, b_idx, position_of(a), position_of(b), part, true});
    }
  }

  // The pair of a split edge, gone from the edge list.
  void remove(std::int64_t a_idx, std::int64_t b_idx)
  {
    const NodePair key = ordered_pair(a_idx, b_idx);
    for (Pair & pair : pairs_) {
      if (pair.alive && ordered_pair(pair.a_idx, pair.b_idx) == key) {
        pair.alive = false;
      }
    }
  }

  // The nearest edge, the first of equally near ones.
  std::optional<EdgeProjection> nearest(const kr::MapPoint & w) const
  {
    std::optional<EdgeProjection> best;
    for (const Pair & pair : pairs_) {
      if (!pair.alive) {
        continue;
      }
      const kr::SegmentProjection p = kr::point_to_segment_projection(w, pair.a, pair.b);
      if (!best || p.distance < best->distance) {
        best = EdgeProjection{pair.a_idx, pair.b_idx, p.projection, p.t, p.distance};
      }
    }
    return best;
  }

  // Every edge a waypoint at `w` may join, with its closest point and its part, in order.
  std::vector<LinkCandidate> candidates(const kr::MapPoint & w) const
  {
    std::vector<LinkCandidate> all;
    all.reserve(pairs_.size());
    for (const Pair & pair : pairs_) {
      if (pair.alive) {
        const kr::SegmentProjection p = kr::point_to_segment_projection(w, pair.a, pair.b);
        all.push_back(LinkCandidate{
            EdgeProjection{pair.a_idx, pair.b_idx, p.projection, p.t, p.distance}, pair.part,
            p.distance});
      }
    }
    return all;
  }

private:
  struct Pair
  {
    std::int64_t a_idx;
    std::int64_t b_idx;
    kr::MapPoint a;
    kr::MapPoint b;
    std::size_t part;
    bool alive;
  };
  const kr::AttachmentParts * parts_;
  std::vector<Pair> pairs_;
};

}  // namespace

std::optional<EdgeProjection> nearest_graph_edge_projection(
  const GraphNode & waypoint_node, const std::vector<GraphNode> & nodes,
  const std::vector<GraphEdge> & edges)
{
  if (edges.empty()) {
    return std::nullopt;
  }
  return EligibleEdges(nodes, edges).nearest(position_of(waypoint_node));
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
  const kr::MapOrigin & origin, int img_width, int img_height, const kr::SegmentCheck & is_clear,
  std::ostream & err)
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
  // Every edge this call adds joins a node it appended, so the pairs that add_straight_edge
  // asks about all hold such a node: the seen pairs among those answer as the pairs of the
  // whole current edge list would.
  SeenEdges seen_edges;
  // Split edges leave the list at the end, in one pass: a split pair never comes back, since
  // every edge added later holds a node newer than both of its ends.
  SeenEdges split_pairs;
  std::vector<char> is_waypoint(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    is_waypoint[i] = nodes[i].type == kWaypointType;
  }
  kr::AttachmentParts parts(edge_links(edges), is_waypoint);
  std::optional<EligibleEdges> eligible;
  if (!edges.empty()) {
    eligible.emplace(nodes, edges, &parts);
  }
  const auto add_edge = [&](std::int64_t start, std::int64_t end) {
      const std::size_t before = edges.size();
      add_straight_edge(edges, nodes, start, end, seen_edges);
      if (edges.size() > before && eligible) {
        eligible->append(nodes, start, end);
      }
      return edges.size() > before;
    };
  // The end node of an edge a split point joins instead, within the snap distance (the
  // edge's first node tried first); none when the edge splits there.
  const auto snapped_end = [&](const EdgeProjection & edge) -> std::optional<std::int64_t> {
      const kr::MapPoint & p = edge.projection;
      const GraphNode & a = node_at(nodes, edge.a_idx);
      const GraphNode & b = node_at(nodes, edge.b_idx);
      if (std::hypot(p.x - a.x, p.y - a.y) <= endpoint_snap_m) {
        return edge.a_idx;
      }
      if (std::hypot(p.x - b.x, p.y - b.y) <= endpoint_snap_m) {
        return edge.b_idx;
      }
      return std::nullopt;
    };
  // Whether every edge a link to `edge` adds stays clear: the waypoint's own, and at a split
  // the two halves of the split edge.
  const auto link_is_clear = [&](const kr::MapPoint & w, const EdgeProjection & edge) {
      if (const std::optional<std::int64_t> end = snapped_end(edge)) {
        return is_clear(w, position_of(node_at(nodes, *end)));
      }
      return is_clear(w, edge.projection) &&
             is_clear(position_of(node_at(nodes, edge.a_idx)), edge.projection) &&
             is_clear(edge.projection, position_of(node_at(nodes, edge.b_idx)));
    };
  for (const GraphNode & waypoint : waypoint_nodes) {
    const kr::MapPoint w = position_of(waypoint);
    // Only a link that stays clear joins the waypoint: a route follower would drive a link
    // through a wall. A waypoint on a blocked cell (in a wall, in unknown space) sees
    // nothing, and no candidate need be tried.
    const bool may_link = is_clear(w, w);
    std::optional<std::int64_t> connect_idx;
    std::optional<EdgeProjection> joined;
    bool had_candidates = false;
    if (eligible) {
      const std::vector<LinkCandidate> candidates = eligible->candidates(w);
      had_candidates = !candidates.empty();
      const std::optional<std::size_t> chosen = !may_link ? std::nullopt :
        kr::choose_waypoint_link(candidates, kLargestPartReachM, parts,
          [](const LinkCandidate & c) {return c.part;},
          [&](const LinkCandidate & c) {return link_is_clear(w, c.edge);});
      if (chosen) {
        joined = candidates[*chosen].edge;
      }
    }
    if (joined) {
      const kr::MapPoint & p = joined->projection;
      if (const std::optional<std::int64_t> end = snapped_end(*joined)) {
        connect_idx = *end;
      } else {
        split_pairs.insert(ordered_pair(joined->a_idx, joined->b_idx));
        seen_edges.erase(ordered_pair(joined->a_idx, joined->b_idx));
        eligible->remove(joined->a_idx, joined->b_idx);
        const std::int64_t connector =
          add_projection_node(nodes, p, resolution, origin, img_width, img_height);
        parts.add_node(parts.part_of(static_cast<std::size_t>(joined->a_idx)));
        ++connectors_added;
        ++edges_split;
        add_edge(joined->a_idx, connector);
        add_edge(connector, joined->b_idx);
        connect_idx = connector;
      }
    } else if (!had_candidates) {
      // Without an edge to join, the nearest node that a clear link reaches.
      std::vector<NearestNode> candidates;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].type != kWaypointType) {
          candidates.push_back(
            NearestNode{static_cast<std::int64_t>(i), node_distance(waypoint, nodes[i])});
        }
      }
      had_candidates = !candidates.empty();
      const std::optional<std::size_t> chosen = !may_link ? std::nullopt :
        kr::choose_waypoint_link(candidates, kLargestPartReachM, parts,
          [](const NearestNode &) {return kr::AttachmentParts::kNoPart;},
          [&](const NearestNode & c) {return is_clear(w, position_of(node_at(nodes, c.index)));});
      if (chosen) {
        connect_idx = candidates[*chosen].index;
      }
    }
    const auto waypoint_idx = static_cast<std::int64_t>(nodes.size());
    nodes.push_back(waypoint);
    parts.add_node(kr::AttachmentParts::kNoPart);
    ++nodes_added;
    if (!connect_idx) {
      if (had_candidates) {
        kr::print_warning(
          err, "waypoint '" + waypoint.name +
          "' has no clear link to the route graph; left unlinked");
      }
      ++unconnected;
      continue;
    }
    if (!add_edge(waypoint_idx, *connect_idx)) {
      // The waypoint is new, so only its lying on the node can have refused the edge; a
      // waypoint left without any edge could never be reached by a route. One edge, which
      // the file writes in both directions like every other.
      edges.push_back(GraphEdge{waypoint_idx, *connect_idx, 0.0});
      seen_edges.insert(ordered_pair(waypoint_idx, *connect_idx));
    }
    ++edges_added;
  }
  if (!split_pairs.empty()) {
    edges.erase(std::remove_if(edges.begin(), edges.end(), [&](const GraphEdge & edge) {
        return split_pairs.count(ordered_pair(edge.a_idx, edge.b_idx)) != 0;
      }), edges.end());
  }
  result.nodes = std::move(nodes);
  result.edges = std::move(edges);
  return result;
}

}  // namespace korvane_topology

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

// Which nodes are waypoints, as AttachmentParts takes them.
std::vector<char> waypoint_flags(const std::vector<GraphNode> & nodes)
{
  std::vector<char> is_waypoint(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    is_waypoint[i] = nodes[i].type == kWaypointType;
  }
  return is_waypoint;
}

// The metrics of one attachment, in the order AttachResult lists them.
struct AttachCounts
{
  std::int64_t nodes_added = 0;
  std::int64_t connectors_added = 0;
  std::int64_t edges_added = 0;
  std::int64_t edges_split = 0;
  std::int64_t unconnected = 0;

  MetricCounts metrics() const
  {
    return {{"waypoint_nodes_added", nodes_added},
      {"waypoint_projection_nodes_added", connectors_added}, {"waypoint_edges_added", edges_added},
      {"waypoint_edges_split", edges_split}, {"waypoint_unconnected", unconnected}};
  }
};

// The image a connector's pixel is taken in.
struct ConnectorImage
{
  double resolution;
  kr::MapOrigin origin;
  int width;
  int height;
};

// The node a waypoint is joined to, if a clear link reaches one, and whether any candidate was
// looked at: a waypoint whose candidates were all blocked is reported.
struct LinkTarget
{
  std::optional<std::int64_t> node;
  bool had_candidates;
};

// The graph while waypoints join it one at a time, with what the joining keeps between them.
class WaypointAttacher
{
public:
  WaypointAttacher(
    std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, const ConnectorImage & image,
    const kr::SegmentCheck & is_clear, std::ostream & err)
  : nodes_(std::move(nodes)), edges_(std::move(edges)), image_(image), is_clear_(is_clear),
    err_(err), endpoint_snap_m_(std::max(image.resolution * 0.5, 1e-6)),
    parts_(edge_links(edges_), waypoint_flags(nodes_)), joins_edges_(!edges_.empty()),
    eligible_(nodes_, edges_, &parts_)
  {
  }

  // The eligible edges point at parts_.
  WaypointAttacher(const WaypointAttacher &) = delete;
  WaypointAttacher & operator=(const WaypointAttacher &) = delete;

  // Appends the waypoint and joins it by one edge to the node its clear link reaches, or
  // leaves it unlinked.
  void attach(const GraphNode & waypoint)
  {
    const kr::MapPoint w = position_of(waypoint);
    // Only a link that stays clear joins the waypoint: a route follower would drive a link
    // through a wall. A waypoint on a blocked cell (in a wall, in unknown space) sees
    // nothing, and no candidate need be tried.
    const bool may_link = is_clear_(w, w);
    const LinkTarget target = link_target(waypoint, may_link);
    const auto waypoint_idx = static_cast<std::int64_t>(nodes_.size());
    nodes_.push_back(waypoint);
    parts_.add_node(kr::AttachmentParts::kNoPart);
    ++counts_.nodes_added;
    if (!target.node) {
      if (target.had_candidates) {
        kr::print_warning(
          err_, "waypoint '" + waypoint.name +
          "' has no clear link to the route graph; left unlinked");
      }
      ++counts_.unconnected;
      return;
    }
    join(waypoint_idx, *target.node);
  }

  // The graph with every waypoint attached; the split edges leave the list here.
  AttachResult take_result()
  {
    if (!split_pairs_.empty()) {
      edges_.erase(std::remove_if(edges_.begin(), edges_.end(), [&](const GraphEdge & edge) {
          return split_pairs_.count(ordered_pair(edge.a_idx, edge.b_idx)) != 0;
        }), edges_.end());
    }
    return AttachResult{std::move(nodes_), std::move(edges_), counts_.metrics()};
  }

private:
  // The nearest edge whose link stays clear, by the largest part's preference, joined at its
  // end node or at a new connector; without an edge to join, the nearest node that a clear
  // link reaches.
  LinkTarget link_target(const GraphNode & waypoint, bool may_link)
  {
    const kr::MapPoint w = position_of(waypoint);
    std::optional<EdgeProjection> joined;
    bool had_candidates = false;
    if (joins_edges_) {
      const std::vector<LinkCandidate> candidates = eligible_.candidates(w);
      had_candidates = !candidates.empty();
      const std::optional<std::size_t> chosen = !may_link ? std::nullopt :
        kr::choose_waypoint_link(candidates, kLargestPartReachM, parts_,
          [](const LinkCandidate & c) {return c.part;},
          [&](const LinkCandidate & c) {return link_is_clear(w, c.edge);});
      if (chosen) {
        joined = candidates[*chosen].edge;
      }
    }
    if (joined) {
      return LinkTarget{node_on_edge(*joined), true};
    }
    if (had_candidates) {
      return LinkTarget{std::nullopt, true};
    }
    return nearest_clear_node(waypoint, may_link);
  }

  LinkTarget nearest_clear_node(const GraphNode & waypoint, bool may_link) const
  {
    const kr::MapPoint w = position_of(waypoint);
    std::vector<NearestNode> candidates;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].type != kWaypointType) {
        candidates.push_back(
          NearestNode{static_cast<std::int64_t>(i), node_distance(waypoint, nodes_[i])});
      }
    }
    const std::optional<std::size_t> chosen = !may_link ? std::nullopt :
      kr::choose_waypoint_link(candidates, kLargestPartReachM, parts_,
        [](const NearestNode &) {return kr::AttachmentParts::kNoPart;},
        [&](const NearestNode & c) {return is_clear_(w, position_of(node_at(nodes_, c.index)));});
    if (chosen) {
      return LinkTarget{candidates[*chosen].index, true};
    }
    return LinkTarget{std::nullopt, !candidates.empty()};
  }

  // The end node of an edge a split point joins instead, within the snap distance (the
  // edge's first node tried first); none when the edge splits there.
  std::optional<std::int64_t> snapped_end(const EdgeProjection & edge) const
  {
    const kr::MapPoint & p = edge.projection;
    const GraphNode & a = node_at(nodes_, edge.a_idx);
    const GraphNode & b = node_at(nodes_, edge.b_idx);
    if (std::hypot(p.x - a.x, p.y - a.y) <= endpoint_snap_m_) {
      return edge.a_idx;
    }
    if (std::hypot(p.x - b.x, p.y - b.y) <= endpoint_snap_m_) {
      return edge.b_idx;
    }
    return std::nullopt;
  }

  // Whether every edge a link to `edge` adds stays clear: the waypoint's own, and at a split
  // the two halves of the split edge.
  bool link_is_clear(const kr::MapPoint & w, const EdgeProjection & edge) const
  {
    if (const std::optional<std::int64_t> end = snapped_end(edge)) {
      return is_clear_(w, position_of(node_at(nodes_, *end)));
    }
    return is_clear_(w, edge.projection) &&
           is_clear_(position_of(node_at(nodes_, edge.a_idx)), edge.projection) &&
           is_clear_(edge.projection, position_of(node_at(nodes_, edge.b_idx)));
  }

  // The node a waypoint joining `edge` links to: a snapped end, or a new connector that
  // splits the edge in two.
  std::int64_t node_on_edge(const EdgeProjection & edge)
  {
    if (const std::optional<std::int64_t> end = snapped_end(edge)) {
      return *end;
    }
    split_pairs_.insert(ordered_pair(edge.a_idx, edge.b_idx));
    seen_edges_.erase(ordered_pair(edge.a_idx, edge.b_idx));
    eligible_.remove(edge.a_idx, edge.b_idx);
    const std::int64_t connector = add_projection_node(
      nodes_, edge.projection, image_.resolution, image_.origin, image_.width, image_.height);
    parts_.add_node(parts_.part_of(static_cast<std::size_t>(edge.a_idx)));
    ++counts_.connectors_added;
    ++counts_.edges_split;
    add_edge(edge.a_idx, connector);
    add_edge(connector, edge.b_idx);
    return connector;
  }

  void join(std::int64_t waypoint_idx, std::int64_t node_idx)
  {
    if (!add_edge(waypoint_idx, node_idx)) {
      // The waypoint is new, so only its lying on the node can have refused the edge; a
      // waypoint left without any edge could never be reached by a route. One edge, which
      // the file writes in both directions like every other.
      edges_.push_back(GraphEdge{waypoint_idx, node_idx, 0.0});
      seen_edges_.insert(ordered_pair(waypoint_idx, node_idx));
    }
    ++counts_.edges_added;
  }

  // Whether the edge was added; a new edge becomes eligible for the waypoints after it.
  bool add_edge(std::int64_t start, std::int64_t end)
  {
    const std::size_t before = edges_.size();
    add_straight_edge(edges_, nodes_, start, end, seen_edges_);
    if (edges_.size() > before && joins_edges_) {
      eligible_.append(nodes_, start, end);
    }
    return edges_.size() > before;
  }

  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
  const ConnectorImage image_;
  const kr::SegmentCheck & is_clear_;
  std::ostream & err_;
  const double endpoint_snap_m_;
  // Every edge this attachment adds joins a node it appended, so the pairs that
  // add_straight_edge asks about all hold such a node: the seen pairs among those answer as
  // the pairs of the whole current edge list would.
  SeenEdges seen_edges_;
  // Split edges leave the list at the end, in one pass: a split pair never comes back, since
  // every edge added later holds a node newer than both of its ends.
  SeenEdges split_pairs_;
  kr::AttachmentParts parts_;
  // Waypoints join edges only in a graph that had edges to begin with; in one without, they
  // link to nodes, and the links they add are no edges for later waypoints to join.
  bool joins_edges_;
  EligibleEdges eligible_;
  AttachCounts counts_;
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
  if (waypoint_nodes.empty()) {
    return AttachResult{std::move(nodes), std::move(edges), AttachCounts{}.metrics()};
  }
  WaypointAttacher attacher(
    std::move(nodes), std::move(edges), ConnectorImage{resolution, origin, img_width, img_height},
    is_clear, err);
  for (const GraphNode & waypoint : waypoint_nodes) {
    attacher.attach(waypoint);
  }
  return attacher.take_result();
}

}  // namespace korvane_topology

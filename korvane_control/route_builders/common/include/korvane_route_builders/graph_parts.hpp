// The parts of a route graph (the sets of nodes that its edges join, directly or through
// other nodes) and the report of the waypoints that no route joins to the others.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_route_builders/graph_records.hpp"

namespace korvane_route_builders
{

// Nodes 0 .. size() - 1 grouped into parts as edges join them (union by size with path
// halving, so that a run of joins and lookups takes close to linear time).
class GraphParts
{
public:
  // Every node a part of its own.
  explicit GraphParts(std::size_t node_count = 0);

  // Appends a node in a part of its own and returns its index.
  std::size_t add_node();

  std::size_t size() const {return parent_.size();}

  // The part of `node`, named by one of its nodes: two nodes share a part exactly when their
  // parts have the same name. A join may rename the parts it joins.
  std::size_t part_of(std::size_t node);

  // Joins the parts of `a` and `b`; true when they were two.
  bool join(std::size_t a, std::size_t b);

  // How many nodes the part of `node` holds.
  std::size_t nodes_in_part_of(std::size_t node) {return nodes_[part_of(node)];}

  std::size_t part_count() const {return part_count_;}

private:
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> nodes_;  // by part name: the part's node count
  std::size_t part_count_ = 0;
};

// The parts of `node_count` nodes joined by `edges` (in either direction).
GraphParts parts_over_edges(std::size_t node_count, const std::vector<EdgeTriple> & edges);

// Each edge's two node indices, in edge order.
std::vector<std::pair<std::size_t, std::size_t>> edge_links(const std::vector<EdgeTriple> & edges);

// The parts of a route graph while waypoints are joined to it, for the choice between the
// nearest edge and one in the part that holds most of the graph. Waypoint nodes belong to no
// part and count for none; a node that splits an edge joins that edge's part. A waypoint
// hangs on a single edge, so joining one never merges two parts.
class AttachmentParts
{
public:
  // The parts of the nodes joined by `links` (either direction), numbered from 0 in the
  // order of their lowest node index; nodes with `is_waypoint[i]` set are left out.
  AttachmentParts(
    const std::vector<std::pair<std::size_t, std::size_t>> & links,
    const std::vector<char> & is_waypoint);

  static constexpr std::size_t kNoPart = static_cast<std::size_t>(-1);

  // The part of `node`; kNoPart for a waypoint.
  std::size_t part_of(std::size_t node) const {return part_of_[node];}

  // Appends a node to `part` (kNoPart for a waypoint node).
  void add_node(std::size_t part);

  // The part holding the most nodes (of equal ones, the lowest numbered); kNoPart when no
  // node is in a part.
  std::size_t largest_part() const {return largest_;}

  // Whether an edge of `part` gives way to one of the largest part: `part` holds fewer than
  // 1 % of the nodes in parts and is not the largest. A fragment (a ridge between two
  // pillars, a spur the cleaning kept) is then nearer to a waypoint than the graph a route
  // can follow from it.
  bool gives_way(std::size_t part) const;

private:
  std::vector<std::size_t> part_of_;
  std::vector<std::size_t> part_nodes_;
  std::size_t counted_ = 0;
  std::size_t largest_ = kNoPart;
};

// The candidate a waypoint is joined by: of `candidates` (each with its `distance` from the
// waypoint), looked at nearest first (the earlier in their order among equally near ones),
// the first that `accept`s; when its part (`part_of(candidate)`) gives way to the largest,
// the first of the largest part within `reach_m` that `accept`s too, if there is one. None
// when no candidate is accepted.
template<typename Candidate, typename PartOf, typename Accept>
std::optional<std::size_t> choose_waypoint_link(
  const std::vector<Candidate> & candidates, double reach_m, const AttachmentParts & parts,
  PartOf && part_of, Accept && accept)
{
  // A heap of positions, nearest on top: most waypoints take the first candidate, so the
  // candidates are not sorted whole.
  std::vector<std::size_t> heap(candidates.size());
  for (std::size_t k = 0; k < heap.size(); ++k) {
    heap[k] = k;
  }
  const auto farther = [&](std::size_t l, std::size_t r) {
      return candidates[l].distance != candidates[r].distance ?
             candidates[l].distance > candidates[r].distance : l > r;
    };
  std::make_heap(heap.begin(), heap.end(), farther);
  std::optional<std::size_t> chosen;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), farther);
    const std::size_t k = heap.back();
    heap.pop_back();
    const Candidate & c = candidates[k];
    if (!chosen) {
      if (accept(c)) {
        chosen = k;
        if (!parts.gives_way(part_of(c))) {
          break;
        }
      }
      continue;
    }
    // A candidate of the largest part in reach, or none.
    if (!(c.distance <= reach_m)) {
      break;
    }
    if (part_of(c) == parts.largest_part() && accept(c)) {
      chosen = k;
      break;
    }
  }
  return chosen;
}

// A waypoint of a route graph: its node index and its name as a text.
struct GraphWaypoint
{
  std::size_t index = 0;
  std::string name;
};

// After a route graph is written: when some waypoint has no edge, or some cannot be reached
// from the first waypoint that has an edge (`waypoints` are in file order; the first
// waypoint when none has one), writes to `err`
//   "WARNING: <k> of <n> waypoints have no edge or no route from '<first>': 'a', 'b' (no edge)"
// naming at most ten of them in file order, then " and <m> more", and after it the metric
// line "route_graph_parts = <parts>" (a node without an edge is a part of its own). Writes
// nothing when every waypoint is reached. `links` are the graph's edges as node pairs.
void report_waypoint_reach(
  std::ostream & err, std::size_t node_count,
  const std::vector<std::pair<std::size_t, std::size_t>> & links,
  const std::vector<GraphWaypoint> & waypoints);

// The same for a graph of node records: the waypoints are its nodes of type "waypoint".
void report_waypoint_reach(
  std::ostream & err, const std::vector<NodeRecord> & nodes,
  const std::vector<EdgeTriple> & edges);

}  // namespace korvane_route_builders

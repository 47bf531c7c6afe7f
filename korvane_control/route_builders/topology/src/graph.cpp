#include "korvane_topology/graph.hpp"

#include <cmath>

namespace korvane_topology
{

void add_straight_edge(
  std::vector<GraphEdge> & edges, const std::vector<GraphNode> & nodes,
  std::int64_t start_idx, std::int64_t end_idx, SeenEdges & seen_edges)
{
  if (start_idx == end_idx) {
    return;
  }
  const NodePair pair = ordered_pair(start_idx, end_idx);
  if (seen_edges.count(pair) != 0) {
    return;
  }
  const GraphNode & start = nodes.at(static_cast<std::size_t>(start_idx));
  const GraphNode & end = nodes.at(static_cast<std::size_t>(end_idx));
  const double length = std::hypot(end.x - start.x, end.y - start.y);
  if (length <= 1e-9) {
    return;
  }
  seen_edges.insert(pair);
  edges.push_back(GraphEdge{start_idx, end_idx, length});
}

}  // namespace korvane_topology

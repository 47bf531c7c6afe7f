#include "korvane_topology/graph_edges.hpp"

#include <algorithm>
#include <cmath>

namespace korvane_topology
{

std::int64_t & metric_entry(MetricCounts & metrics, const std::string & name)
{
  for (auto & entry : metrics) {
    if (entry.first == name) {
      return entry.second;
    }
  }
  metrics.emplace_back(name, 0);
  return metrics.back().second;
}

std::size_t NeighbourMap::position(std::int64_t node) const
{
  if (entries_.size() <= kScanLimit) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].node == node) {
        return i;
      }
    }
    return entries_.size();
  }
  const auto it = index_.find(node);
  return it == index_.end() ? entries_.size() : it->second;
}

void NeighbourMap::offer(std::int64_t node, double length_m)
{
  const std::size_t at = position(node);
  if (at < entries_.size()) {
    if (length_m < entries_[at].length_m) {
      entries_[at].length_m = length_m;
    }
    return;
  }
  entries_.push_back(Entry{node, length_m});
  if (entries_.size() == kScanLimit + 1) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      index_.emplace(entries_[i].node, i);
    }
  } else if (entries_.size() > kScanLimit + 1) {
    index_.emplace(node, entries_.size() - 1);
  }
}

const NeighbourMap::Entry * NeighbourMap::find(std::int64_t node) const
{
  const std::size_t at = position(node);
  return at < entries_.size() ? &entries_[at] : nullptr;
}

Adjacency build_graph_adjacency(const std::vector<GraphEdge> & edges, std::int64_t node_count)
{
  Adjacency adjacency(static_cast<std::size_t>(std::max<std::int64_t>(node_count, 0)));
  for (const GraphEdge & edge : edges) {
    const std::int64_t a = edge.a_idx;
    const std::int64_t b = edge.b_idx;
    if (a == b || a < 0 || a >= node_count || b < 0 || b >= node_count) {
      continue;
    }
    // Both maps always hold the same length for a pair, so one test decides for both.
    const NeighbourMap::Entry * stored = adjacency[static_cast<std::size_t>(a)].find(b);
    if (stored == nullptr || edge.length_m < stored->length_m) {
      adjacency[static_cast<std::size_t>(a)].offer(b, edge.length_m);
      adjacency[static_cast<std::size_t>(b)].offer(a, edge.length_m);
    }
  }
  return adjacency;
}

std::vector<std::vector<std::int64_t>> graph_components(const Adjacency & adjacency)
{
  std::vector<std::vector<std::int64_t>> components;
  std::vector<bool> visited(adjacency.size(), false);
  std::vector<std::int64_t> stack;
  for (std::size_t start = 0; start < adjacency.size(); ++start) {
    if (visited[start]) {
      continue;
    }
    std::vector<std::int64_t> component;
    visited[start] = true;
    stack.push_back(static_cast<std::int64_t>(start));
    while (!stack.empty()) {
      const std::int64_t node = stack.back();
      stack.pop_back();
      component.push_back(node);
      for (const NeighbourMap::Entry & next : adjacency[static_cast<std::size_t>(node)]) {
        if (!visited[static_cast<std::size_t>(next.node)]) {
          visited[static_cast<std::size_t>(next.node)] = true;
          stack.push_back(next.node);
        }
      }
    }
    std::sort(component.begin(), component.end());
    components.push_back(std::move(component));
  }
  return components;
}

bool is_index_named_type(const std::string & type)
{
  return type == kEndpointType || type == kJunctionType || type == kSampleType;
}

std::string indexed_name(const std::string & type, std::int64_t index)
{
  return type + "_" + std::to_string(index);
}

double node_distance(const GraphNode & a, const GraphNode & b)
{
  return std::hypot(a.x - b.x, a.y - b.y);
}

Graph compact_graph_after_prune(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, const NodeSet & remove_nodes)
{
  if (remove_nodes.empty()) {
    return Graph{std::move(nodes), std::move(edges)};
  }
  const auto old_count = static_cast<std::int64_t>(nodes.size());
  std::vector<std::int64_t> old_to_new(nodes.size(), -1);
  Graph result;
  result.nodes.reserve(nodes.size());
  for (std::int64_t old_idx = 0; old_idx < old_count; ++old_idx) {
    if (remove_nodes.count(old_idx) == 0) {
      old_to_new[static_cast<std::size_t>(old_idx)] =
        static_cast<std::int64_t>(result.nodes.size());
      result.nodes.push_back(std::move(nodes[static_cast<std::size_t>(old_idx)]));
    }
  }
  SeenEdges seen_edges;
  for (const GraphEdge & edge : edges) {
    if (edge.a_idx < 0 || edge.a_idx >= old_count || edge.b_idx < 0 || edge.b_idx >= old_count) {
      continue;
    }
    const std::int64_t a = old_to_new[static_cast<std::size_t>(edge.a_idx)];
    const std::int64_t b = old_to_new[static_cast<std::size_t>(edge.b_idx)];
    if (a < 0 || b < 0 || a == b || !seen_edges.insert(ordered_pair(a, b)).second) {
      continue;
    }
    result.edges.push_back(GraphEdge{a, b, edge.length_m});
  }
  for (std::size_t i = 0; i < result.nodes.size(); ++i) {
    GraphNode & node = result.nodes[i];
    if (is_index_named_type(node.type)) {
      node.name = indexed_name(node.type, static_cast<std::int64_t>(i));
    }
  }
  return result;
}

std::vector<GraphEdge> recompute_unique_edges(
  const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges)
{
  const auto count = static_cast<std::int64_t>(nodes.size());
  std::unordered_map<NodePair, double, NodePairHash> best_edges;
  for (const GraphEdge & edge : edges) {
    const std::int64_t a = edge.a_idx;
    const std::int64_t b = edge.b_idx;
    if (a == b || a < 0 || a >= count || b < 0 || b >= count) {
      continue;
    }
    const double length = node_distance(
      nodes[static_cast<std::size_t>(a)], nodes[static_cast<std::size_t>(b)]);
    if (length <= 1e-12) {
      continue;
    }
    const auto inserted = best_edges.emplace(ordered_pair(a, b), length);
    if (!inserted.second && length < inserted.first->second) {
      inserted.first->second = length;
    }
  }
  std::vector<GraphEdge> result;
  result.reserve(best_edges.size());
  for (const auto & entry : best_edges) {
    result.push_back(GraphEdge{entry.first.first, entry.first.second, entry.second});
  }
  std::sort(result.begin(), result.end(), by_node_pair);
  return result;
}

std::vector<GraphEdge> unique_edge_pairs(const std::vector<GraphEdge> & edges)
{
  SeenEdges seen;
  std::vector<GraphEdge> result;
  for (const GraphEdge & edge : edges) {
    if (edge.a_idx != edge.b_idx && seen.insert(ordered_pair(edge.a_idx, edge.b_idx)).second) {
      result.push_back(edge);
    }
  }
  return result;
}

std::vector<GraphEdge> remove_edge_pair(
  const std::vector<GraphEdge> & edges, std::int64_t a_idx, std::int64_t b_idx)
{
  const NodePair key = ordered_pair(a_idx, b_idx);
  std::vector<GraphEdge> result;
  result.reserve(edges.size());
  for (const GraphEdge & edge : edges) {
    if (ordered_pair(edge.a_idx, edge.b_idx) != key) {
      result.push_back(edge);
    }
  }
  return result;
}

}  // namespace korvane_topology

// Operations on the topology builder's node and edge lists that the cleaning and attachment
// stages share: adjacency, components, compaction and the edge-list normal forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "korvane_topology/graph.hpp"

namespace korvane_topology
{

// A node list and the edge list that travels with it.
struct Graph
{
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// Counts a stage reports, in the order they are printed (never sorted).
using MetricCounts = std::vector<std::pair<std::string, std::int64_t>>;

// The count under `name`; a name not yet present is appended with 0.
std::int64_t & metric_entry(MetricCounts & metrics, const std::string & name);

// The neighbours of one node with the shortest edge length to each, in the order in which
// each neighbour was first inserted: a view into its adjacency, valid while that lives.
class NeighbourMap
{
public:
  struct Entry
  {
    std::int64_t node;
    double length_m;
  };

  NeighbourMap(const Entry * begin, const Entry * end)
  : begin_(begin), end_(end) {}

  // The stored entry for `node`, or nullptr. It scans the entries: few nodes have more than
  // a handful of neighbours.
  const Entry * find(std::int64_t node) const;

  std::size_t size() const {return static_cast<std::size_t>(end_ - begin_);}
  bool empty() const {return begin_ == end_;}
  const Entry * begin() const {return begin_;}
  const Entry * end() const {return end_;}

private:
  const Entry * begin_;
  const Entry * end_;
};

// One neighbour map per node, all of them in one array: built without an allocation per
// node, and read in sequence by the walks over it.
class Adjacency
{
public:
  class Iterator
  {
public:
    Iterator(const Adjacency & adjacency, std::size_t at)
    : adjacency_(&adjacency), at_(at) {}
    NeighbourMap operator*() const {return (*adjacency_)[at_];}
    Iterator & operator++() {++at_; return *this;}
    bool operator!=(const Iterator & other) const {return at_ != other.at_;}

private:
    const Adjacency * adjacency_;
    std::size_t at_;
  };

  std::size_t size() const {return first_.empty() ? 0 : first_.size() - 1;}
  bool empty() const {return size() == 0;}
  NeighbourMap operator[](std::size_t node) const
  {
    return NeighbourMap(entries_.data() + first_[node], entries_.data() + first_[node + 1]);
  }
  Iterator begin() const {return Iterator(*this, 0);}
  Iterator end() const {return Iterator(*this, size());}

private:
  friend Adjacency build_graph_adjacency(const std::vector<GraphEdge> &, std::int64_t);

  std::vector<std::size_t> first_;  // each node's first entry, then the entry count
  std::vector<NeighbourMap::Entry> entries_;
};

using NodeSet = std::unordered_set<std::int64_t>;

/// Build undirected adjacency with shortest edge length for each node pair.
/// Self-loops and edges with an end outside 0 .. node_count - 1 are skipped; of equal lengths
/// the earlier edge stays.
Adjacency build_graph_adjacency(const std::vector<GraphEdge> & edges, std::int64_t node_count);

/// Return connected components of the undirected graph.
/// Each component is found by a depth-first walk from its smallest member, so the list is
/// ordered by smallest member; the members of each component are listed in ascending order.
std::vector<std::vector<std::int64_t>> graph_components(const Adjacency & adjacency);

/// Remove nodes, reindex the remaining graph, and drop edges touching removed nodes.
/// An empty removal set hands the lists back untouched. Otherwise the surviving records keep
/// their order, self-loops, later copies of a pair and edges with an end outside the node list
/// are dropped (the first copy keeps its orientation and length), and every "endpoint",
/// "junction" or "sample" node is renamed to its type word, "_" and its new index.
Graph compact_graph_after_prune(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, const NodeSet & remove_nodes);

/// Deduplicate undirected edges and recompute straight-line lengths.
/// One edge per pair, smaller index first, sorted by pair, its length measured from the node
/// positions; self-loops, edges outside the node list and edges of 1e-12 m or less go.
std::vector<GraphEdge> recompute_unique_edges(
  const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges);

// Every node's position, in node order.
std::vector<NodePosition> node_positions(const std::vector<GraphNode> & nodes);

// recompute_unique_edges on the nodes' positions.
std::vector<GraphEdge> recompute_unique_edges(
  const std::vector<NodePosition> & positions, const std::vector<GraphEdge> & edges);

// Each edge's two node indices, in edge order (an index below 0 becomes one beyond any node).
std::vector<std::pair<std::size_t, std::size_t>> edge_links(const std::vector<GraphEdge> & edges);

/// Return one undirected copy of each edge.
/// The first copy of each pair wins, with its orientation and stored length; self-loops go.
std::vector<GraphEdge> unique_edge_pairs(const std::vector<GraphEdge> & edges);

/// Remove an undirected edge between a_idx and b_idx.
/// Every copy in either orientation goes; with a_idx equal to b_idx only that self-loop goes.
std::vector<GraphEdge> remove_edge_pair(
  const std::vector<GraphEdge> & edges, std::int64_t a_idx, std::int64_t b_idx);

// True for the type words whose nodes are named from their index.
bool is_index_named_type(const std::string & type);

// The type word, "_" and the index: junction_7.
std::string indexed_name(const std::string & type, std::int64_t index);

// indexed_name written into `name`, reusing its storage.
void set_indexed_name(std::string & name, const std::string & type, std::int64_t index);

// The order of recompute_unique_edges: by first index, then by second.
inline bool by_node_pair(const GraphEdge & l, const GraphEdge & r)
{
  return l.a_idx != r.a_idx ? l.a_idx < r.a_idx : l.b_idx < r.b_idx;
}

// Sorts `edges` in the order of by_node_pair, in time linear in the edges and the nodes; every
// first index must lie in 0 .. node_count - 1.
void sort_by_node_pair(std::vector<GraphEdge> & edges, std::size_t node_count);

// Straight-line distance between two nodes' positions, metres.
double node_distance(const GraphNode & a, const GraphNode & b);

}  // namespace korvane_topology

/*
 * Builds and cleans undirected graphs held as a node list and a list of index-pair edges.
 * build_graph_adjacency() turns the edges into flat neighbour runs, and graph_components() walks
 * those runs to group connected nodes. Other functions drop nodes and renumber the rest, measure
 * edges again from node positions, or remove repeated and chosen pairs. An index is a position in
 * the node list, so an adjacency or any stored index is out of date once nodes have been removed.
 */
#include "korvane_topology/graph_edges.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvane_topology
{

// Finds the counter by a linear search and appends a zero one for a new name, so the list keeps
// the order of first use. Use the reference before adding another name, as the append may move the
// entries.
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

// Scans the node's run and returns a pointer into it, or null when `node` is not a neighbour. The
// pointer is good only as long as the entries it points into.
const NeighbourMap::Entry * NeighbourMap::find(std::int64_t node) const
{
  for (const Entry * entry = begin_; entry != end_; ++entry) {
    if (entry->node == node) {
      return entry;
    }
  }
  return nullptr;
}

// Produces one flat entry array and the start of each node's run in it. Self-loops and edges with
// an index outside 0 to node_count - 1 are skipped, and a negative count gives an empty adjacency.
Adjacency build_graph_adjacency(const std::vector<GraphEdge> & edges, std::int64_t node_count)
{
  Adjacency adjacency;
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(node_count, 0));
  const auto usable = [&](const GraphEdge & edge) {
      return edge.a_idx != edge.b_idx && edge.a_idx >= 0 && edge.a_idx < node_count &&
             edge.b_idx >= 0 && edge.b_idx < node_count;
    };
  // Every usable edge in both of its nodes' runs, in list order ...
  std::vector<std::size_t> first(n + 1, 0);
  for (const GraphEdge & edge : edges) {
    if (usable(edge)) {
      ++first[static_cast<std::size_t>(edge.a_idx) + 1];
      ++first[static_cast<std::size_t>(edge.b_idx) + 1];
    }
  }
  // The counts sit one place up, so the running sum turns them into run starts. Edges 0-1 and 0-2
  // on three nodes count as 0, 2, 1, 1 and become 0, 2, 3, 4: node 0 owns entries 0 and 1, node 1
  // entry 2, node 2 entry 3.
  for (std::size_t i = 0; i < n; ++i) {
    first[i + 1] += first[i];
  }
  std::vector<NeighbourMap::Entry> entries(n == 0 ? 0 : first[n]);
  // A separate write position for each run, because the starts in `first` are still needed to read
  // the runs back.
  std::vector<std::size_t> next(first.begin(), first.end() - (n == 0 ? 0 : 1));
  for (const GraphEdge & edge : edges) {
    if (usable(edge)) {
      entries[next[static_cast<std::size_t>(edge.a_idx)]++] = {edge.b_idx, edge.length_m};
      entries[next[static_cast<std::size_t>(edge.b_idx)]++] = {edge.a_idx, edge.length_m};
    }
  }
  // ... then each run folded to its first copy of every neighbour, which takes a later,
  // strictly shorter length; the runs move down over the room the copies leave.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> kept_at(n, kNone);
  adjacency.first_.assign(n + 1, 0);
  std::size_t write = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t start = write;
    for (std::size_t read = first[i]; read < first[i + 1]; ++read) {
      const NeighbourMap::Entry entry = entries[read];
      // Where this run already holds the neighbour, if it does. Two edges 0-1 of lengths 5 and 3
      // leave one entry in each node's run, at the place of the first and with length 3.
      std::size_t & at = kept_at[static_cast<std::size_t>(entry.node)];
      if (at == kNone) {
        at = write;
        entries[write++] = entry;
      } else if (entry.length_m < entries[at].length_m) {
        entries[at].length_m = entry.length_m;
      }
    }
    // Only the slots this run used are reset, which keeps the whole fold linear in nodes and
    // entries. A slot left set would make the next run fold its neighbour into this one.
    for (std::size_t k = start; k < write; ++k) {
      kept_at[static_cast<std::size_t>(entries[k].node)] = kNone;
    }
    adjacency.first_[i] = start;
  }
  if (n == 0) {
    adjacency.first_.clear();
  } else {
    adjacency.first_[n] = write;
  }
  entries.resize(write);
  adjacency.entries_ = std::move(entries);
  return adjacency;
}

namespace
{

// graph_components with labels of type Index. The walks label every node with its component
// and count the members; listing the nodes by label in index order then gives each
// component's members in ascending order.
template<typename Index>
std::vector<std::vector<std::int64_t>> graph_components_labelled(const Adjacency & adjacency)
{
  constexpr Index kUnlabelled = std::numeric_limits<Index>::max();
  std::vector<Index> label(adjacency.size(), kUnlabelled);
  std::vector<std::size_t> sizes;
  std::vector<Index> stack;
  // Starts are tried in ascending order, so the components come out ordered by their lowest node.
  // A node without edges forms a component of its own.
  for (std::size_t start = 0; start < adjacency.size(); ++start) {
    if (label[start] != kUnlabelled) {
      continue;
    }
    const auto component = static_cast<Index>(sizes.size());
    sizes.push_back(0);
    label[start] = component;
    stack.push_back(static_cast<Index>(start));
    while (!stack.empty()) {
      const Index node = stack.back();
      stack.pop_back();
      ++sizes[component];
      for (const NeighbourMap::Entry & next : adjacency[node]) {
        if (label[static_cast<std::size_t>(next.node)] == kUnlabelled) {
          // Labelled when pushed, not when popped, so that a node reached from several sides
          // enters the stack and the count once.
          label[static_cast<std::size_t>(next.node)] = component;
          stack.push_back(static_cast<Index>(next.node));
        }
      }
    }
  }
  std::vector<std::vector<std::int64_t>> components(sizes.size());
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    components[c].reserve(sizes[c]);
  }
  for (std::size_t node = 0; node < adjacency.size(); ++node) {
    components[label[node]].push_back(static_cast<std::int64_t>(node));
  }
  return components;
}

}  // namespace

std::vector<std::vector<std::int64_t>> graph_components(const Adjacency & adjacency)
{
  // Labels and the stack in 32 bits while the nodes fit: the walks read them all over the
  // graph, and half the room keeps more of them in the cache.
  if (adjacency.size() < std::numeric_limits<std::uint32_t>::max()) {
    // The largest 32-bit value is the mark for an unlabelled node. With fewer nodes than that
    // value, no label or index can equal it.
    return graph_components_labelled<std::uint32_t>(adjacency);
  }
  return graph_components_labelled<std::size_t>(adjacency);
}

// The first index of each edge must lie in 0 to node_count - 1, as it addresses the count array
// unchecked.
void sort_by_node_pair(std::vector<GraphEdge> & edges, std::size_t node_count)
{
  // Counted out by first index, then each first index's few edges sorted by the second.
  std::vector<std::size_t> first(node_count + 1, 0);
  for (const GraphEdge & edge : edges) {
    ++first[static_cast<std::size_t>(edge.a_idx) + 1];
  }
  for (std::size_t i = 0; i < node_count; ++i) {
    first[i + 1] += first[i];
  }
  std::vector<GraphEdge> sorted(edges.size());
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  for (const GraphEdge & edge : edges) {
    sorted[next[static_cast<std::size_t>(edge.a_idx)]++] = edge;
  }
  for (std::size_t i = 0; i < node_count; ++i) {
    std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(first[i]),
      sorted.begin() + static_cast<std::ptrdiff_t>(first[i + 1]), by_node_pair);
  }
  edges = std::move(sorted);
}

bool is_index_named_type(const std::string & type)
{
  return type == kEndpointType || type == kJunctionType || type == kSampleType;
}

std::string indexed_name(const std::string & type, std::int64_t index)
{
  std::string name;
  set_indexed_name(name, type, index);
  return name;
}

// Writes type, underscore and index into `name`, reusing the room it already has; index 12 gives
// the type followed by _12.
void set_indexed_name(std::string & name, const std::string & type, std::int64_t index)
{
  // A 64-bit index takes at most 20 characters with its sign, so the conversion cannot run out of
  // room and its error code is not read.
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), index);
  name.assign(type);
  name += '_';
  name.append(digits, written.ptr);
}

double node_distance(const GraphNode & a, const GraphNode & b)
{
  return node_distance(NodePosition{a.x, a.y}, NodePosition{b.x, b.y});
}

// Removes the given nodes, closes the gaps in the numbering and carries the edges over to the new
// indices. Edge lengths are kept as they are, not measured again.
Graph compact_graph_after_prune(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, const NodeSet & remove_nodes)
{
  // Without removals the lists go back untouched, so repeated or out-of-range edges are dropped
  // only when some node goes.
  if (remove_nodes.empty()) {
    return Graph{std::move(nodes), std::move(edges)};
  }
  // The surviving nodes and edges move down in place: a large graph is not copied.
  const auto old_count = static_cast<std::int64_t>(nodes.size());
  std::vector<std::int64_t> old_to_new(nodes.size(), -1);
  std::size_t kept_nodes = 0;
  for (std::size_t old_idx = 0; old_idx < nodes.size(); ++old_idx) {
    if (remove_nodes.count(static_cast<std::int64_t>(old_idx)) != 0) {
      continue;
    }
    const auto new_idx = static_cast<std::int64_t>(kept_nodes);
    // Removing node 1 of four gives 0, -1, 1, 2; the -1 marks a node that is gone.
    old_to_new[old_idx] = new_idx;
    // Skipped while nothing has been removed yet, as a node must not be moved onto itself.
    if (kept_nodes != old_idx) {
      nodes[kept_nodes] = std::move(nodes[old_idx]);
    }
    GraphNode & node = nodes[kept_nodes++];
    // These names carry the node's index and would no longer match it after the shift; other names
    // are left alone.
    if (is_index_named_type(node.type)) {
      set_indexed_name(node.name, node.type, new_idx);
    }
  }
  nodes.resize(kept_nodes);
  SeenEdges seen_edges(kept_nodes);
  std::size_t kept_edges = 0;
  for (const GraphEdge & edge : edges) {
    if (edge.a_idx < 0 || edge.a_idx >= old_count || edge.b_idx < 0 || edge.b_idx >= old_count) {
      continue;
    }
    const std::int64_t a = old_to_new[static_cast<std::size_t>(edge.a_idx)];
    const std::int64_t b = old_to_new[static_cast<std::size_t>(edge.b_idx)];
    // The insert stands last, so that only usable pairs enter the set. Of several edges with the
    // same pair the first stays, with its own length, even if a later one is shorter.
    if (a < 0 || b < 0 || a == b || !seen_edges.insert(ordered_pair(a, b))) {
      continue;
    }
    // Written at or before the place being read.
    edges[kept_edges++] = GraphEdge{a, b, edge.length_m};
  }
  edges.resize(kept_edges);
  return Graph{std::move(nodes), std::move(edges)};
}

std::vector<NodePosition> node_positions(const std::vector<GraphNode> & nodes)
{
  std::vector<NodePosition> positions;
  positions.reserve(nodes.size());
  for (const GraphNode & node : nodes) {
    positions.push_back(NodePosition{node.x, node.y});
  }
  return positions;
}

std::vector<GraphEdge> recompute_unique_edges(
  const std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges)
{
  // The positions read once in order, so that the edges' ends are looked up in a small array
  // rather than across the whole records.
  return recompute_unique_edges(node_positions(nodes), edges);
}

// Measures each edge from the positions and ignores its stored length. Self-loops, bad indices and
// edges of no more than 1e-12 are dropped, and the result is ordered by pair rather than in input
// order.
std::vector<GraphEdge> recompute_unique_edges(
  const std::vector<NodePosition> & positions, const std::vector<GraphEdge> & edges)
{
  const auto count = static_cast<std::int64_t>(positions.size());
  std::vector<GraphEdge> result;
  result.reserve(edges.size());
  for (const GraphEdge & edge : edges) {
    const std::int64_t a = edge.a_idx;
    const std::int64_t b = edge.b_idx;
    if (a == b || a < 0 || a >= count || b < 0 || b >= count) {
      continue;
    }
    const double length = node_distance(positions[static_cast<std::size_t>(a)],
        positions[static_cast<std::size_t>(b)]);
    if (length <= 1e-12) {
      continue;
    }
    // Stored in pair order, so that copies given in opposite directions become neighbours in the
    // sort below.
    const NodePair pair = ordered_pair(a, b);
    result.push_back(GraphEdge{pair.first, pair.second, length});
  }
  // Sorted by pair, the copies of a pair lie together; the shortest of them stays (all are
  // measured between the same two positions, so they are equal anyway).
  sort_by_node_pair(result, positions.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < result.size(); ++i) {
    // Comparing with the last kept edge is enough, because equal pairs are adjacent after the
    // sort.
    if (kept > 0 && result[kept - 1].a_idx == result[i].a_idx &&
      result[kept - 1].b_idx == result[i].b_idx)
    {
      if (result[i].length_m < result[kept - 1].length_m) {
        result[kept - 1].length_m = result[i].length_m;
      }
    } else {
      result[kept++] = result[i];
    }
  }
  result.resize(kept);
  return result;
}

// Keeps the order and direction of the edges. Indices must not be negative, since the cast would
// turn them into huge values.
std::vector<std::pair<std::size_t, std::size_t>> edge_links(const std::vector<GraphEdge> & edges)
{
  std::vector<std::pair<std::size_t, std::size_t>> links;
  links.reserve(edges.size());
  for (const GraphEdge & edge : edges) {
    links.emplace_back(static_cast<std::size_t>(edge.a_idx), static_cast<std::size_t>(edge.b_idx));
  }
  return links;
}

// Keeps the first edge of each pair in input order, with its direction and length, and drops
// self-loops. Unlike recompute_unique_edges() it needs no positions and checks no index range.
std::vector<GraphEdge> unique_edge_pairs(const std::vector<GraphEdge> & edges)
{
  SeenEdges seen;
  std::vector<GraphEdge> result;
  for (const GraphEdge & edge : edges) {
    if (edge.a_idx != edge.b_idx && seen.insert(ordered_pair(edge.a_idx, edge.b_idx))) {
      result.push_back(edge);
    }
  }
  return result;
}

// Drops all copies of the pair, whichever way round they or the arguments are given. If none
// matches, the result is a plain copy.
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

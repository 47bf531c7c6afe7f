#include "korvane_topology/close_node_merging.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <queue>
#include <utility>

#include "korvane_common/number_text.hpp"

namespace korvane_topology
{
namespace
{

int type_priority(const std::string & type)
{
  if (type == kWaypointType) {
    return 6;
  }
  if (type == kJunctionType) {
    return 4;
  }
  if (type == kEndpointType) {
    return 3;
  }
  if (type == kSampleType) {
    return 2;
  }
  return 0;
}

bool is_protected(const GraphNode & node)
{
  return node.type == kWaypointType;
}

double weight_of(const GraphNode & node)
{
  return node.merge_weight.value_or(1.0);
}

std::int64_t count_of(const GraphNode & node)
{
  return node.merged_node_count ? *node.merged_node_count :
         static_cast<std::int64_t>(std::trunc(weight_of(node)));
}

// The weighted mean of one field, for a kept and a removed value.
double weighted(double kept, double kept_weight, double removed, double removed_weight)
{
  return (kept_weight * kept + removed_weight * removed) / (kept_weight + removed_weight);
}

std::optional<std::int64_t> merged_pixel(
  const std::optional<std::int64_t> & kept, double kept_weight,
  const std::optional<std::int64_t> & removed, double removed_weight)
{
  if (kept && removed) {
    return korvane_common::round_half_even(weighted(static_cast<double>(*kept), kept_weight,
        static_cast<double>(*removed), removed_weight));
  }
  return kept;
}

// Folds `removed` into `kept`, which becomes the node that replaces both, all but its name
// (which comes from its index); fields not merged here (trace pixel, theta) stay the kept
// node's.
void merge_into(GraphNode & kept, const GraphNode & removed)
{
  const double kw = weight_of(kept);
  const double rw = weight_of(removed);
  const std::int64_t count = count_of(kept) + count_of(removed);
  kept.x = weighted(kept.x, kw, removed.x, rw);
  kept.y = weighted(kept.y, kw, removed.y, rw);
  if (kept.degree || removed.degree) {
    kept.degree = std::max(kept.degree.value_or(0), removed.degree.value_or(0));
  }
  if (kept.clearance_m || removed.clearance_m) {
    kept.clearance_m = weighted(kept.clearance_m.value_or(0.0), kw,
        removed.clearance_m.value_or(0.0), rw);
  }
  kept.img_x = merged_pixel(kept.img_x, kw, removed.img_x, rw);
  kept.img_y = merged_pixel(kept.img_y, kw, removed.img_y, rw);
  kept.merge_weight = kw + rw;
  kept.merged_node_count = count;
  // merged_node_type of the two, an empty type read as "unknown".
  if (type_priority(removed.type) > type_priority(kept.type)) {
    kept.type = removed.type;
  } else if (kept.type.empty()) {
    kept.type = "unknown";
  }
}

MetricCounts zero_merge_metrics()
{
  return {{"merged_close_edge_pairs", 0}, {"merged_close_nodes_removed", 0}};
}

// How many of the nodes below an index are still in the graph: the index that renumbering
// after the removals so far gives the node (a Fenwick tree over the surviving nodes).
class SurvivorRanks
{
public:
  explicit SurvivorRanks(const std::vector<bool> & alive)
  : tree_(alive.size() + 1, 0)
  {
    const std::size_t count = alive.size();
    for (std::size_t i = 1; i <= count; ++i) {
      tree_[i] += alive[i - 1] ? 1 : 0;
      const std::size_t parent = i + (i & (~i + 1));
      if (parent <= count) {
        tree_[parent] += tree_[i];
      }
    }
  }

  void remove(std::size_t index)
  {
    for (std::size_t i = index + 1; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i] -= 1;
    }
  }

  std::int64_t below(std::size_t index) const
  {
    std::int64_t sum = 0;
    for (std::size_t i = index; i > 0; i -= i & (~i + 1)) {
      sum += tree_[i];
    }
    return sum;
  }

private:
  std::vector<std::int64_t> tree_;
};

// A contraction candidate. Renumbering keeps the order of the surviving nodes, so ordering
// candidates by their original indices gives the same tie order as the current indices.
struct Candidate
{
  double length_m;
  std::int64_t low;
  std::int64_t high;

  bool operator>(const Candidate & other) const
  {
    if (length_m != other.length_m) {
      return length_m > other.length_m;
    }
    return low != other.low ? low > other.low : high > other.high;
  }
};

// Each node's neighbours with the current edge lengths, all in one array: a node's entries
// lie together, first as read from the deduplicated edges. A node whose entries outgrow their
// place moves them to the end of the array with room to spare, so a contraction costs no
// allocation of its own. Entry order carries no meaning.
class NeighbourLists
{
public:
  using Entry = NeighbourMap::Entry;

  NeighbourLists(std::size_t count, const std::vector<GraphEdge> & unique)
  : lists_(count, List{0, 0, 0})
  {
    for (const GraphEdge & edge : unique) {
      ++lists_[static_cast<std::size_t>(edge.a_idx)].capacity;
      ++lists_[static_cast<std::size_t>(edge.b_idx)].capacity;
    }
    std::size_t first = 0;
    for (List & list : lists_) {
      list.first = first;
      first += list.capacity;
    }
    // Contractions move some lists to the end; room for a few of them from the start.
    entries_.reserve(first + first / 4 + 16);
    entries_.resize(first);
    for (const GraphEdge & edge : unique) {
      List & a = lists_[static_cast<std::size_t>(edge.a_idx)];
      entries_[a.first + a.size++] = Entry{edge.b_idx, edge.length_m};
      List & b = lists_[static_cast<std::size_t>(edge.b_idx)];
      entries_[b.first + b.size++] = Entry{edge.a_idx, edge.length_m};
    }
  }

  const Entry * begin(std::size_t node) const
  {
    return entries_.data() + lists_[node].first;
  }
  const Entry * end(std::size_t node) const
  {
    return begin(node) + lists_[node].size;
  }

  const Entry * find(std::size_t node, std::int64_t neighbour) const
  {
    for (const Entry * e = begin(node); e != end(node); ++e) {
      if (e->node == neighbour) {
        return e;
      }
    }
    return nullptr;
  }

  void erase(std::size_t node, std::int64_t neighbour)
  {
    List & list = lists_[node];
    Entry * const entries = entries_.data() + list.first;
    for (std::uint32_t i = 0; i < list.size; ++i) {
      if (entries[i].node == neighbour) {
        entries[i] = entries[--list.size];
        return;
      }
    }
  }

  // Stores the length for the neighbour, adding it when it is new; `keep_length` keeps a
  // stored one.
  void set(std::size_t node, std::int64_t neighbour, double length_m, bool keep_length = false)
  {
    List & list = lists_[node];
    Entry * const entries = entries_.data() + list.first;
    for (std::uint32_t i = 0; i < list.size; ++i) {
      if (entries[i].node == neighbour) {
        if (!keep_length) {
          entries[i].length_m = length_m;
        }
        return;
      }
    }
    if (list.size == list.capacity) {
      // Moved to the end with twice the room; the old place is left unused.
      const std::size_t moved_to = entries_.size();
      list.capacity = std::max<std::uint32_t>(4, 2 * list.capacity);
      entries_.resize(moved_to + list.capacity);
      std::copy(entries_.begin() + static_cast<std::ptrdiff_t>(list.first),
        entries_.begin() + static_cast<std::ptrdiff_t>(list.first + list.size),
        entries_.begin() + static_cast<std::ptrdiff_t>(moved_to));
      list.first = moved_to;
    }
    entries_[list.first + list.size++] = Entry{neighbour, length_m};
  }

  void clear(std::size_t node)
  {
    lists_[node].size = 0;
  }

private:
  struct List
  {
    std::size_t first;
    std::uint32_t size;
    std::uint32_t capacity;
  };

  std::vector<List> lists_;
  std::vector<Entry> entries_;
};

}  // namespace

std::string merged_node_type(const std::string & type_a, const std::string & type_b)
{
  return type_priority(type_b) > type_priority(type_a) ? type_b : type_a;
}

Graph merge_node_pair_average(
  std::vector<GraphNode> nodes, const std::vector<GraphEdge> & edges, std::int64_t keep_idx,
  std::int64_t remove_idx)
{
  if (keep_idx == remove_idx) {
    return Graph{std::move(nodes), edges};
  }
  if (remove_idx < keep_idx) {
    std::swap(keep_idx, remove_idx);
  }
  const auto keep = static_cast<std::size_t>(keep_idx);
  const auto remove = static_cast<std::size_t>(remove_idx);
  merge_into(nodes.at(keep), nodes.at(remove));
  set_indexed_name(nodes[keep].name, nodes[keep].type, keep_idx);

  const auto old_count = static_cast<std::int64_t>(nodes.size());
  nodes.erase(nodes.begin() + remove_idx);
  const auto new_index = [&](std::int64_t old) {return old < remove_idx ? old : old - 1;};
  std::vector<GraphEdge> remapped;
  remapped.reserve(edges.size());
  for (const GraphEdge & edge : edges) {
    const std::int64_t a = edge.a_idx == remove_idx ? keep_idx : edge.a_idx;
    const std::int64_t b = edge.b_idx == remove_idx ? keep_idx : edge.b_idx;
    if (a == b || a < 0 || a >= old_count || b < 0 || b >= old_count) {
      continue;
    }
    remapped.push_back(GraphEdge{new_index(a), new_index(b), edge.length_m});
  }
  Graph result{std::move(nodes), {}};
  result.edges = recompute_unique_edges(result.nodes, remapped);
  for (std::size_t i = 0; i < result.nodes.size(); ++i) {
    if (is_index_named_type(result.nodes[i].type)) {
      set_indexed_name(result.nodes[i].name, result.nodes[i].type, static_cast<std::int64_t>(i));
    }
  }
  return result;
}

MergeResult merge_directly_connected_close_nodes_until_stable(
  std::vector<GraphNode> nodes, std::vector<GraphEdge> edges, double merge_radius_m)
{
  MergeResult result{{}, {}, zero_merge_metrics()};
  if (!(merge_radius_m > 0.0) || nodes.size() < 2 || edges.empty()) {
    result.nodes = std::move(nodes);
    result.edges = std::move(edges);
    return result;
  }
  // Contracting one edge changes only the lengths at the merged node, so instead of
  // re-sorting the whole edge list per contraction the candidates wait in order; an entry
  // whose pair is gone or whose length has changed since it was offered is skipped. The
  // edges' own candidates are sorted once and taken from the front; those that contractions
  // offer later wait in a heap, which stays small. The next candidate is the lesser of the
  // two fronts, as if all were in one heap.
  // The positions and whether each node is protected, read in one pass over the records:
  // contractions never change protection (two unprotected nodes merge into an unprotected
  // one), and lengths and candidates then read compact arrays rather than records scattered
  // over the list.
  const std::size_t n = nodes.size();
  std::vector<NodePosition> where(n);
  std::vector<std::uint8_t> protected_node(n);
  for (std::size_t i = 0; i < n; ++i) {
    where[i] = NodePosition{nodes[i].x, nodes[i].y};
    protected_node[i] = is_protected(nodes[i]) ? 1 : 0;
  }
  std::vector<GraphEdge> unique = recompute_unique_edges(where, edges);
  std::vector<Candidate> initial;
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> offered;
  const auto mergeable = [&](std::int64_t low, std::int64_t high, double length) {
      return length <= merge_radius_m && protected_node[static_cast<std::size_t>(low)] == 0 &&
             protected_node[static_cast<std::size_t>(high)] == 0;
    };
  for (const GraphEdge & edge : unique) {
    if (mergeable(edge.a_idx, edge.b_idx, edge.length_m)) {
      initial.push_back(Candidate{edge.length_m, edge.a_idx, edge.b_idx});
    }
  }
  if (initial.empty()) {
    // Nothing to contract: the deduplicated edges are the result.
    result.nodes = std::move(nodes);
    result.edges = std::move(unique);
    return result;
  }
  const auto offer = [&](std::int64_t low, std::int64_t high, double length) {
      if (mergeable(low, high, length)) {
        offered.push(Candidate{length, low, high});
      }
    };
  NeighbourLists neighbours(n, unique);

  std::vector<bool> alive(n, true);
  // Only a merged node whose type is not named from its index takes its current index as its
  // name; the ranks are counted from the first such merge on.
  std::optional<SurvivorRanks> ranks;
  std::int64_t contractions = 0;
  std::vector<NeighbourLists::Entry> moved;
  std::vector<std::int64_t> around;
  std::sort(initial.begin(), initial.end(), [](const Candidate & l, const Candidate & r) {
      return r > l;
    });
  std::size_t front = 0;
  while (front < initial.size() || !offered.empty()) {
    Candidate next{};
    if (offered.empty() || (front < initial.size() && offered.top() > initial[front])) {
      next = initial[front++];
    } else {
      next = offered.top();
      offered.pop();
    }
    const auto keep = static_cast<std::size_t>(next.low);
    const auto remove = static_cast<std::size_t>(next.high);
    if (!alive[keep] || !alive[remove]) {
      continue;
    }
    const NeighbourLists::Entry * stored = neighbours.find(keep, next.high);
    if (stored == nullptr || stored->length_m != next.length_m) {
      continue;
    }
    merge_into(nodes[keep], nodes[remove]);
    where[keep] = NodePosition{nodes[keep].x, nodes[keep].y};
    alive[remove] = false;
    if (ranks) {
      ranks->remove(remove);
    }
    if (!is_index_named_type(nodes[keep].type)) {
      if (!ranks) {
        ranks.emplace(alive);
      }
      set_indexed_name(nodes[keep].name, nodes[keep].type, ranks->below(keep));
    }
    ++contractions;

    // The removed node's neighbours become the kept node's; every length at the kept node is
    // measured again, and a pair that now lies at one place loses its edge for good.
    neighbours.erase(keep, next.high);
    moved.assign(neighbours.begin(remove), neighbours.end(remove));
    for (const NeighbourLists::Entry & entry : moved) {
      if (entry.node != next.low) {
        neighbours.erase(static_cast<std::size_t>(entry.node), next.high);
        neighbours.set(keep, entry.node, 0.0, true);
      }
    }
    neighbours.clear(remove);
    around.clear();
    for (const NeighbourLists::Entry * e = neighbours.begin(keep); e != neighbours.end(keep); ++e) {
      around.push_back(e->node);
    }
    for (std::int64_t other : around) {
      const double length = node_distance(where[keep], where[static_cast<std::size_t>(other)]);
      if (length <= 1e-12) {
        neighbours.erase(keep, other);
        neighbours.erase(static_cast<std::size_t>(other), next.low);
        continue;
      }
      neighbours.set(keep, other, length);
      neighbours.set(static_cast<std::size_t>(other), next.low, length);
      offer(std::min(next.low, other), std::max(next.low, other), length);
    }
  }

  // The surviving nodes move down in place, and the edges are written over the deduplicated
  // list, which is no longer read: a large graph is not copied into a second one.
  std::vector<std::int64_t> new_index(n, -1);
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (alive[i]) {
      new_index[i] = static_cast<std::int64_t>(kept_count);
      if (kept_count != i) {
        nodes[kept_count] = std::move(nodes[i]);
      }
      GraphNode & node = nodes[kept_count];
      if (is_index_named_type(node.type)) {
        set_indexed_name(node.name, node.type, new_index[i]);
      }
      ++kept_count;
    }
  }
  nodes.resize(kept_count);
  result.nodes = std::move(nodes);
  result.edges = std::move(unique);
  result.edges.clear();
  for (std::size_t i = 0; i < n; ++i) {
    for (const NeighbourLists::Entry * e = neighbours.begin(i); e != neighbours.end(i); ++e) {
      if (e->node > static_cast<std::int64_t>(i)) {
        result.edges.push_back(GraphEdge{new_index[i],
            new_index[static_cast<std::size_t>(e->node)], e->length_m});
      }
    }
  }
  sort_by_node_pair(result.edges, result.nodes.size());
  result.metrics = {{"merged_close_edge_pairs", contractions},
    {"merged_close_nodes_removed", contractions}};
  return result;
}

}  // namespace korvane_topology

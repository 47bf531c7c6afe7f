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

// The positions and whether each node is protected, read in one pass over the records:
// contractions never change protection (two unprotected nodes merge into an unprotected
// one), and lengths and candidates then read compact arrays rather than records scattered
// over the list.
struct NodeFacts
{
  std::vector<NodePosition> where;
  std::vector<std::uint8_t> protected_node;
};

NodeFacts node_facts(const std::vector<GraphNode> & nodes)
{
  const std::size_t n = nodes.size();
  NodeFacts facts{std::vector<NodePosition>(n), std::vector<std::uint8_t>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    facts.where[i] = NodePosition{nodes[i].x, nodes[i].y};
    facts.protected_node[i] = is_protected(nodes[i]) ? 1 : 0;
  }
  return facts;
}

bool mergeable(
  const std::vector<std::uint8_t> & protected_node, double merge_radius_m, std::int64_t low,
  std::int64_t high, double length)
{
  return length <= merge_radius_m && protected_node[static_cast<std::size_t>(low)] == 0 &&
         protected_node[static_cast<std::size_t>(high)] == 0;
}

// The deduplicated edges that may contract, in the edges' order.
std::vector<Candidate> edge_candidates(
  const std::vector<GraphEdge> & unique, const std::vector<std::uint8_t> & protected_node,
  double merge_radius_m)
{
  std::vector<Candidate> initial;
  for (const GraphEdge & edge : unique) {
    if (mergeable(protected_node, merge_radius_m, edge.a_idx, edge.b_idx, edge.length_m)) {
      initial.push_back(Candidate{edge.length_m, edge.a_idx, edge.b_idx});
    }
  }
  return initial;
}

// Contracting one edge changes only the lengths at the merged node, so instead of re-sorting
// the whole edge list per contraction the candidates wait in order; an entry whose pair is
// gone or whose length has changed since it was offered is skipped. The edges' own
// candidates are sorted once and taken from the front; those that contractions offer later
// wait in a heap, which stays small. The next candidate is the lesser of the two fronts, as
// if all were in one heap.
class CloseNodeContractions
{
public:
  CloseNodeContractions(
    std::vector<GraphNode> & nodes, NodeFacts facts, const std::vector<GraphEdge> & unique,
    std::vector<Candidate> initial, double merge_radius_m)
  : nodes_(nodes), where_(std::move(facts.where)),
    protected_node_(std::move(facts.protected_node)), merge_radius_m_(merge_radius_m),
    initial_(std::move(initial)), neighbours_(nodes.size(), unique), alive_(nodes.size(), true)
  {
    std::sort(initial_.begin(), initial_.end(), [](const Candidate & l, const Candidate & r) {
        return r > l;
      });
  }

  // Contracts candidates until none is left.
  void run()
  {
    while (front_ < initial_.size() || !offered_.empty()) {
      const Candidate next = take_next();
      if (is_current(next)) {
        contract(next);
      }
    }
  }

  // The surviving nodes move down in place, and the edges are written over the deduplicated
  // list, which is no longer read: a large graph is not copied into a second one.
  void write_result(std::vector<GraphEdge> & unique, MergeResult & result)
  {
    const std::vector<std::int64_t> new_index = renumber_survivors();
    result.nodes = std::move(nodes_);
    result.edges = std::move(unique);
    result.edges.clear();
    for (std::size_t i = 0; i < alive_.size(); ++i) {
      for (const NeighbourLists::Entry * e = neighbours_.begin(i); e != neighbours_.end(i); ++e) {
        if (e->node > static_cast<std::int64_t>(i)) {
          result.edges.push_back(GraphEdge{new_index[i],
              new_index[static_cast<std::size_t>(e->node)], e->length_m});
        }
      }
    }
    sort_by_node_pair(result.edges, result.nodes.size());
    result.metrics = {{"merged_close_edge_pairs", contractions_},
      {"merged_close_nodes_removed", contractions_}};
  }

private:
  // The lesser of the two fronts.
  Candidate take_next()
  {
    Candidate next{};
    if (offered_.empty() || (front_ < initial_.size() && offered_.top() > initial_[front_])) {
      next = initial_[front_++];
    } else {
      next = offered_.top();
      offered_.pop();
    }
    return next;
  }

  // Both nodes are still there and joined at the length the candidate was offered with.
  bool is_current(const Candidate & next) const
  {
    const auto keep = static_cast<std::size_t>(next.low);
    const auto remove = static_cast<std::size_t>(next.high);
    if (!alive_[keep] || !alive_[remove]) {
      return false;
    }
    const NeighbourLists::Entry * stored = neighbours_.find(keep, next.high);
    return stored != nullptr && stored->length_m == next.length_m;
  }

  void contract(const Candidate & next)
  {
    const auto keep = static_cast<std::size_t>(next.low);
    const auto remove = static_cast<std::size_t>(next.high);
    merge_into(nodes_[keep], nodes_[remove]);
    where_[keep] = NodePosition{nodes_[keep].x, nodes_[keep].y};
    alive_[remove] = false;
    if (ranks_) {
      ranks_->remove(remove);
    }
    if (!is_index_named_type(nodes_[keep].type)) {
      if (!ranks_) {
        ranks_.emplace(alive_);
      }
      set_indexed_name(nodes_[keep].name, nodes_[keep].type, ranks_->below(keep));
    }
    ++contractions_;
    join_neighbours(next);
  }

  // The removed node's neighbours become the kept node's; every length at the kept node is
  // measured again, and a pair that now lies at one place loses its edge for good.
  void join_neighbours(const Candidate & next)
  {
    const auto keep = static_cast<std::size_t>(next.low);
    const auto remove = static_cast<std::size_t>(next.high);
    neighbours_.erase(keep, next.high);
    moved_.assign(neighbours_.begin(remove), neighbours_.end(remove));
    for (const NeighbourLists::Entry & entry : moved_) {
      if (entry.node != next.low) {
        neighbours_.erase(static_cast<std::size_t>(entry.node), next.high);
        neighbours_.set(keep, entry.node, 0.0, true);
      }
    }
    neighbours_.clear(remove);
    around_.clear();
    for (const NeighbourLists::Entry * e = neighbours_.begin(keep); e != neighbours_.end(keep);
      ++e)
    {
      around_.push_back(e->node);
    }
    for (std::int64_t other : around_) {
      const double length = node_distance(where_[keep], where_[static_cast<std::size_t>(other)]);
      if (length <= 1e-12) {
        neighbours_.erase(keep, other);
        neighbours_.erase(static_cast<std::size_t>(other), next.low);
        continue;
      }
      neighbours_.set(keep, other, length);
      neighbours_.set(static_cast<std::size_t>(other), next.low, length);
      offer(std::min(next.low, other), std::max(next.low, other), length);
    }
  }

  void offer(std::int64_t low, std::int64_t high, double length)
  {
    if (mergeable(protected_node_, merge_radius_m_, low, high, length)) {
      offered_.push(Candidate{length, low, high});
    }
  }

  // Moves the surviving nodes down in place, names the index-named ones after their new
  // index, and gives each old index its new one (-1 for a removed node).
  std::vector<std::int64_t> renumber_survivors()
  {
    const std::size_t n = alive_.size();
    std::vector<std::int64_t> new_index(n, -1);
    std::size_t kept_count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (alive_[i]) {
        new_index[i] = static_cast<std::int64_t>(kept_count);
        if (kept_count != i) {
          nodes_[kept_count] = std::move(nodes_[i]);
        }
        GraphNode & node = nodes_[kept_count];
        if (is_index_named_type(node.type)) {
          set_indexed_name(node.name, node.type, new_index[i]);
        }
        ++kept_count;
      }
    }
    nodes_.resize(kept_count);
    return new_index;
  }

  std::vector<GraphNode> & nodes_;
  std::vector<NodePosition> where_;
  const std::vector<std::uint8_t> protected_node_;
  const double merge_radius_m_;
  std::vector<Candidate> initial_;
  std::size_t front_ = 0;
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> offered_;
  NeighbourLists neighbours_;
  std::vector<bool> alive_;
  // Only a merged node whose type is not named from its index takes its current index as its
  // name; the ranks are counted from the first such merge on.
  std::optional<SurvivorRanks> ranks_;
  std::int64_t contractions_ = 0;
  // Reused by each contraction.
  std::vector<NeighbourLists::Entry> moved_;
  std::vector<std::int64_t> around_;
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
  NodeFacts facts = node_facts(nodes);
  std::vector<GraphEdge> unique = recompute_unique_edges(facts.where, edges);
  std::vector<Candidate> initial = edge_candidates(unique, facts.protected_node, merge_radius_m);
  if (initial.empty()) {
    // Nothing to contract: the deduplicated edges are the result.
    result.nodes = std::move(nodes);
    result.edges = std::move(unique);
    return result;
  }
  CloseNodeContractions contractions(
    nodes, std::move(facts), unique, std::move(initial), merge_radius_m);
  contractions.run();
  contractions.write_result(unique, result);
  return result;
}

}  // namespace korvane_topology

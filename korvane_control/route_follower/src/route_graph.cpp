// The route graph built from a file's features: dense node indices, the adjacency lists of
// its connections, and the nearest-node queries and shortest-path planner over them.
#include "korvane_route_follower/route_graph.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <utility>

#include "korvane_common/errors.hpp"
#include "route_graph_reader.hpp"

namespace korvane_route_follower
{
namespace
{

using korvane_common::ValueError;

constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

// The start of a connection record whose end is no Point, once the records hold indices.
constexpr NodeId kDropped = -1;

using IdIndex = std::vector<std::pair<NodeId, std::uint32_t>>;

// Dense indices in first-occurrence order: `ids` and `positions` come in with every Point
// as read and leave with one entry per id, which keeps its first place and takes its last
// position. Builders number their nodes 0, 1, 2 and on: such ids are their own index, and
// `by_id` stays empty; otherwise it gets the ids sorted with their index.
void index_nodes(std::vector<NodeId> & ids, std::vector<Position> & positions, IdIndex & by_id)
{
  const std::size_t count = ids.size();
  bool consecutive = true;
  for (std::size_t i = 0; i < count && consecutive; ++i) {
    consecutive = static_cast<std::uint64_t>(ids[i]) - static_cast<std::uint64_t>(ids[0]) == i;
  }
  if (consecutive) {
    if (count >= kNoIndex) {
      throw ValueError("the route graph has too many nodes");
    }
    return;
  }
  // Sorted by id and then by place, each id's run starts at its first place and ends at its
  // last.
  std::vector<std::pair<NodeId, std::size_t>> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = {ids[i], i};
  }
  std::sort(order.begin(), order.end());
  std::vector<std::size_t> last(count, count);  // at each first place: the id's last place
  std::size_t distinct = 0;
  for (std::size_t run = 0; run < count; ) {
    std::size_t next = run + 1;
    while (next < count && order[next].first == order[run].first) {
      ++next;
    }
    last[order[run].second] = order[next - 1].second;
    order[distinct++] = order[run];
    run = next;
  }
  order.resize(distinct);
  if (distinct >= kNoIndex) {
    throw ValueError("the route graph has too many nodes");
  }
  // In place: the dense index written is never after the first place read, and the last
  // place read is never before it.
  std::size_t dense = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (last[i] == count) {
      continue;
    }
    ids[dense] = ids[i];
    positions[dense] = positions[last[i]];
    last[i] = dense++;
  }
  ids.resize(dense);
  positions.resize(dense);
  // Repetitions may have left much of both unused.
  ids.shrink_to_fit();
  positions.shrink_to_fit();
  by_id.reserve(distinct);
  for (const auto & [id, first] : order) {
    by_id.emplace_back(id, static_cast<std::uint32_t>(last[first]));
  }
}

}  // namespace

RouteGraph::RouteGraph(const std::string & path)
{
  RouteGraphFeatures file = read_route_graph_features(path);
  ids_ = std::move(file.ids);
  positions_ = std::move(file.positions);
  index_nodes(ids_, positions_, by_id_);

  // Connections join both ends once every Point is known, in the order of the file; one
  // whose end is no Point is dropped. Each record takes its ends' indices in place.
  std::deque<RawConnection> & connections = file.connections;
  first_neighbour_.assign(ids_.size() + 1, 0);
  std::uint64_t entries = 0;
  for (RawConnection & connection : connections) {
    const auto a = index_of(connection.start);
    const auto b = index_of(connection.end);
    if (!a || !b) {
      connection.start = kDropped;
      continue;
    }
    connection.start = *a;
    connection.end = *b;
    ++first_neighbour_[*a + 1];
    ++first_neighbour_[*b + 1];
    entries += 2;
  }
  // The lists' offsets are 32-bit.
  if (entries >= kNoIndex) {
    throw ValueError("the route graph has too many connections");
  }
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    first_neighbour_[i + 1] += first_neighbour_[i];
  }
  neighbour_.resize(entries);
  length_.resize(entries);
  // Each list fills from its start: first_neighbour_[i] runs on to where node i + 1's list
  // starts, and all shift back into place once every entry is in.
  for (const RawConnection & connection : connections) {
    if (connection.start == kDropped) {
      continue;
    }
    const auto a = static_cast<std::uint32_t>(connection.start);
    const auto b = static_cast<std::uint32_t>(connection.end);
    neighbour_[first_neighbour_[a]] = b;
    length_[first_neighbour_[a]++] = connection.length;
    neighbour_[first_neighbour_[b]] = a;
    length_[first_neighbour_[b]++] = connection.length;
  }
  for (std::size_t i = ids_.size(); i > 0; --i) {
    first_neighbour_[i] = first_neighbour_[i - 1];
  }
  first_neighbour_[0] = 0;
}

std::optional<std::uint32_t> RouteGraph::index_of(NodeId id) const
{
  if (by_id_.empty()) {
    // Consecutive ids: the offset from the first is the index.
    const std::uint64_t offset = static_cast<std::uint64_t>(id) -
      static_cast<std::uint64_t>(ids_.empty() ? 0 : ids_[0]);
    if (offset < ids_.size()) {
      return static_cast<std::uint32_t>(offset);
    }
    return std::nullopt;
  }
  const auto found = std::lower_bound(
    by_id_.begin(), by_id_.end(), id,
    [](const auto & entry, NodeId key) {return entry.first < key;});
  if (found == by_id_.end() || found->first != id) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<std::uint32_t> RouteGraph::nearest_index(double x, double y) const
{
  std::optional<std::uint32_t> best;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    const double d = std::hypot(positions_[i].x - x, positions_[i].y - y);
    if (d < best_d) {
      best = static_cast<std::uint32_t>(i);
      best_d = d;
    }
  }
  return best;
}

std::optional<NodeId> RouteGraph::_nearest(double x, double y) const
{
  const auto index = nearest_index(x, y);
  if (!index) {
    return std::nullopt;
  }
  return ids_[*index];
}

std::optional<std::vector<Position>> RouteGraph::plan(
  double start_x, double start_y, double goal_x, double goal_y) const
{
  const auto start = nearest_index(start_x, start_y);
  const auto goal = nearest_index(goal_x, goal_y);
  if (!start || !goal) {
    return std::nullopt;
  }
  return plan_indices(*start, *goal);
}

std::optional<std::vector<Position>> RouteGraph::plan_between(NodeId start, NodeId goal) const
{
  const auto start_index = index_of(start);
  const auto goal_index = index_of(goal);
  if (!start_index || !goal_index) {
    return std::nullopt;
  }
  return plan_indices(*start_index, *goal_index);
}

std::vector<NodeDistance> RouteGraph::nodes_within(double x, double y, double radius) const
{
  std::vector<NodeDistance> found;
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    const double d = std::hypot(positions_[i].x - x, positions_[i].y - y);
    if (d <= radius) {
      found.push_back({ids_[i], positions_[i], d});
    }
  }
  // Stable: equal distances keep the file's order.
  std::stable_sort(found.begin(), found.end(), [](const NodeDistance & a, const NodeDistance & b) {
      return a.distance < b.distance;
    });
  return found;
}

std::optional<std::vector<Position>> RouteGraph::plan_indices(
  std::uint32_t start, std::uint32_t goal) const
{
  if (start == goal) {
    return std::vector<Position>{};
  }

  struct Entry
  {
    double distance;
    NodeId id;
    std::uint32_t index;
  };
  // std::push_heap keeps the greatest entry on top, so "greater" puts the least distance
  // there, and of equal distances the smaller id.
  const auto later = [](const Entry & a, const Entry & b) {
      return a.distance > b.distance || (a.distance == b.distance && a.id > b.id);
    };
  std::vector<double> dist(ids_.size(), std::numeric_limits<double>::infinity());
  std::vector<std::uint32_t> prev(ids_.size(), kNoIndex);
  std::vector<Entry> heap;
  dist[start] = 0.0;
  heap.push_back({0.0, ids_[start], start});
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Entry top = heap.back();
    heap.pop_back();
    const std::uint32_t u = top.index;
    if (top.distance > dist[u]) {
      continue;  // a stale entry, superseded by a shorter one
    }
    if (u == goal) {
      break;
    }
    for (std::uint32_t e = first_neighbour_[u]; e < first_neighbour_[u + 1]; ++e) {
      const std::uint32_t v = neighbour_[e];
      const double nd = top.distance + length_[e];
      if (nd < dist[v]) {
        dist[v] = nd;
        prev[v] = u;
        heap.push_back({nd, ids_[v], v});
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }
  if (prev[goal] == kNoIndex) {
    return std::nullopt;
  }
  // The start gets no predecessor: no sum of non-negative lengths is below its 0.0.
  std::vector<Position> path;
  for (std::uint32_t at = goal; prev[at] != kNoIndex; at = prev[at]) {
    path.push_back(positions_[at]);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::optional<Position> RouteGraph::position(NodeId id) const
{
  const auto index = index_of(id);
  if (!index) {
    return std::nullopt;
  }
  return positions_[*index];
}

std::vector<Neighbour> RouteGraph::neighbours(NodeId id) const
{
  std::vector<Neighbour> list;
  const auto index = index_of(id);
  if (index) {
    for (std::uint32_t e = first_neighbour_[*index]; e < first_neighbour_[*index + 1]; ++e) {
      list.push_back({ids_[neighbour_[e]], length_[e]});
    }
  }
  return list;
}

}  // namespace korvane_route_follower

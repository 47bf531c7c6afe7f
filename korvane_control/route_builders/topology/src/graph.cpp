#include "korvane_topology/graph.hpp"

#include <algorithm>
#include <cmath>

namespace korvane_topology
{

std::size_t PairSet::slot_of(const NodePair & pair) const
{
  // A 64-bit mix of both indices, so that pairs of neighbouring nodes spread over the table.
  std::uint64_t h = static_cast<std::uint64_t>(pair.first) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(pair.second) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

void PairSet::grow()
{
  std::vector<NodePair> old_slots = std::move(slots_);
  slots_.assign(old_slots.empty() ? 16 : old_slots.size() * 2, kEmptySlot);
  for (const NodePair & pair : old_slots) {
    if (pair != kEmptySlot) {
      std::size_t at = slot_of(pair);
      while (slots_[at] != kEmptySlot) {
        at = (at + 1) & (slots_.size() - 1);
      }
      slots_[at] = pair;
    }
  }
}

bool PairSet::insert(const NodePair & pair)
{
  if (pair == kEmptySlot) {
    if (has_empty_pair_) {
      return false;
    }
    has_empty_pair_ = true;
    ++size_;
    return true;
  }
  // At most half full, so that probe runs stay short.
  if (2 * (size_ + 1) > slots_.size()) {
    grow();
  }
  std::size_t at = slot_of(pair);
  for (; slots_[at] != kEmptySlot; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == pair) {
      return false;
    }
  }
  slots_[at] = pair;
  ++size_;
  return true;
}

std::size_t PairSet::count(const NodePair & pair) const
{
  if (pair == kEmptySlot) {
    return has_empty_pair_ ? 1 : 0;
  }
  if (slots_.empty()) {
    return 0;
  }
  for (std::size_t at = slot_of(pair); slots_[at] != kEmptySlot;
    at = (at + 1) & (slots_.size() - 1))
  {
    if (slots_[at] == pair) {
      return 1;
    }
  }
  return 0;
}

std::size_t PairSet::erase(const NodePair & pair)
{
  if (pair == kEmptySlot) {
    if (!has_empty_pair_) {
      return 0;
    }
    has_empty_pair_ = false;
    --size_;
    return 1;
  }
  if (slots_.empty()) {
    return 0;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slot_of(pair);
  while (slots_[at] != kEmptySlot && slots_[at] != pair) {
    at = (at + 1) & mask;
  }
  if (slots_[at] == kEmptySlot) {
    return 0;
  }
  // Close the gap: move back every later entry of the run whose home slot does not lie
  // cyclically between the gap and the entry itself.
  std::size_t gap = at;
  for (std::size_t next = (gap + 1) & mask; slots_[next] != kEmptySlot; next = (next + 1) & mask) {
    const std::size_t home = slot_of(slots_[next]);
    const bool stays = gap < next ? (home > gap && home <= next) : (home > gap || home <= next);
    if (!stays) {
      slots_[gap] = slots_[next];
      gap = next;
    }
  }
  slots_[gap] = kEmptySlot;
  --size_;
  return 1;
}

std::vector<NodePair> PairSet::sorted() const
{
  std::vector<NodePair> members;
  members.reserve(size_);
  if (has_empty_pair_) {
    members.push_back(kEmptySlot);
  }
  for (const NodePair & pair : slots_) {
    if (pair != kEmptySlot) {
      members.push_back(pair);
    }
  }
  std::sort(members.begin(), members.end());
  return members;
}

void add_straight_edge(
  std::vector<GraphEdge> & edges, const std::vector<GraphNode> & nodes,
  std::int64_t start_idx, std::int64_t end_idx, SeenEdges & seen_edges)
{
  if (start_idx == end_idx || seen_edges.count(ordered_pair(start_idx, end_idx)) != 0) {
    return;
  }
  const GraphNode & start = nodes.at(static_cast<std::size_t>(start_idx));
  const GraphNode & end = nodes.at(static_cast<std::size_t>(end_idx));
  add_straight_edge_between(edges, start_idx, start.x, start.y, end_idx, end.x, end.y, seen_edges);
}

void add_straight_edge_between(
  std::vector<GraphEdge> & edges, std::int64_t start_idx, double start_x, double start_y,
  std::int64_t end_idx, double end_x, double end_y, SeenEdges & seen_edges)
{
  if (start_idx == end_idx) {
    return;
  }
  const double length = std::hypot(end_x - start_x, end_y - start_y);
  if (length <= 1e-9) {
    return;
  }
  // Only an appended edge enters the set; a pair already there is refused.
  if (!seen_edges.insert(ordered_pair(start_idx, end_idx))) {
    return;
  }
  edges.push_back(GraphEdge{start_idx, end_idx, length});
}

}  // namespace korvane_topology

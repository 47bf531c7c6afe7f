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
  std::vector<std::uint8_t> old_used = std::move(used_);
  slots_.assign(old_slots.empty() ? 16 : old_slots.size() * 2, NodePair{});
  used_.assign(slots_.size(), 0);
  for (std::size_t i = 0; i < old_slots.size(); ++i) {
    if (old_used[i] != 0) {
      std::size_t at = slot_of(old_slots[i]);
      while (used_[at] != 0) {
        at = (at + 1) & (slots_.size() - 1);
      }
      slots_[at] = old_slots[i];
      used_[at] = 1;
    }
  }
}

bool PairSet::insert(const NodePair & pair)
{
  // At most half full, so that probe runs stay short.
  if (2 * (size_ + 1) > slots_.size()) {
    grow();
  }
  std::size_t at = slot_of(pair);
  for (; used_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == pair) {
      return false;
    }
  }
  slots_[at] = pair;
  used_[at] = 1;
  ++size_;
  return true;
}

std::size_t PairSet::count(const NodePair & pair) const
{
  if (size_ == 0) {
    return 0;
  }
  for (std::size_t at = slot_of(pair); used_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == pair) {
      return 1;
    }
  }
  return 0;
}

std::size_t PairSet::erase(const NodePair & pair)
{
  if (size_ == 0) {
    return 0;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slot_of(pair);
  while (used_[at] != 0 && slots_[at] != pair) {
    at = (at + 1) & mask;
  }
  if (used_[at] == 0) {
    return 0;
  }
  // Close the gap: move back every later entry of the run whose home slot does not lie
  // cyclically between the gap and the entry itself.
  std::size_t gap = at;
  for (std::size_t next = (gap + 1) & mask; used_[next] != 0; next = (next + 1) & mask) {
    const std::size_t home = slot_of(slots_[next]);
    const bool stays = gap < next ? (home > gap && home <= next) : (home > gap || home <= next);
    if (!stays) {
      slots_[gap] = slots_[next];
      gap = next;
    }
  }
  used_[gap] = 0;
  --size_;
  return 1;
}

std::vector<NodePair> PairSet::sorted() const
{
  std::vector<NodePair> members;
  members.reserve(size_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (used_[i] != 0) {
      members.push_back(slots_[i]);
    }
  }
  std::sort(members.begin(), members.end());
  return members;
}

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

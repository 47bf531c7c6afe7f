/*
 * Stores sets of node index pairs and appends straight edges whose pair has not been seen yet.
 * PairSet keeps a few partners of each first index in a directly addressed record and hands the
 * overflow, and pairs outside its records, to a HashedPairSet. That one is an open-addressing
 * table with linear probing; its deletions close their gaps, so a lookup may stop at the first
 * empty slot. The edge helpers enter a pair in the caller's set and edge list together, so that
 * the two stay in step.
 */
#include "korvane_topology/graph.hpp"

#include <algorithm>
#include <cmath>

namespace korvane_topology
{

std::size_t HashedPairSet::slot_of(const NodePair & pair) const
{
  // A 64-bit mix of both indices, so that pairs of neighbouring nodes spread over the table.
  std::uint64_t h = static_cast<std::uint64_t>(pair.first) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(pair.second) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  // The mask acts as a modulo because grow() starts at 16 slots and doubles, which keeps the size
  // a power of two. An empty table has no valid slot, so callers rule that out first.
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

// Pairs are placed anew because a home slot depends on the table size. No equality test is needed,
// as the old slots hold no duplicates.
void HashedPairSet::grow()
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

bool HashedPairSet::insert(const NodePair & pair)
{
  // The pair that marks a free slot cannot be stored in one, so a flag stands for it; size_ counts
  // it all the same.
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
    // With 16 slots the ninth pair comes here, as 2 * 9 > 16, and the table goes to 32. The first
    // pair also comes here, so the probe below has a free slot to stop at.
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

std::size_t HashedPairSet::count(const NodePair & pair) const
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

std::size_t HashedPairSet::erase(const NodePair & pair)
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
    // With the gap at 5 and the entry at 7, a home of 6 or 7 stays; a home of 5 must move, or a
    // lookup from there would stop at the gap. After a wrap, with the gap at 15 and the entry at
    // 0, only a home of 0 stays.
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

// Extends the records to take in `first` unless it is negative or too far out. An empty set
// reaches up to index 1023; with 5000 pairs and fewer records the last index in reach is 11023.
void PairSet::cover(std::int64_t first)
{
  const std::size_t old_size = by_first_.size();
  // Records for indices up to about twice the pairs held (or the records there are): a few
  // far indices must not make the records take memory out of proportion to the set.
  const std::uint64_t reach = 2 * static_cast<std::uint64_t>(std::max(old_size, size_)) + 1024;
  if (first < 0 || static_cast<std::uint64_t>(first) < old_size ||
    static_cast<std::uint64_t>(first) >= reach)
  {
    return;
  }
  // Doubling keeps rising indices cheap: with 11 records, index 11 leads to 22 of them, not 12.
  by_first_.resize(std::max(static_cast<std::size_t>(first) + 1, 2 * old_size));
  // Pairs kept hashed while their first index lay beyond the records stay there; their new
  // records say so.
  spilled_.for_each([&](const NodePair & pair) {
      if (in_records(pair) && static_cast<std::size_t>(pair.first) >= old_size) {
        by_first_[static_cast<std::size_t>(pair.first)].spilled = 1;
      }
    });
}

bool PairSet::insert(const NodePair & pair)
{
  // Comes before the test below, since it may bring the pair's first index into the records.
  cover(pair.first);
  if (!in_records(pair)) {
    const bool added = spilled_.insert(pair);
    size_ += added ? 1 : 0;
    return added;
  }
  Partners & partners = by_first_[static_cast<std::size_t>(pair.first)];
  const auto second = static_cast<std::uint32_t>(pair.second);
  for (std::uint32_t i = 0; i < partners.count; ++i) {
    if (partners.second[i] == second) {
      return false;
    }
  }
  // An erase can free room in the record while this very pair still lies in the hashed set.
  // Without this lookup the pair would be stored twice and size_ would be too high.
  if (partners.spilled != 0 && spilled_.count(pair) != 0) {
    return false;
  }
  if (partners.count < kRoom) {
    partners.second[partners.count++] = second;
  } else {
    spilled_.insert(pair);
    // Stays set when the spilled pairs are erased later, so it means that the hashed set may hold
    // pairs of this index.
    partners.spilled = 1;
  }
  ++size_;
  return true;
}

std::size_t PairSet::count(const NodePair & pair) const
{
  if (!in_records(pair)) {
    return spilled_.count(pair);
  }
  const Partners & partners = by_first_[static_cast<std::size_t>(pair.first)];
  const auto second = static_cast<std::uint32_t>(pair.second);
  for (std::uint32_t i = 0; i < partners.count; ++i) {
    if (partners.second[i] == second) {
      return 1;
    }
  }
  return partners.spilled != 0 ? spilled_.count(pair) : 0;
}

std::size_t PairSet::erase(const NodePair & pair)
{
  std::size_t erased = 0;
  if (!in_records(pair)) {
    erased = spilled_.erase(pair);
  } else {
    Partners & partners = by_first_[static_cast<std::size_t>(pair.first)];
    const auto second = static_cast<std::uint32_t>(pair.second);
    for (std::uint32_t i = 0; i < partners.count; ++i) {
      if (partners.second[i] == second) {
        // The last partner fills the hole, so the order within a record is not kept.
        partners.second[i] = partners.second[--partners.count];
        erased = 1;
        break;
      }
    }
    if (erased == 0 && partners.spilled != 0) {
      erased = spilled_.erase(pair);
    }
  }
  size_ -= erased;
  return erased;
}

std::vector<NodePair> PairSet::sorted() const
{
  std::vector<NodePair> members;
  members.reserve(size_);
  for (std::size_t first = 0; first < by_first_.size(); ++first) {
    const Partners & partners = by_first_[first];
    for (std::uint32_t i = 0; i < partners.count; ++i) {
      members.emplace_back(static_cast<std::int64_t>(first), partners.second[i]);
    }
  }
  spilled_.for_each([&](const NodePair & pair) {members.push_back(pair);});
  std::sort(members.begin(), members.end());
  return members;
}

void add_straight_edge(
  std::vector<GraphEdge> & edges, const std::vector<GraphNode> & nodes,
  std::int64_t start_idx, std::int64_t end_idx, SeenEdges & seen_edges)
{
  // Known pairs leave before any coordinate is read. For the others, an index outside `nodes`
  // makes at() throw with the list and the set unchanged.
  if (start_idx == end_idx || seen_edges.count(ordered_pair(start_idx, end_idx)) != 0) {
    return;
  }
  const GraphNode & start = nodes.at(static_cast<std::size_t>(start_idx));
  const GraphNode & end = nodes.at(static_cast<std::size_t>(end_idx));
  add_straight_edge_between(edges, start_idx, NodePosition{start.x, start.y}, end_idx,
    NodePosition{end.x, end.y}, seen_edges);
}

void add_straight_edge_between(
  std::vector<GraphEdge> & edges, std::int64_t start_idx, const NodePosition & start,
  std::int64_t end_idx, const NodePosition & end, SeenEdges & seen_edges)
{
  if (start_idx == end_idx) {
    return;
  }
  const double length = node_distance(end, start);
  // Tested before the insert, so that coinciding nodes do not leave a pair in the set without an
  // edge.
  if (length <= 1e-9) {
    return;
  }
  // Only an appended edge enters the set; a pair already there is refused.
  if (!seen_edges.insert(ordered_pair(start_idx, end_idx))) {
    return;
  }
  // The edge keeps the caller's direction; only the key in the set is ordered.
  edges.push_back(GraphEdge{start_idx, end_idx, length});
}

}  // namespace korvane_topology

// The topology builder's route graph as it travels from stage to stage: node records, edge
// triples and the set of node pairs that already have an edge.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane_topology
{

// Type words of the nodes.
inline constexpr std::string_view kEndpointType = "endpoint";
inline constexpr std::string_view kJunctionType = "junction";
inline constexpr std::string_view kSampleType = "sample";
inline constexpr std::string_view kWaypointType = "waypoint";
inline constexpr std::string_view kConnectorType = "connector";

// One node. `name`, `x`, `y` and `type` are always set; the optional fields are present only
// where the stage that made (or merged) the node set them, and readers test for presence.
struct GraphNode
{
  std::string name;
  // Map-frame position in metres.
  double x = 0.0;
  double y = 0.0;
  std::string type;
  // Pixel column and row of the node in the map image (row 0 is the image's first row).
  std::optional<std::int64_t> img_x;
  std::optional<std::int64_t> img_y;
  // Free-space clearance at the node's pixel, metres.
  std::optional<double> clearance_m;
  // Skeleton degree recorded for the node's pixel.
  std::optional<std::int64_t> degree;
  // Pixel of the one-pixel topology trace the node was made for; both set or neither.
  std::optional<std::int64_t> trace_x;
  std::optional<std::int64_t> trace_y;
  // Heading taken over from the waypoint file.
  std::optional<double> theta;
  // Weight in weighted-average merges (a node without it counts 1.0) and how many nodes of
  // the unmerged graph a merged node stands for.
  std::optional<double> merge_weight;
  std::optional<std::int64_t> merged_node_count;
};

// One undirected edge in the orientation its producer gave: two node indices and the
// straight-line length between the nodes in metres.
struct GraphEdge
{
  std::int64_t a_idx = 0;
  std::int64_t b_idx = 0;
  double length_m = 0.0;
};

inline bool operator==(const GraphEdge & a, const GraphEdge & b)
{
  return a.a_idx == b.a_idx && a.b_idx == b.b_idx && a.length_m == b.length_m;
}

// An unordered node pair as (smaller index, larger index).
using NodePair = std::pair<std::int64_t, std::int64_t>;

inline NodePair ordered_pair(std::int64_t a, std::int64_t b)
{
  return a < b ? NodePair{a, b} : NodePair{b, a};
}

struct NodePairHash
{
  std::size_t operator()(const NodePair & pair) const noexcept
  {
    return std::hash<std::uint64_t>{}(
      static_cast<std::uint64_t>(pair.first) * 0x9E3779B97F4A7C15ULL ^
      static_cast<std::uint64_t>(pair.second));
  }
};

// A set of node pairs held in one array (open addressing, linear probing). Each lookup reads
// one or two neighbouring slots, where a node-based hash set would follow pointers to entries
// allocated one by one across the heap. An empty slot holds a pair no graph has (both indices
// the lowest int64), so a probe reads the slot alone; that pair itself is kept in a flag
// beside the array. PairSet keeps here the pairs its per-node records do not hold.
class HashedPairSet
{
public:
  // Whether the pair was new.
  bool insert(const NodePair & pair);
  std::size_t count(const NodePair & pair) const;
  std::size_t erase(const NodePair & pair);
  std::size_t size() const {return size_;}

  // Calls `visit` with every member, in no particular order.
  template<typename Visit>
  void for_each(Visit && visit) const
  {
    if (has_empty_pair_) {
      visit(kEmptySlot);
    }
    for (const NodePair & pair : slots_) {
      if (pair != kEmptySlot) {
        visit(pair);
      }
    }
  }

private:
  static constexpr NodePair kEmptySlot{std::numeric_limits<std::int64_t>::min(),
    std::numeric_limits<std::int64_t>::min()};

  std::size_t slot_of(const NodePair & pair) const;
  void grow();

  std::vector<NodePair> slots_;
  bool has_empty_pair_ = false;
  std::size_t size_ = 0;
};

// A set of node pairs. Pairs of a node list's indices are kept by their first index: each index
// has a record of its own with room for three second indices, so that the pairs of nodes that
// lie near each other in the list are tested in neighbouring memory rather than at scattered
// places of a hash table, and the records take far less room than a table's slots. The records
// cover the first indices from 0 up and grow with the largest index asked; a pair beyond them
// (a negative index, a second index of 2^32 or more, a first index far beyond the pairs held,
// a fourth pair of one first index) is kept in a HashedPairSet, and its first index's record
// notes that once it covers it. At the size of a site's graph the cache misses of the tests,
// not the work, decide the time of every stage that tests pairs.
class PairSet
{
public:
  PairSet() = default;
  // Records for the first indices below `first_bound` from the start.
  explicit PairSet(std::size_t first_bound)
  : by_first_(first_bound) {}
  template<typename Iterator>
  PairSet(Iterator first, Iterator last)
  {
    for (; first != last; ++first) {
      insert(*first);
    }
  }

  // Whether the pair was new.
  bool insert(const NodePair & pair);
  std::size_t count(const NodePair & pair) const;
  std::size_t erase(const NodePair & pair);
  std::size_t size() const {return size_;}
  bool empty() const {return size_ == 0;}

  // The members in ascending order.
  std::vector<NodePair> sorted() const;

  friend bool operator==(const PairSet & a, const PairSet & b) {return a.sorted() == b.sorted();}

private:
  static constexpr std::uint32_t kRoom = 3;

  struct Partners
  {
    std::uint16_t count = 0;    // second indices held here
    std::uint16_t spilled = 0;  // the hashed set may hold pairs of this first index too
    std::uint32_t second[kRoom] = {0, 0, 0};
  };

  // Whether the pair belongs to a record, as the records cover the indices now.
  bool in_records(const NodePair & pair) const
  {
    return pair.first >= 0 && static_cast<std::uint64_t>(pair.first) < by_first_.size() &&
           pair.second >= 0 && pair.second <= std::numeric_limits<std::uint32_t>::max();
  }
  // Grows the records to cover `first` when it lies within reach of the pairs held.
  void cover(std::int64_t first);

  std::vector<Partners> by_first_;
  HashedPairSet spilled_;
  std::size_t size_ = 0;
};

// The pairs that already have an edge in the edge list travelling with it.
using SeenEdges = PairSet;

// Appends (start_idx, end_idx, length) unless the two indices are equal, the pair already has
// an edge (in either orientation) or the nodes are no more than 1e-9 m apart; only an
// appended edge enters `seen_edges`. Both indices must lie within `nodes`.
void add_straight_edge(
  std::vector<GraphEdge> & edges, const std::vector<GraphNode> & nodes,
  std::int64_t start_idx, std::int64_t end_idx, SeenEdges & seen_edges);

// A node's map-frame position apart from its record: stages that measure many lengths read
// them from a compact array, which stays in the cache on a large graph.
struct NodePosition
{
  double x;
  double y;
};

// Straight-line distance between two positions, metres.
inline double node_distance(const NodePosition & a, const NodePosition & b)
{
  return std::hypot(a.x - b.x, a.y - b.y);
}

// add_straight_edge for a caller that holds the two nodes' map positions itself.
void add_straight_edge_between(
  std::vector<GraphEdge> & edges, std::int64_t start_idx, const NodePosition & start,
  std::int64_t end_idx, const NodePosition & end, SeenEdges & seen_edges);

}  // namespace korvane_topology

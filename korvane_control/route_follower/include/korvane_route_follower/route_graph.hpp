// The route follower's map of where the robot may drive: the nodes and connections of one
// GeoJSON route graph file, and a shortest-path planner over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane_route_follower
{

using NodeId = std::int64_t;

struct Position
{
  double x = 0.0;
  double y = 0.0;
};

inline bool operator==(const Position & a, const Position & b)
{
  return a.x == b.x && a.y == b.y;
}

struct Neighbour
{
  NodeId id = 0;
  double length = 0.0;
};

/// A node and how far it lies from a query point.
struct NodeDistance
{
  NodeId id = 0;
  Position position;
  double distance = 0.0;
};

/// A GeoJSON route graph file, as each of the route graph builders writes it, and the paths
/// planned over it.
///
/// Nodes are the file's Point features (property `id`, the first two `coordinates`); each
/// LineString feature (`startid`, `endid`, `length_m`) connects its two ends both ways. The
/// graph is read once, in the constructor, and never changes afterwards, so every query (the
/// planners, the nearest-node searches and the accessors) may run on any thread without a
/// lock.
class RouteGraph
{
public:
  /// Reads the file at `path` in one streaming pass: no document tree, and about 48 bytes per
  /// LineString at the most besides the nodes. Throws korvane_common::FileError when it
  /// cannot be read and korvane_common::ValueError when its content is no usable route graph;
  /// what() names the cause (and the feature, by its index in `features`); std::bad_alloc
  /// when memory runs out. No partly read graph survives.
  explicit RouteGraph(const std::string & path);

  /// The id of the node nearest to (x, y): a linear scan in the order in which each id first
  /// occurred in the file, where a strictly smaller distance replaces the best so far, so of
  /// two equally near nodes the earlier one wins. Absent for an empty graph, and for a query
  /// that is not a number (no distance then compares less than +infinity).
  std::optional<NodeId> _nearest(double x, double y) const;

  /// The positions of the nodes to drive through from (start_x, start_y) to (goal_x, goal_y),
  /// in driving order: without the start's nearest node, ending with the goal's nearest node;
  /// empty when both have the same nearest node. Absent when the graph has no nodes, a query
  /// is not a number, or no connection path leads to the goal.
  /// Dijkstra over the file's lengths: of equal distances in the heap the smaller id leaves
  /// first, and an equally short alternative never replaces a recorded predecessor.
  std::optional<std::vector<Position>> plan(
    double start_x, double start_y, double goal_x, double goal_y) const;

  /// `plan` between two given nodes instead of the nodes nearest to two points: the positions
  /// after `start` up to and including `goal`, empty when they are the same node, absent when
  /// either id is not in the graph or no connection path leads from one to the other.
  std::optional<std::vector<Position>> plan_between(NodeId start, NodeId goal) const;

  /// The nodes at most `radius` from (x, y), nearest first; of equally near nodes the one that
  /// came first in the file comes first. A linear scan, as `_nearest`.
  std::vector<NodeDistance> nodes_within(double x, double y, double radius) const;

  std::size_t node_count() const {return ids_.size();}

  /// Node ids in the order in which each first occurred in the file.
  const std::vector<NodeId> & node_ids() const {return ids_;}

  /// Entries of all adjacency lists together: two per connection that joined two nodes.
  std::size_t adjacency_entry_count() const {return neighbour_.size();}

  /// The position of a node; absent for an id the graph does not hold.
  std::optional<Position> position(NodeId id) const;

  /// A node's adjacency list in the order the connections were added (empty for an unknown id).
  std::vector<Neighbour> neighbours(NodeId id) const;

private:
  std::optional<std::uint32_t> index_of(NodeId id) const;
  std::optional<std::uint32_t> nearest_index(double x, double y) const;
  std::optional<std::vector<Position>> plan_indices(std::uint32_t start, std::uint32_t goal) const;

  // Nodes by dense index, in first-occurrence order of their ids in the file.
  std::vector<NodeId> ids_;
  std::vector<Position> positions_;
  // Adjacency lists of all nodes back to back: node i's entries are
  // [first_neighbour_[i], first_neighbour_[i + 1]), in the order they were added.
  std::vector<std::uint32_t> first_neighbour_;
  std::vector<std::uint32_t> neighbour_;
  std::vector<double> length_;
  // Ids sorted, with their dense index, for lookups by id; empty when the ids run on by one
  // from the first (as the builders number them), which makes an id's offset its index.
  std::vector<std::pair<NodeId, std::uint32_t>> by_id_;
};

}  // namespace korvane_route_follower

// Whether the straight legs between the robot and the route graph stay on the site map's
// free cells, and which graph node a point joins the graph at. The legs along the graph's
// edges were checked by the builder that wrote it; the two legs off the graph (robot to the
// first node, last node to the goal) are only known to be clear when checked here.
#pragma once

#include <optional>
#include <string>

#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_follower/route_graph.hpp"

namespace korvane_route_follower
{

/// The site map's occupancy grid and the straight-leg test over it.
class LegCheck
{
public:
  /// Reads the map description at `map_yaml` and its image with the route builders' map
  /// reader and grey rule (`negate` read as a map server reads it, any value other than 0
  /// inverting the image), so the cells are those the graph's builder saw. Throws
  /// korvane_common::Error with the reader's one-line reason (a missing or unreadable file, a
  /// resolution that is not a positive finite number, an image that cannot be decoded or
  /// whose size its data does not hold, an image without cells, an origin without two finite
  /// numbers).
  explicit LegCheck(const std::string & map_yaml);

  /// A grid already read, with its resolution (metres per cell) and origin.
  LegCheck(
    korvane_route_builders::OccupancyGrid grid, double resolution,
    korvane_route_builders::MapOrigin origin);

  /// Whether the straight leg from `from` to `to` crosses only free cells: the builders' own
  /// test (map_segment_is_clear), both ends on the map and every cell the segment touches
  /// free, so two blocked cells that meet only at a corner block it; occupied and unknown
  /// cells block. A point that is not a number is not clear. Cells lie as a map server reads
  /// the image: column floor((x - origin x) / resolution), row (height - 1) - floor((y -
  /// origin y) / resolution), the image's top row holding the largest y.
  bool is_clear(const Position & from, const Position & to) const;

  /// Where a believed robot pose `p` is placed for the leg checks: `p` itself where
  /// is_clear takes it as free; otherwise the middle of the nearest free cell whose area lies
  /// within `reach_m` of `p`, since the pose carries that much of the localization's
  /// uncertainty and a correction may put it just inside a wall. Absent when no free cell is
  /// that near (and for a point that is not a number).
  std::optional<Position> free_point_near(const Position & p, double reach_m) const;

  int width() const {return grid_.width;}
  int height() const {return grid_.height;}
  double resolution() const {return resolution_;}

private:
  struct Cell
  {
    long long row;
    long long col;
  };
  // The cell of `p` in the map's own convention, as a map server reads the image: column
  // floor((x - origin x) / resolution), row (height - 1) - floor((y - origin y) / resolution),
  // row 0 at the top. It may lie off the map.
  Cell cell_of(const Position & p) const;
  // The middle of a cell in that convention.
  Position middle_of(const Cell & cell) const;

  korvane_route_builders::OccupancyGrid grid_;
  double resolution_ = 0.0;
  korvane_route_builders::MapOrigin origin_;
};

/// Which node a point joins the route graph at.
struct GraphAttachment
{
  enum class Outcome
  {
    attached,      // `node`, `distance` away, with a clear leg (or no map to check it on)
    empty_graph,   // the graph has no nodes
    too_far,       // the nearest node is `distance` away, beyond the bound
    no_clear_leg,  // nodes lie within the bound, but every leg to them is blocked
  };
  Outcome outcome = Outcome::empty_graph;
  NodeId node = 0;
  double distance = 0.0;
};

/// Which way the leg between a point and its node is driven.
enum class LegDirection { point_to_node, node_to_point };

/// The nearest node of `graph` within `max_distance` of `point` whose leg to `point` is clear
/// on `legs` (every leg counts as clear without a map). Of equally near nodes the earlier in
/// the graph file is tried first, so without a map this is the graph's nearest node.
GraphAttachment attach_to_graph(
  const RouteGraph & graph, const Position & point, double max_distance, const LegCheck * legs,
  LegDirection direction);

}  // namespace korvane_route_follower

// Whether a straight drive between two points stays on free cells: one walk
// (for_each_cell_on_segment) in the map's own cells for every builder's edges, waypoint links
// and corridor steps, and for the route follower's legs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/route_graph_text.hpp"
#include "korvane_route_builders/segment_walk.hpp"
#include "korvane_route_builders/waypoints.hpp"

namespace korvane_route_builders
{

// Whether every cell the straight segment from `from` to `to` touches
// (for_each_cell_on_segment) is free, below 0.5, in `grid`. The cells lie as a map server
// reads the image: column floor((x - origin.x) / resolution), row (height - 1) -
// floor((y - origin.y) / resolution), so the image's top row holds the largest y and a
// point on a cell's lower or left edge lies in that cell. An end off the map (or not a
// number) is not clear: the segment would cross cells no one has seen.
bool map_segment_is_clear(
  const Grid<float> & grid, double resolution, const MapOrigin & origin, const MapPoint & from,
  const MapPoint & to);

// A builder's straight-line test over its inflated grid, on the points as its route graph
// file holds them (written_coordinate of each), so that a reader of the file, the route
// follower's leg check among them, finds every edge the builder wrote as clear as the builder
// did. Holds a reference to the grid, which must outlive it.
class LineCheck
{
public:
  LineCheck(
    const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin,
    CoordinatePrecision precision = CoordinatePrecision::kMillimetres);

  // map_segment_is_clear between written(from) and written(to). The answer does not depend
  // on the direction.
  bool operator()(const MapPoint & from, const MapPoint & to) const
  {
    return written_clear(written(from), written(to));
  }

  // The same between the positions of two pixels (image_to_map_frame), where nodes on them
  // stand. Both must lie inside the grid.
  bool pixels_clear(const PixelPoint & a, const PixelPoint & b) const;

  // The point as the file holds it.
  MapPoint written(const MapPoint & point) const;

  // The test on points already as the file holds them.
  bool written_clear(const MapPoint & from, const MapPoint & to) const
  {
    return map_segment_is_clear(*grid_, resolution_, origin_, from, to);
  }

  // Where a node may stand: 1 for a pixel that is free in the grid and whose position
  // (image_to_map_frame), as the file holds it, lies in a free cell; 0 elsewhere. A position
  // on a pixel's corner can be written a hair to the side of it, into the neighbour cell; a
  // node whose written position lies in a blocked cell would have no edge the follower
  // could drive.
  Grid<std::uint8_t> standing_pixels() const;

  const Grid<float> & grid() const {return *grid_;}

private:
  const Grid<float> * grid_;
  double resolution_;
  MapOrigin origin_;
  CoordinatePrecision precision_;
};

// Where a route along `polyline` from index `first` to index `last` must bend to stay clear:
// nothing when the chord between the two pixels passes `check.pixels_clear`; otherwise the
// point between them farthest from the chord (the first of equally far ones) and, in turn,
// the bends of the two pieces on either side of it, all in ascending order. Every piece is
// tested, single steps of the polyline included: none when a step with no point between its
// ends is blocked, since no bend can clear it.
std::optional<std::vector<std::size_t>> chord_bends(
  const std::vector<PixelPoint> & polyline, std::size_t first, std::size_t last,
  const LineCheck & check);

}  // namespace korvane_route_builders

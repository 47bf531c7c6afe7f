// Whether a straight drive between two points stays on the free cells of an inflated grid:
// one walk (for_each_cell_on_segment) for every builder's edges, waypoint links and corridor
// steps.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/segment_walk.hpp"
#include "korvane_route_builders/waypoints.hpp"

namespace korvane_route_builders
{

// Whether every cell the segment from `a` to `b` touches (for_each_cell_on_segment) is a
// free cell, below 0.5, of `grid`: false at the first one that is not. Both ends must lie
// inside the grid.
bool cells_are_free(const Grid<float> & grid, const CellPoint & a, const CellPoint & b);

// A map point in the free-space and skeleton builders' cell units: col = (x - origin.x) /
// resolution and row = (height - 1) - (y - origin.y) / resolution, each clamped into the
// image (a point beyond the map goes to the nearest border cell), so its cell is the pixel
// map_frame_to_image gives. Throws std::domain_error for a NaN position.
CellPoint map_frame_to_cell_point(
  const MapPoint & point, double resolution, const MapOrigin & origin, int img_width,
  int img_height);

// Whether the straight segment between two map points stays on free cells of
// `inflated_grid`: cells_are_free between their map_frame_to_cell_point positions, so every
// cell the true segment touches counts, not only those of its end pixels' line. The answer
// does not depend on the direction. Throws std::domain_error for a NaN position.
bool is_collision_free(
  const MapPoint & from, const MapPoint & to, const Grid<float> & inflated_grid,
  double resolution, const MapOrigin & origin, int img_width, int img_height);

// The Voronoi builders' segment test between two pixels: whether the straight segment
// between the pixels' centres stays on free cells (below 0.5) of the inflated grid
// (cells_are_free), so a diagonal step between two blocked cells that meet at a corner is
// refused. Both pixels must lie inside the grid.
bool segment_is_clear(const Grid<float> & inflated_grid, const PixelPoint & a, const PixelPoint & b);

// The same test between two map points, in the Voronoi builders' cells: a pixel spans half a
// pixel round its position (map_frame_to_image_half_even), so the walk runs between the two
// points themselves with every cell shifted by half a pixel; a point beyond the map goes to
// the nearest border cell. An end exactly half-way between two pixels counts in the later
// one. Throws std::domain_error for a NaN position.
bool points_are_in_sight(
  const Grid<float> & inflated_grid, const MapPoint & p, const MapPoint & q, double resolution,
  const MapOrigin & origin);

// Where a route along `polyline` from index `first` to index `last` must bend to stay clear:
// nothing when the chord between the two points passes segment_is_clear; otherwise the point
// between them farthest from the chord (the first of equally far ones) and, in turn, the
// bends of the two pieces on either side of it, all in ascending order. Every piece is
// tested, single steps of the polyline included: none when a step with no point between its
// ends is blocked, since no bend can clear it.
std::optional<std::vector<std::size_t>> chord_bends(
  const std::vector<PixelPoint> & polyline, std::size_t first, std::size_t last,
  const Grid<float> & inflated_grid);

// points_are_in_sight over `inflated_grid` as a SegmentCheck; the grid must outlive it.
SegmentCheck sight_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin);

// is_collision_free over `inflated_grid` as a SegmentCheck; the grid must outlive the check.
SegmentCheck collision_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin, int img_width,
  int img_height);

}  // namespace korvane_route_builders

// Whether a straight drive between two map points stays on free cells of the inflated grid,
// sampled one pixel step at a time.
#pragma once

#include <cstdint>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_skeleton
{

inline constexpr double kDefaultCollisionCheckStepM = 0.05;

// The sample count of the walk between two pixels: the longer axis of the segment in pixels
// (at least 1) divided, remainder dropped, by the pixels per step (the step over the
// resolution truncated toward zero, at least 1), and at least 1.
std::int64_t segment_sample_steps(
  const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b,
  double resolution, double collision_check_step_m);

// Converts both ends to pixels (truncating, points beyond the map to the nearest border
// pixel) and walks from `p1` to `p2` in segment_sample_steps equal steps, both ends sampled:
// false at the first sample on a cell of 0.5 or more, true when none is. A step of 0 or below
// samples every pixel of the longer axis. Throws std::domain_error for a NaN position.
bool is_collision_free(
  const korvane_route_builders::MapPoint & p1, const korvane_route_builders::MapPoint & p2,
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double collision_check_step_m = kDefaultCollisionCheckStepM);

}  // namespace korvane_skeleton

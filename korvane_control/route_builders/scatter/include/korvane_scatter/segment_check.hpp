// Whether a straight drive between two map points stays on free cells of the inflated grid.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/segment_walk.hpp"

namespace korvane_scatter
{

inline constexpr double kDefaultCollisionCheckStepM = 0.02;

// Calls `visit(col, row)` for every sample pixel of the segment from pixel `a` to pixel `b`:
// max(2, ceil(length_px * resolution / step_m)) equal intervals, both ends included, each
// sample truncated to its pixel and clamped into the image, so neighbouring samples often
// repeat a pixel. Stops and returns false as soon as `visit` returns false. Throws
// std::overflow_error when the interval count does not fit in 64 bits.
template<typename Visit>
bool for_each_segment_sample(
  const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b,
  double resolution, int img_width, int img_height, double step_m, Visit && visit)
{
  const double dx = b.col - a.col;
  const double dy = b.row - a.row;
  const double line_length_px = std::sqrt(dx * dx + dy * dy);
  // The product first, then the quotient: 3 px at 0.1 m is 0.30000000000000004 m, which
  // takes 16 intervals of 0.02 m, not 15.
  const double metres = line_length_px * resolution;
  const double intervals = std::ceil(metres / step_m);
  // A count beyond 64 bits (an absurd resolution) cannot be walked; converting it would be
  // undefined and, where it saturates, a walk that never ends.
  if (!(intervals < 9223372036854775808.0)) {
    throw std::overflow_error("segment too long to check for collisions");
  }
  const std::int64_t steps = std::max<std::int64_t>(2, static_cast<std::int64_t>(intervals));
  return korvane_route_builders::for_each_pixel_sample(
    a, b, steps, img_width, img_height, std::forward<Visit>(visit));
}

// Converts both ends to pixels (points beyond the map go to the nearest border pixel), cuts
// the segment between the two end pixels into max(2, ceil(length_px * resolution / step_m))
// equal intervals and looks at every sample, both ends included, from `p1` towards `p2`:
// false at the first sample on a cell of 0.5 or more. Each sample is truncated to its pixel,
// so the cells visited from p1 to p2 can differ from those visited the other way round.
// Requires collision_check_step_m > 0; throws std::domain_error for a NaN position.
bool is_collision_free(
  const korvane_route_builders::MapPoint & p1, const korvane_route_builders::MapPoint & p2,
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double collision_check_step_m = kDefaultCollisionCheckStepM);

}  // namespace korvane_scatter

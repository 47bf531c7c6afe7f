// This builder's sampling of a straight segment: samples at most a collision check step apart
// in metres, and never fewer than three.
#pragma once

#include <cstdint>
#include <utility>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_route_builders/segment_walk.hpp"

namespace korvane_scatter
{

inline constexpr double kDefaultCollisionCheckStepM = 0.02;

// The step count between pixels `a` and `b`: max(2, ceil(length_px * resolution / step_m))
// equal intervals. Throws std::overflow_error when the count does not fit in 64 bits.
std::int64_t metric_sample_steps(
  const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b,
  double resolution, double step_m);

// Calls `visit(col, row)` for every sample pixel of the segment from pixel `a` to pixel `b`:
// metric_sample_steps equal intervals, both ends included, each sample truncated to its pixel
// and clamped into the image, so neighbouring samples often repeat a pixel. Stops and
// returns false as soon as `visit` returns false.
template<typename Visit>
bool for_each_segment_sample(
  const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b,
  double resolution, int img_width, int img_height, double step_m, Visit && visit)
{
  return korvane_route_builders::for_each_pixel_sample(
    a, b, metric_sample_steps(a, b, resolution, step_m), img_width, img_height,
    std::forward<Visit>(visit));
}

// Whether a straight drive between two map points stays on free cells: false at the first
// sample, from `p1` towards `p2`, on a cell of 0.5 or more, the samples those of
// metric_sample_steps at the check step (kDefaultCollisionCheckStepM unless one is given).
// Requires a check step > 0; throws std::domain_error for a NaN position.
inline constexpr korvane_route_builders::SampledCollisionCheck is_collision_free{
  metric_sample_steps, kDefaultCollisionCheckStepM};

}  // namespace korvane_scatter

// This builder's sampling of a straight segment: whole pixel steps along the longer axis, as
// many pixels to a step as the collision check step holds.
#pragma once

#include <cstdint>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/segment_check.hpp"

namespace korvane_skeleton
{

inline constexpr double kDefaultCollisionCheckStepM = 0.05;

// The sample count of the walk between two pixels: the longer axis of the segment in pixels
// (at least 1) divided, remainder dropped, by the pixels per step (the step over the
// resolution truncated toward zero, at least 1), and at least 1.
std::int64_t segment_sample_steps(
  const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b,
  double resolution, double collision_check_step_m);

// Whether a straight drive between two map points stays on free cells: both ends truncated to
// their pixels (points beyond the map to the nearest border pixel), then false at the first
// sample from `p1` towards `p2` on a cell of 0.5 or more, true when none is, the samples those
// of segment_sample_steps at the check step (kDefaultCollisionCheckStepM unless one is
// given). A step of 0 or below samples every pixel of the longer axis. Throws
// std::domain_error for a NaN position.
inline constexpr korvane_route_builders::SampledCollisionCheck is_collision_free{
  segment_sample_steps, kDefaultCollisionCheckStepM};

}  // namespace korvane_skeleton

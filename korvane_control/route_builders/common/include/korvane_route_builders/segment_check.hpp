// Whether a straight drive between two points stays on the free cells of an inflated grid:
// one walk for every builder, each passing the rule that sets how densely it samples.
#pragma once

#include <cstdint>
#include <functional>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/waypoints.hpp"

namespace korvane_route_builders
{

// How many equal steps a check takes between the two end pixels of a segment, at least 1.
using SamplingRule = std::function<std::int64_t (const PixelPoint & from, const PixelPoint & to)>;

// A builder's step count between two end pixels at a map resolution and a collision check
// step in metres.
using StepCount = std::int64_t (*)(
  const PixelPoint & from, const PixelPoint & to, double resolution, double step_m);

// The sampling rule of `count` at `resolution` and `step_m`.
SamplingRule sampling_at(StepCount count, double resolution, double step_m);

// Whether every sample of the walk from pixel `from` to pixel `to` (for_each_pixel_sample in
// `rule(from, to)` steps, both ends included, clamped into `img_width` x `img_height`) lies
// on a free cell, below 0.5, of `inflated_grid`: false at the first one that does not.
bool pixel_segment_is_free(
  const Grid<float> & inflated_grid, const PixelPoint & from, const PixelPoint & to,
  int img_width, int img_height, const SamplingRule & rule);

// The same between two map points, each truncated to its pixel first (map_frame_to_image: a
// point beyond the map goes to the nearest border pixel) and walked from `from` towards `to`.
// Samples are truncated to their pixels, so the cells visited one way can differ from those
// visited the other way round. Throws std::domain_error for a NaN position.
bool is_collision_free(
  const MapPoint & from, const MapPoint & to, const Grid<float> & inflated_grid,
  double resolution, const MapOrigin & origin, int img_width, int img_height,
  const SamplingRule & rule);

// The Voronoi builders' segment test between two pixels: whether the straight segment stays
// on free cells (below 0.5) of the inflated grid. The walk samples both ends and
// max(|d col|, |d row|) - 1 points between them, at most one pixel apart along either axis,
// each truncated to its pixel (pixel_segment_is_free); it runs from the lower pixel in pixel
// order, so the answer does not depend on the direction. Both pixels must lie inside the
// grid.
bool segment_is_clear(const Grid<float> & inflated_grid, const PixelPoint & a, const PixelPoint & b);

// segment_is_clear between two map points, each taken to its nearest pixel
// (map_frame_to_image_half_even, a point beyond the map going to the nearest border pixel).
// Throws std::domain_error for a NaN position.
bool points_are_in_sight(
  const Grid<float> & inflated_grid, const MapPoint & p, const MapPoint & q, double resolution,
  const MapOrigin & origin);

// points_are_in_sight over `inflated_grid` as a SegmentCheck; the grid must outlive it.
SegmentCheck sight_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin);

// is_collision_free over `inflated_grid` as a SegmentCheck; the grid must outlive the check.
SegmentCheck collision_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin, int img_width,
  int img_height, SamplingRule rule);

// A builder's collision check between two map points: is_collision_free with the sampling of
// `count` at the check step given, or at `default_step_m` without one.
struct SampledCollisionCheck
{
  StepCount count;
  double default_step_m;

  bool operator()(
    const MapPoint & from, const MapPoint & to, const Grid<float> & inflated_grid,
    double resolution, const MapOrigin & origin, int img_width, int img_height) const
  {
    return (*this)(
      from, to, inflated_grid, resolution, origin, img_width, img_height, default_step_m);
  }

  bool operator()(
    const MapPoint & from, const MapPoint & to, const Grid<float> & inflated_grid,
    double resolution, const MapOrigin & origin, int img_width, int img_height,
    double step_m) const
  {
    return is_collision_free(
      from, to, inflated_grid, resolution, origin, img_width, img_height,
      sampling_at(count, resolution, step_m));
  }

  // This check at the default step over `inflated_grid`, as a SegmentCheck; the grid must
  // outlive it.
  SegmentCheck on_grid(
    const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin,
    int img_width, int img_height) const
  {
    return collision_check(
      inflated_grid, resolution, origin, img_width, img_height,
      sampling_at(count, resolution, default_step_m));
  }
};

}  // namespace korvane_route_builders

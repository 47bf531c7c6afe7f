#include "korvane_route_builders/segment_check.hpp"

#include <utility>

#include "korvane_route_builders/segment_walk.hpp"

namespace korvane_route_builders
{

SamplingRule sampling_at(StepCount count, double resolution, double step_m)
{
  return [count, resolution, step_m](const PixelPoint & from, const PixelPoint & to) {
           return count(from, to, resolution, step_m);
         };
}

bool pixel_segment_is_free(
  const Grid<float> & inflated_grid, const PixelPoint & from, const PixelPoint & to,
  int img_width, int img_height, const SamplingRule & rule)
{
  return for_each_pixel_sample(
    from, to, rule(from, to), img_width, img_height,
    [&inflated_grid](int col, int row) {return inflated_grid(row, col) < 0.5f;});
}

bool is_collision_free(
  const MapPoint & from, const MapPoint & to, const Grid<float> & inflated_grid,
  double resolution, const MapOrigin & origin, int img_width, int img_height,
  const SamplingRule & rule)
{
  const PixelPoint a =
    map_frame_to_image(from.x, from.y, resolution, origin, img_width, img_height);
  const PixelPoint b = map_frame_to_image(to.x, to.y, resolution, origin, img_width, img_height);
  return pixel_segment_is_free(inflated_grid, a, b, img_width, img_height, rule);
}

SegmentCheck collision_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin, int img_width,
  int img_height, SamplingRule rule)
{
  return [&inflated_grid, resolution, origin, img_width, img_height, rule = std::move(rule)](
    const MapPoint & from, const MapPoint & to) {
           return is_collision_free(
             from, to, inflated_grid, resolution, origin, img_width, img_height, rule);
         };
}

}  // namespace korvane_route_builders

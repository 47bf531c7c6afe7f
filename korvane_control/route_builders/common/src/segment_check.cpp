#include "korvane_route_builders/segment_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

bool segment_is_clear(const Grid<float> & inflated_grid, const PixelPoint & a, const PixelPoint & b)
{
  // One sample per pixel of the longer axis.
  static const SamplingRule every_pixel = [](const PixelPoint & from, const PixelPoint & to) {
      return std::max<std::int64_t>(
        {1, std::abs(std::int64_t{to.col} - from.col), std::abs(std::int64_t{to.row} - from.row)});
    };
  const PixelPoint & from = b < a ? b : a;
  const PixelPoint & to = b < a ? a : b;
  return pixel_segment_is_free(
    inflated_grid, from, to, inflated_grid.cols(), inflated_grid.rows(), every_pixel);
}

bool points_are_in_sight(
  const Grid<float> & inflated_grid, const MapPoint & p, const MapPoint & q, double resolution,
  const MapOrigin & origin)
{
  const int width = inflated_grid.cols();
  const int height = inflated_grid.rows();
  return segment_is_clear(
    inflated_grid, map_frame_to_image_half_even(p.x, p.y, resolution, origin, width, height),
    map_frame_to_image_half_even(q.x, q.y, resolution, origin, width, height));
}

SegmentCheck sight_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin)
{
  return [&inflated_grid, resolution, origin](const MapPoint & p, const MapPoint & q) {
           return points_are_in_sight(inflated_grid, p, q, resolution, origin);
         };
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

#include "korvane_scatter/segment_check.hpp"

namespace korvane_scatter
{
namespace kr = korvane_route_builders;

bool is_collision_free(
  const kr::MapPoint & p1, const kr::MapPoint & p2, const kr::Grid<float> & inflated_grid,
  double resolution, const kr::MapOrigin & origin, int img_width, int img_height,
  double collision_check_step_m)
{
  const kr::PixelPoint a =
    kr::map_frame_to_image(p1.x, p1.y, resolution, origin, img_width, img_height);
  const kr::PixelPoint b =
    kr::map_frame_to_image(p2.x, p2.y, resolution, origin, img_width, img_height);
  return for_each_segment_sample(
    a, b, resolution, img_width, img_height, collision_check_step_m,
    [&inflated_grid](int col, int row) {return inflated_grid(row, col) < 0.5f;});
}

}  // namespace korvane_scatter

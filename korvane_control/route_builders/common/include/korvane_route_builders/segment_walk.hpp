// The pixel walk of the builders' straight-segment checks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "korvane_route_builders/map_frame.hpp"

namespace korvane_route_builders
{

// Calls `visit(col, row)` for the samples i = 0 .. steps of the segment from pixel `a` to
// pixel `b` (both ends included): t = i / steps, col = a.col + t * dx and row = a.row + t * dy
// in doubles exactly in this form, each truncated toward zero and clamped into the image.
// Stops and returns false as soon as `visit` returns false. Requires steps >= 1.
template<typename Visit>
bool for_each_pixel_sample(
  const PixelPoint & a, const PixelPoint & b, std::int64_t steps, int img_width, int img_height,
  Visit && visit)
{
  const int dx = b.col - a.col;
  const int dy = b.row - a.row;
  for (std::int64_t i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(steps);
    const double col = a.col + t * dx;
    const double row = a.row + t * dy;
    if (!visit(std::clamp(static_cast<int>(col), 0, img_width - 1),
      std::clamp(static_cast<int>(row), 0, img_height - 1)))
    {
      return false;
    }
  }
  return true;
}

}  // namespace korvane_route_builders

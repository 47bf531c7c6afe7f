// The sample candidates along a pixel path, shared by the walk samples and the dense samples.
#pragma once

#include <cmath>

#include "korvane_common/number_text.hpp"
#include "korvane_topology/segment_tracing.hpp"

namespace korvane_topology
{

// Calls `visit(pixel)` for the points at path lengths spacing_px, 2 * spacing_px, ... from the
// path's first pixel up to and including its full length (steps 1 or sqrt 2, a repeated pixel
// adding nothing), each interpolated on its step and rounded to the nearest pixel with halves
// to the even one. `spacing_px` must be positive. `path` is a PixelPath or another sequence of
// pixels with size() and [].
template<typename Path, typename Visit>
void for_each_spaced_candidate(const Path & path, double spacing_px, Visit && visit)
{
  double cumulative_px = 0.0;
  double next_sample_px = spacing_px;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const korvane_route_builders::PixelPoint & previous = path[i - 1];
    const korvane_route_builders::PixelPoint & current = path[i];
    const int d_row = current.row - previous.row;
    const int d_col = current.col - previous.col;
    const double step_px = std::hypot(d_row, d_col);
    if (step_px <= 0.0) {
      continue;
    }
    while (next_sample_px <= cumulative_px + step_px) {
      const double t = (next_sample_px - cumulative_px) / step_px;
      visit(korvane_route_builders::PixelPoint{
          static_cast<int>(korvane_common::round_half_even(previous.col + t * d_col)),
          static_cast<int>(korvane_common::round_half_even(previous.row + t * d_row))});
      next_sample_px += spacing_px;
    }
    cumulative_px += step_px;
  }
}

}  // namespace korvane_topology

/*
 * Finds the point of a segment nearest to a given point, its place along the segment from 0 to 1,
 * and the distance.
 */
#include "korvane_route_builders/segment_projection.hpp"

#include <algorithm>
#include <cmath>

namespace korvane_route_builders
{

SegmentProjection point_to_segment_projection(
  const MapPoint & point, const MapPoint & start, const MapPoint & end)
{
  const double dx = end.x - start.x;
  const double dy = end.y - start.y;
  const double length_sq = dx * dx + dy * dy;
  // Ends at most 1e-6 apart count as one point, which also avoids dividing by zero.
  if (length_sq <= 1e-12) {
    return SegmentProjection{start, 0.0, std::hypot(point.x - start.x, point.y - start.y)};
  }
  double t = ((point.x - start.x) * dx + (point.y - start.y) * dy) / length_sq;
  // From (0, 0) to (4, 0), the point (7, 4) has t = 1.75, cut to 1, and distance 5.
  t = std::max(0.0, std::min(1.0, t));
  const MapPoint projection{start.x + t * dx, start.y + t * dy};
  return SegmentProjection{
    projection, t, std::hypot(point.x - projection.x, point.y - projection.y)};
}

}  // namespace korvane_route_builders

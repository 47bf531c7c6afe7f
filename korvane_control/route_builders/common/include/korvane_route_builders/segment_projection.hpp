// The closest point of a straight segment to a point, in map-frame metres.
#pragma once

#include "korvane_route_builders/map_frame.hpp"

namespace korvane_route_builders
{

struct SegmentProjection
{
  MapPoint projection;  // the point of the segment closest to the given point
  double t = 0.0;       // its place along the segment, 0 at the start, 1 at the end
  double distance = 0.0;  // from the given point to `projection`, metres
};

// Projects `point` onto the segment from `start` to `end`, the fraction clamped into [0, 1].
// A segment whose squared length is 1e-12 or less counts as its start point (t = 0).
SegmentProjection point_to_segment_projection(
  const MapPoint & point, const MapPoint & start, const MapPoint & end);

}  // namespace korvane_route_builders

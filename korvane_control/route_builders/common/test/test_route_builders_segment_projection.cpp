/*
 * Runs a table of points and segments through the projection and compares the nearest point, its
 * parameter t and the distance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvane_route_builders/segment_projection.hpp"

namespace kr = korvane_route_builders;

TEST(RouteBuildersSegmentProjection, Cases)
{
  struct Case
  {
    const char * what;
    kr::MapPoint point, start, end;
    double x, y, t, distance;
  };
  // For (1, 2) on (0, 0) to (4, 0), t = 4 / 16 = 0.25, and 0.75 with the ends swapped. A length of
  // 1e-7 counts as a point, 2e-6 does not. Squaring 1e200 would overflow a double, hence the last
  // row.
  const std::vector<Case> cases = {
    {"beside the middle", {1, 2}, {0, 0}, {4, 0}, 1, 0, 0.25, 2},
    {"before the start: clamped to 0", {-3, 4}, {0, 0}, {4, 0}, 0, 0, 0, 5},
    {"beyond the end: clamped to 1", {7, -4}, {0, 0}, {4, 0}, 4, 0, 1, 5},
    {"on the segment", {2, 2}, {0, 0}, {4, 4}, 2, 2, 0.5, 0},
    {"reversed segment", {1, 2}, {4, 0}, {0, 0}, 1, 0, 0.75, 2},
    {"degenerate: the start at 0", {3, 4}, {0, 0}, {1e-7, 0}, 0, 0, 0, 5},
    {"just long enough to project", {3, 4}, {0, 0}, {2e-6, 0}, 2e-6, 0, 1,
      std::hypot(3 - 2e-6, 4)},
    {"huge coordinates do not overflow", {1e200, 1e200}, {0, 0}, {0, 0}, 0, 0, 0,
      std::hypot(1e200, 1e200)},
  };
  for (const Case & tc : cases) {
    const kr::SegmentProjection p = kr::point_to_segment_projection(tc.point, tc.start, tc.end);
    EXPECT_DOUBLE_EQ(p.projection.x, tc.x) << tc.what;
    EXPECT_DOUBLE_EQ(p.projection.y, tc.y) << tc.what;
    EXPECT_DOUBLE_EQ(p.t, tc.t) << tc.what;
    EXPECT_DOUBLE_EQ(p.distance, tc.distance) << tc.what;
  }
}

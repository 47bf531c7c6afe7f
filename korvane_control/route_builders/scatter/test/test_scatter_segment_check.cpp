#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane_scatter/segment_check.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace ks = korvane_scatter;
using scatter_test::grid_from_rows;
using scatter_test::pixel_centre;

namespace
{

std::vector<std::pair<int, int>> samples(
  kr::PixelPoint a, kr::PixelPoint b, double resolution, double step = 0.02, int w = 40,
  int h = 40)
{
  std::vector<std::pair<int, int>> visited;
  ks::for_each_segment_sample(a, b, resolution, w, h, step, [&](int col, int row) {
      visited.emplace_back(col, row);
      return true;
    });
  return visited;
}

}  // namespace

TEST(SegmentSamples, CountFollowsTheMetricLengthAndSamplesAreTruncated)
{
  using P = std::vector<std::pair<int, int>>;
  // (3 x 0.05) / 0.02 lies just above 7.5: 8 intervals, 9 samples.
  EXPECT_EQ(
    samples({0, 0}, {3, 0}, 0.05),
    (P{{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0}, {3, 0}}));
  // 5 px at 0.05 m: 12.5 rounds up to 13 intervals.
  EXPECT_EQ(
    samples({10, 4}, {13, 8}, 0.05),
    (P{{10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 5}, {11, 5}, {11, 5}, {11, 6}, {11, 6},
      {12, 6}, {12, 7}, {12, 7}, {12, 7}, {13, 8}}));
  // 3 x 0.1 is 0.30000000000000004 in doubles, so 16 intervals, not 15.
  EXPECT_EQ(samples({0, 0}, {3, 0}, 0.1).size(), 17u);
  // Never fewer than 2 intervals: a zero-length segment is three samples of its pixel, and
  // a long step still looks at the middle.
  EXPECT_EQ(samples({5, 5}, {5, 5}, 0.05), (P{{5, 5}, {5, 5}, {5, 5}}));
  EXPECT_EQ(samples({0, 0}, {4, 2}, 0.05, 10.0), (P{{0, 0}, {2, 1}, {4, 2}}));
  // The walk goes from the first end to the second.
  EXPECT_EQ(samples({3, 0}, {0, 0}, 0.05).front(), (std::pair<int, int>{3, 0}));
  // An interval count beyond 64 bits (here an infinite one) is refused, not walked.
  EXPECT_THROW(samples({0, 0}, {3, 0}, 1e307), std::overflow_error);
  EXPECT_THROW(samples({0, 0}, {3, 0}, 1e290), std::overflow_error);
}

TEST(SegmentSamples, StopsAtTheFirstRefusedSample)
{
  int seen = 0;
  const bool all = ks::for_each_segment_sample(
    {0, 0}, {20, 0}, 0.05, 40, 40, 0.02, [&](int col, int) {
      ++seen;
      return col < 2;
    });
  EXPECT_FALSE(all);
  EXPECT_EQ(seen, 6);  // 50 intervals: samples 0..4 lie on columns 0 and 1, sample 5 on 2
}

TEST(IsCollisionFree, BlockedCellsOnTheWayOrAtTheEnds)
{
  const double res = 0.05;
  const kr::MapOrigin origin{-1.0, 2.0};
  // 12 columns by 5 rows.
  const auto grid = grid_from_rows({
      "............",
      ".....#......",
      "............",
      "...........#",
      "............",
    });
  const int w = grid.cols();
  const int h = grid.rows();
  auto at = [&](int col, int row) {return pixel_centre(col, row, res, origin, h);};

  struct Case
  {
    const char * what;
    kr::MapPoint p1;
    kr::MapPoint p2;
    bool free;
  };
  const Case cases[] = {
    {"free row", at(0, 0), at(11, 0), true},
    {"wall pixel on the way", at(0, 1), at(11, 1), false},
    {"segment ends on a blocked pixel", at(0, 3), at(11, 3), false},
    {"segment starts on a blocked pixel", at(11, 3), at(0, 3), false},
    {"same free pixel", at(2, 2), at(2, 2), true},
    {"same blocked pixel", at(5, 1), at(5, 1), false},
    {"diagonal past the wall pixel", at(0, 4), at(4, 0), true},
    {"diagonal through the wall pixel", at(4, 2), at(6, 0), false},
    // Far beyond the right edge: tested up to the border column only.
    {"beyond the right edge, free row", at(0, 0), {origin.x + 100.0, at(0, 0).y}, true},
    {"beyond the right edge, blocked border", at(0, 3), {origin.x + 100.0, at(0, 3).y}, false},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(ks::is_collision_free(tc.p1, tc.p2, grid, res, origin, w, h), tc.free) << tc.what;
  }
}

TEST(IsCollisionFree, HalfIsBlockedJustBelowIsNot)
{
  const double res = 0.05;
  const kr::MapOrigin origin{0.0, 0.0};
  kr::Grid<float> grid(1, 5, 0.0f);
  const auto a = pixel_centre(0, 0, res, origin, 1);
  const auto b = pixel_centre(4, 0, res, origin, 1);
  grid(0, 2) = 0.49f;
  EXPECT_TRUE(ks::is_collision_free(a, b, grid, res, origin, 5, 1));
  grid(0, 2) = 0.5f;
  EXPECT_FALSE(ks::is_collision_free(a, b, grid, res, origin, 5, 1));
}

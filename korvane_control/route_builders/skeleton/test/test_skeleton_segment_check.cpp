/*
 * Pins down how a straight segment between two pixels is turned into samples and when a blocked
 * cell refuses it. The step count comes first, from the two pixels, the resolution and the step
 * length; the pixel walk then takes that count and yields one more sample than steps. The last
 * test goes through the whole check in map metres on a small grid, so a change to the count or the
 * truncation can also flip its verdicts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "korvane_route_builders/segment_walk.hpp"
#include "korvane_skeleton/segment_check.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace ksk = korvane_skeleton;
using scatter_test::pixel_centre;

namespace
{

using Samples = std::vector<std::pair<int, int>>;  // (column, row)

// The pixels the check looks at between two pixels, in order.
Samples samples(kr::PixelPoint a, kr::PixelPoint b, double resolution, int w = 60, int h = 60)
{
  Samples visited;
  kr::for_each_pixel_sample(
    a, b, ksk::segment_sample_steps(a, b, resolution, ksk::kDefaultCollisionCheckStepM), w, h,
    [&](int col, int row) {
      // Returning true keeps the walk going, so the list holds the whole segment and not just a
      // prefix.
      visited.emplace_back(col, row);
      return true;
    });
  return visited;
}

}  // namespace

// Positions are interpolated and then truncated: from (5, 5) to (8, 6) in 3 steps the rows are 5,
// 5.33, 5.67 and 6, giving 5, 5, 5, 6.
TEST(SkeletonSegmentSamples, OneSamplePerStepBothEndsTruncated)
{
  struct Case
  {
    const char * what;
    kr::PixelPoint a;
    kr::PixelPoint b;
    double resolution;
    Samples expected;
  };
  const Case cases[] = {
    {"the row moves only at the last sample", {5, 5}, {8, 6}, 0.05,
      {{5, 5}, {6, 5}, {7, 5}, {8, 6}}},
    {"same pixel: sampled twice", {4, 7}, {4, 7}, 0.05, {{4, 7}, {4, 7}}},
    {"two pixels per step at 0.025 m", {20, 3}, {30, 3}, 0.025,
      {{20, 3}, {22, 3}, {24, 3}, {26, 3}, {28, 3}, {30, 3}}},
    {"a one-pixel segment at two pixels per step: both ends", {9, 9}, {10, 9}, 0.025,
      {{9, 9}, {10, 9}}},
    {"0.5 pixels per step truncates to 0, raised to 1", {0, 0}, {3, 0}, 0.1,
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
    {"the walk goes from the first end", {3, 2}, {0, 0}, 0.05,
      {{3, 2}, {2, 1}, {1, 0}, {0, 0}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(samples(tc.a, tc.b, tc.resolution), tc.expected) << tc.what;
  }
  // 0 + (1 / 49) * 49 is just below 1 in doubles and truncates to column 0.
  const Samples long_walk = samples({0, 0}, {49, 0}, 0.05);
  // Fatal on mismatch, so the indexing and back() below never touch a list that is too short.
  ASSERT_EQ(long_walk.size(), 50u);
  EXPECT_EQ(long_walk[1], (std::pair<int, int>{0, 0}));
  EXPECT_EQ(long_walk.back(), (std::pair<int, int>{49, 0}));
}

// The longer of the column and row distances is divided by the whole pixels per step, rounding
// down, and both numbers are at least 1. At 0.01 m a 0.05 m step spans 5 pixels, so 9 pixels give
// 1 step and 10 give 2.
TEST(SkeletonSegmentSamples, StepCountRule)
{
  struct Case
  {
    kr::PixelPoint a;
    kr::PixelPoint b;
    double resolution;
    double step_m;
    std::int64_t steps;
  };
  const Case cases[] = {
    {{0, 0}, {0, 0}, 0.05, 0.05, 1},
    {{0, 0}, {7, -9}, 0.05, 0.05, 9},
    {{0, 0}, {1, 0}, 0.025, 0.05, 1},
    {{0, 0}, {9, 0}, 0.01, 0.05, 1},   // 5 pixels per step
    {{0, 0}, {10, 0}, 0.01, 0.05, 2},
    {{0, 0}, {10, 0}, 0.05, 0.0, 10},   // a step of 0 or below samples every pixel
    {{0, 0}, {10, 0}, 0.05, -1.0, 10},
    {{0, 0}, {10, 0}, 1e-300, 0.05, 1},  // a quotient past 64 bits
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(ksk::segment_sample_steps(tc.a, tc.b, tc.resolution, tc.step_m), tc.steps)
      << tc.b.col << " " << tc.resolution << " " << tc.step_m;
  }
}

TEST(SkeletonIsCollisionFree, BlockedSamplesRefuseTheSegment)
{
  const kr::MapOrigin origin{-1.0, 2.0};
  // 32 columns by 4 rows.
  kr::Grid<float> grid(4, 32, 0.0f);
  // Indexed row first, then column. Column 21 is an odd distance from the start column 20, so a
  // walk of two pixels per step visits 20, 22, 24 and misses it.
  grid(1, 21) = 1.0f;
  grid(2, 31) = 1.0f;
  grid(3, 4) = 0.5f;
  grid(0, 4) = 0.49f;
  auto at = [&](int col, int row, double res) {return pixel_centre(col, row, res, origin, 4);};

  struct Case
  {
    const char * what;
    double resolution;
    kr::MapPoint p1;
    kr::MapPoint p2;
    bool free;
  };
  const Case cases[] = {
    {"free row", 0.05, at(0, 0, 0.05), at(31, 0, 0.05), true},
    {"blocked cell on the way", 0.05, at(10, 1, 0.05), at(30, 1, 0.05), false},
    {"two pixels per step jump over column 21", 0.025, at(20, 1, 0.025), at(30, 1, 0.025),
      true},
    {"the end pixel is blocked", 0.05, at(25, 2, 0.05), at(31, 2, 0.05), false},
    {"the start pixel is blocked", 0.05, at(31, 2, 0.05), at(25, 2, 0.05), false},
    {"a cell of exactly 0.5 is blocked", 0.05, at(0, 3, 0.05), at(8, 3, 0.05), false},
    {"a cell just below 0.5 is free", 0.05, at(0, 0, 0.05), at(8, 0, 0.05), true},
    {"both ends in one blocked pixel", 0.05, at(21, 1, 0.05), at(21, 1, 0.05), false},
    {"beyond the right edge: up to the border column", 0.05, at(25, 2, 0.05),
      {origin.x + 100.0, at(25, 2, 0.05).y}, false},
  };
  for (const Case & tc : cases) {
    // The column count goes before the row count here, the reverse of the grid's constructor.
    EXPECT_EQ(
      ksk::is_collision_free(tc.p1, tc.p2, grid, tc.resolution, origin, 32, 4), tc.free)
      << tc.what;
  }
}

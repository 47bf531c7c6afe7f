/*
 * Checks the steps that turn a mask into a walkable skeleton: thinning it to one-pixel lines,
 * listing the neighbours of each remaining pixel, and measuring the step between two pixels.
 * Thinning and the neighbour map are each tested twice, first on small drawn grids with results
 * written out by hand, then on 300 random grids against a second way of getting the answer: OpenCV
 * for thinning, plain set lookups for the map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "korvane_region/skeleton.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"
#include "region_random_skeletons.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;
using topology_test::mask_of;
using topology_test::rows_of;

TEST(RegionThinning, ShapesPassesAndMetrics)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> mask;
    // Upper limit on full passes; 0 returns the mask as it came.
    int max_iterations;
    std::vector<std::string> skeleton;
    // The whole metrics text, compared exactly, so the order of the lines and the final newline
    // count too.
    std::string metrics;
  };
  // The iteration count includes the last pass, which finds nothing to remove. A line that is
  // already thin therefore gives 1, and the 2 x 2 block gives 2: one pass that clears it and one
  // idle pass. With a cap of 1 the block is cleared too, but no idle pass follows, so the
  // iterations line is left out.
  const std::vector<Case> cases = {
    {"empty mask: unchanged, no metric", {"...", "..."}, 256, {"...", "..."}, ""},
    {"straight line: one pass", {".....", ".###.", "....."}, 256,
      {".....", ".###.", "....."}, "thinning_iterations = 1\nvoronoi_skeleton_cells = 3\n"},
    {"2 x 2 block goes in the first sub-iteration", {"....", ".##.", ".##.", "...."}, 256,
      {"....", "....", "....", "...."}, "thinning_iterations = 2\nvoronoi_skeleton_cells = 0\n"},
    {"3 x 3 block: its centre", {".....", ".###.", ".###.", ".###.", "....."}, 256,
      {".....", ".....", "..#..", ".....", "....."},
      "thinning_iterations = 2\nvoronoi_skeleton_cells = 1\n"},
    // The frame is thinned too: outside the grid reads as false.
    {"3 x 3 block filling the grid", {"###", "###", "###"}, 256, {"...", ".#.", "..."},
      "thinning_iterations = 2\nvoronoi_skeleton_cells = 1\n"},
    {"isolated pixel and line end stay", {"#...", "..##"}, 256, {"#...", "..##"},
      "thinning_iterations = 1\nvoronoi_skeleton_cells = 3\n"},
    {"cap 0: the copy, cells only", {"##", "##"}, 0, {"##", "##"}, "voronoi_skeleton_cells = 4\n"},
    {"cap exhausted: after the last pass, cells only", {"##", "##"}, 1, {"..", ".."},
      "voronoi_skeleton_cells = 0\n"},
  };
  for (const Case & tc : cases) {
    std::ostringstream metrics;
    const kr::Grid<std::uint8_t> input = mask_of(tc.mask);
    const kr::Grid<std::uint8_t> skeleton = kg::zhang_suen_thinning(input, tc.max_iterations, metrics);
    EXPECT_EQ(rows_of(skeleton), tc.skeleton) << tc.what;
    EXPECT_EQ(metrics.str(), tc.metrics) << tc.what;
    // The mask is rebuilt from its drawing to show that thinning left the caller's grid untouched.
    EXPECT_EQ(input, mask_of(tc.mask)) << tc.what;
  }
}

TEST(RegionThinning, NonZeroValuesAreForegroundAndTheResultIsZeroOne)
{
  kr::Grid<std::uint8_t> mask(3, 5, 0);
  // This line is already thin and keeps its shape, so a difference in the result can only come
  // from how the values 7, 255 and 1 are read or written.
  mask(1, 1) = 7;
  mask(1, 2) = 255;
  mask(1, 3) = 1;
  std::ostringstream metrics;
  const kr::Grid<std::uint8_t> skeleton = kg::zhang_suen_thinning(mask, 256, metrics);
  EXPECT_EQ(skeleton, mask_of({".....", ".###.", "....."}));
}

// OpenCV never examines the outermost rows and columns, so it gets the grid inside a ring of
// zeros; ours reads outside the grid as false and must give the same skeleton.
TEST(RegionThinning, EqualsOpenCvOnZeroPaddedRandomGrids)
{
  // The fixed seed repeats the same masks on every run with the same standard library, so a
  // reported trial number can be reproduced.
  std::mt19937 random(20261215);
  // Sides start at 1 to include single rows and columns, where every pixel lies on the frame.
  std::uniform_int_distribution<int> side(1, 24);
  for (int trial = 0; trial < 300; ++trial) {
    const int rows = side(random);
    const int cols = side(random);
    // Cycles through three fill densities: 0.3, 0.55 and 0.8 for trial % 3 equal to 0, 1 and 2.
    std::bernoulli_distribution on(0.3 + 0.5 * (trial % 3) / 2.0);
    kr::Grid<std::uint8_t> mask(rows, cols, 0);
    cv::Mat padded(rows + 2, cols + 2, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        mask(r, c) = on(random);
        padded.at<std::uint8_t>(r + 1, c + 1) = mask(r, c) ? 255 : 0;
      }
    }
    cv::Mat theirs;
    cv::ximgproc::thinning(padded, theirs, cv::ximgproc::THINNING_ZHANGSUEN);
    kr::Grid<std::uint8_t> expected(rows, cols, 0);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        // Undoes the one-cell shift of the padding and turns OpenCV's 255 back into 1.
        expected(r, c) = theirs.at<std::uint8_t>(r + 1, c + 1) != 0;
      }
    }
    std::ostringstream metrics;
    ASSERT_EQ(rows_of(kg::zhang_suen_thinning(mask, 256, metrics)), rows_of(expected))
      << "trial " << trial << ", mask:\n" << ::testing::PrintToString(rows_of(mask));
  }
}

TEST(RegionNeighbourMap, ListsInTheBuildersOrder)
{
  using P = kr::PixelPoint;  // {col, row}
  // Drawings are indexed by row first, points by column first: the centre of the plus, in row 2
  // and column 4, is {4, 2}.
  const kg::SkeletonNeighbourMap map = kg::skeleton_neighbor_map(mask_of({
    "#.....",
    "....#.",
    "...###",
    "....#.",
    "......",
    "###...",
  }));
  struct Case
  {
    const char * what;
    P pixel;
    std::vector<P> neighbours;
  };
  // Diagonals count as neighbours, so the top arm of the plus touches both side arms as well as
  // the centre. Pixel {1, 0} lies beside the isolated pixel yet gets an empty list, because only
  // skeleton pixels have neighbours.
  const Case cases[] = {
    {"isolated", {0, 0}, {}},
    {"middle of a horizontal line", {1, 5}, {{0, 5}, {2, 5}}},
    {"centre of a plus: above, left, right, below", {4, 2}, {{4, 1}, {3, 2}, {5, 2}, {4, 3}}},
    {"arm of the plus", {4, 1}, {{3, 2}, {4, 2}, {5, 2}}},
    {"off the skeleton", {1, 0}, {}},
    {"outside the grid", {-1, 7}, {}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(map.neighbours(tc.pixel), tc.neighbours) << tc.what;
  }
  EXPECT_TRUE(map.contains(P{0, 0}));
  EXPECT_FALSE(map.contains(P{1, 0}));
  // Every skeleton pixel is a key, in pixel order.
  const std::vector<P> keys = {{0, 0}, {4, 1}, {3, 2}, {4, 2}, {5, 2}, {4, 3}, {0, 5}, {1, 5}, {2, 5}};
  // Pixel order goes by row and then by column, although the column is written first: {4, 3} comes
  // before {0, 5}.
  EXPECT_EQ(map.pixels(), keys);
}

TEST(RegionNeighbourMap, EqualsSetLookupsOnRandomMasks)
{
  using P = kr::PixelPoint;  // {col, row}
  std::mt19937 random(20261216);
  for (int trial = 0; trial < 300; ++trial) {
    const kr::Grid<std::uint8_t> mask = region_test::random_skeleton(random, trial);
    // The set's own ordering of points must agree with the map's pixel order, as the two sequences
    // are compared directly.
    std::set<P> on;
    for (int r = 0; r < mask.rows(); ++r) {
      for (int c = 0; c < mask.cols(); ++c) {
        if (mask(r, c) != 0) {
          on.insert(P{c, r});
        }
      }
    }
    const kg::SkeletonNeighbourMap map = kg::skeleton_neighbor_map(mask);
    ASSERT_EQ(map.pixels(), std::vector<P>(on.begin(), on.end())) << "trial " << trial;
    // Every position of the grid and of a ring around it.
    for (int r = -1; r <= mask.rows(); ++r) {
      for (int c = -1; c <= mask.cols(); ++c) {
        const P pixel{c, r};
        std::vector<P> expected;
        if (on.count(pixel) != 0) {
          // Walking the shared offset table gives the expected neighbours their order; the lists
          // are compared element by element, so a reordered table or map shows up here.
          for (const kr::NeighbourOffset & offset : kr::kNeighbourOffsets8) {
            const P next{c + offset.dx, r + offset.dy};
            if (on.count(next) != 0) {
              expected.push_back(next);
            }
          }
        }
        // A negative index means the pixel is not on the skeleton; any other must lead back to the
        // same pixel in pixels().
        const std::int32_t index = map.index_of(pixel);
        ASSERT_EQ(index >= 0, on.count(pixel) != 0) << "trial " << trial << " at " << r << ", " << c;
        if (index >= 0) {
          ASSERT_EQ(map.pixels()[static_cast<std::size_t>(index)], pixel) << "trial " << trial;
        }
        ASSERT_EQ(map.neighbours(pixel), expected) << "trial " << trial << " at " << r << ", " << c;
      }
    }
  }
}

TEST(RegionPixelStep, StraightAndDiagonalSteps)
{
  EXPECT_DOUBLE_EQ(kg::pixel_step_distance({0, 0}, {1, 1}, 0.05), 0.05 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(kg::pixel_step_distance({3, 4}, {4, 4}, 0.05), 0.05);
  // Steps need not be between adjacent pixels: 3 columns and 4 rows make 5 pixels, times 0.5 gives
  // 2.5.
  EXPECT_DOUBLE_EQ(kg::pixel_step_distance({0, 0}, {3, 4}, 0.5), 2.5);
  EXPECT_EQ(kg::pixel_step_distance({7, 2}, {7, 2}, 0.05), 0.0);
}

/*
 * Checks the thinning of a mask to a trace and the small pixel helpers that go with it: degree,
 * branch degree, neighbour lists and link ordering. Thinning is tested on drawn shapes with known
 * results and on random masks against OpenCV's implementation. mask_of and rows_of turn rows of
 * text, with # for a set pixel, into grids and back, so expected results can be read as pictures.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "korvane_route_builders/thinning.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::mask_of;
using topology_test::rows_of;

namespace
{

// OpenCV's Zhang-Suen thinning of a zero-padded copy of the mask, as 0/1 without the pad.
kr::Grid<std::uint8_t> opencv_thinning(const kr::Grid<std::uint8_t> & mask)
{
  // The pad gives each mask pixel eight neighbours. OpenCV leaves the outermost rows and columns
  // of its input unthinned, so without the pad pixels on the mask's border would stay.
  cv::Mat source(mask.rows() + 2, mask.cols() + 2, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      // OpenCV's thinning expects 255 for foreground, so any non-zero mask value is widened to
      // that here and brought back to 1 below.
      source.at<std::uint8_t>(r + 1, c + 1) = mask(r, c) ? 255 : 0;
    }
  }
  cv::Mat thinned;
  cv::ximgproc::thinning(source, thinned, cv::ximgproc::THINNING_ZHANGSUEN);
  kr::Grid<std::uint8_t> result(mask.rows(), mask.cols());
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      result(r, c) = thinned.at<std::uint8_t>(r + 1, c + 1) != 0;
    }
  }
  return result;
}

}  // namespace

TEST(TopologyThinning, SmallShapes)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> mask;
    // An upper limit on the passes; at 0 or below the mask comes back unchanged.
    int passes;
    std::vector<std::string> trace;
  };
  // The vanishing 2 x 2 block is a known trait of Zhang-Suen thinning: a small blob can leave no
  // trace at all.
  const std::vector<Case> cases = {
    {"2 x 2 block vanishes", {"....", ".##.", ".##.", "...."}, 256,
      {"....", "....", "....", "...."}},
    {"3 x 3 block thins to its centre", {"###", "###", "###"}, 256, {"...", ".#.", "..."}},
    {"line along the border stays", {"#####", "....."}, 256, {"#####", "....."}},
    {"single pixel stays", {"...", ".#.", "..."}, 256, {"...", ".#.", "..."}},
    {"0 passes copies", {"###", "###", "###"}, 0, {"###", "###", "###"}},
    {"negative passes copy", {"##", "##"}, -3, {"##", "##"}},
    {"empty mask", {"...", "..."}, 256, {"...", "..."}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(rows_of(kt::thin_mask_for_topology(mask_of(tc.mask), tc.passes)), tc.trace)
      << tc.what;
  }
  // Non-zero values other than 1 count as set, and the input is left alone.
  kr::Grid<std::uint8_t> wide = mask_of({"###", "###", "###"});
  for (std::uint8_t & v : wide.values()) {
    v = v ? 200 : 0;
  }
  const kr::Grid<std::uint8_t> before = wide;
  EXPECT_EQ(rows_of(kt::thin_mask_for_topology(wide)), (std::vector<std::string>{"...", ".#.", "..."}));
  EXPECT_EQ(wide, before);
}

TEST(TopologyThinning, EqualsOpenCvOnAZeroPaddedCopy)
{
  // The fixed seed repeats the same masks on each run with one standard library, so the printed
  // round number identifies a failing mask.
  std::mt19937 engine(20260);
  std::uniform_int_distribution<int> side(1, 40);
  std::uniform_real_distribution<double> density(0.05, 0.95);
  for (int round = 0; round < 400; ++round) {
    kr::Grid<std::uint8_t> mask(side(engine), side(engine), 0);
    std::bernoulli_distribution on(density(engine));
    for (std::uint8_t & v : mask.values()) {
      v = on(engine);
    }
    // OpenCV iterates until nothing changes, while thin_mask_for_topology stops at its limit, so
    // an unlimited run first counts the passes this mask needs.
    const kr::ThinningResult full = kr::zhang_suen_thin(mask, {false, kr::kNoPassLimit});
    if (full.passes > kt::kTopologyThinningPasses) {
      continue;  // only grids that converge within the limit compare
    }
    ASSERT_EQ(kt::thin_mask_for_topology(mask), opencv_thinning(mask)) << "round " << round;
  }
}

// Degree counts the set pixels among the eight neighbours; branch degree counts the runs of set
// pixels around that ring, by the steps from unset to set. The arm of the plus has three
// neighbours in one run, giving 3 and 1; the plus centre has four separate ones, giving 4 and 4. A
// full ring has no such step, so the centre of a 3 x 3 block gets 8 and 0.
TEST(SkeletonDegrees, DegreeAndBranchDegreeOfSmallShapes)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> mask;
    int row;
    int col;
    int degree;
    int branch;
  };
  // In the L cases west and south are parted by the unset south-west pixel and make two runs,
  // while north-west and north of (1, 1) are the last and first places of the ring and have to
  // count as one.
  const std::vector<Case> cases = {
    {"single pixel", {"...", ".#.", "..."}, 1, 1, 0, 0},
    {"middle of a line", {"###"}, 0, 1, 2, 2},
    {"end of a line", {"###"}, 0, 0, 1, 1},
    {"middle of a diagonal", {"#..", ".#.", "..#"}, 1, 1, 2, 2},
    {"end of a diagonal", {"#..", ".#.", "..#"}, 2, 2, 1, 1},
    {"plus centre", {".#.", "###", ".#."}, 1, 1, 4, 4},
    {"plus arm", {".#.", "###", ".#."}, 0, 1, 3, 1},
    {"2 x 2 block", {"##", "##"}, 1, 0, 3, 1},
    {"3 x 3 centre", {"###", "###", "###"}, 1, 1, 8, 0},
    {"corner pixel sees three", {"##", "##"}, 0, 0, 3, 1},
    {"(0, 1) of the L: west and south", {"##", ".#"}, 0, 1, 2, 2},
    {"(0, 0) of the L: east and south-east", {"##", ".#"}, 0, 0, 2, 1},
    {"(1, 1) of the L: run across the ring's start", {"##", ".#"}, 1, 1, 2, 1},
    {"unset pixel is 0", {"#.#", "...", "#.#"}, 1, 1, 0, 0},
  };
  for (const Case & tc : cases) {
    const kr::Grid<std::uint8_t> mask = mask_of(tc.mask);
    EXPECT_EQ(kr::compute_skeleton_degree(mask)(tc.row, tc.col), tc.degree) << tc.what;
    EXPECT_EQ(kt::compute_skeleton_branch_degree(mask)(tc.row, tc.col), tc.branch) << tc.what;
  }
  const kr::Grid<std::uint8_t> empty = mask_of({"...", "..."});
  EXPECT_EQ(kr::compute_skeleton_degree(empty), kr::Grid<std::uint8_t>(2, 3, 0));
  EXPECT_EQ(kt::compute_skeleton_branch_degree(empty), kr::Grid<std::uint8_t>(2, 3, 0));
}

TEST(TopologyNeighbors, InOffsetOrderInsideTheGrid)
{
  using P = kr::PixelPoint;
  // P is {col, row}, so {1, 0} is the pixel to the right of the corner. Offsets that leave the
  // grid are skipped.
  EXPECT_EQ(kt::topology_neighbors(mask_of({"##", "##"}), P{0, 0}),
    (std::vector<P>{{1, 0}, {0, 1}, {1, 1}}));
  // (row, col) order: (0,0) (0,1) (0,2) (1,0) (1,2) (2,0) (2,1) (2,2); the pixel itself is out.
  EXPECT_EQ(kt::topology_neighbors(mask_of({"###", "###", "###"}), P{1, 1}),
    (std::vector<P>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}));
  // The pixel asked about is itself unset here, and its neighbours are listed all the same.
  EXPECT_EQ(kt::topology_neighbors(mask_of({"#.", ".."}), P{1, 1}), (std::vector<P>{{0, 0}}));
  EXPECT_TRUE(kt::topology_neighbors(mask_of({"..", ".#"}), P{1, 1}).empty());
}

// Order goes by row, then by column: row 2, column 9 comes before row 3, column 5 although its
// column is larger. Both argument orders give the same pair, which lets a link serve as a key.
TEST(NormalizedPixelLink, SmallerPixelFirst)
{
  using P = kr::PixelPoint;
  // PixelPoint is {col, row}: (row 3, col 5) and (row 2, col 9).
  EXPECT_EQ(kr::normalized_pixel_link(P{5, 3}, P{9, 2}), std::make_pair(P{9, 2}, P{5, 3}));
  EXPECT_EQ(kr::normalized_pixel_link(P{9, 2}, P{3, 2}), std::make_pair(P{3, 2}, P{9, 2}));
  EXPECT_EQ(kr::normalized_pixel_link(P{3, 2}, P{9, 2}), std::make_pair(P{3, 2}, P{9, 2}));
  EXPECT_EQ(kr::normalized_pixel_link(P{4, 4}, P{4, 4}), std::make_pair(P{4, 4}, P{4, 4}));
}

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/thinning.hpp"

namespace kr = korvane_route_builders;

namespace
{

// A mask from text rows: '#' is 1, anything else 0.
kr::Grid<std::uint8_t> mask_of(const std::vector<std::string> & rows)
{
  kr::Grid<std::uint8_t> mask(
    static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()), 0);
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      mask(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '#';
    }
  }
  return mask;
}

std::vector<std::string> rows_of(const kr::Grid<std::uint8_t> & mask)
{
  std::vector<std::string> rows;
  for (int r = 0; r < mask.rows(); ++r) {
    std::string row;
    for (int c = 0; c < mask.cols(); ++c) {
      row += mask(r, c) ? '#' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> filled(int rows, int cols)
{
  return std::vector<std::string>(static_cast<std::size_t>(rows), std::string(cols, '#'));
}

// OpenCV's Zhang-Suen thinning of a 0/1 mask, as 0/1. It never examines the outermost rows
// and columns; `pad` puts a ring of zeros around the mask first and takes it off afterwards.
kr::Grid<std::uint8_t> opencv_thinning(const kr::Grid<std::uint8_t> & mask, bool pad)
{
  const int ring = pad ? 1 : 0;
  cv::Mat source(mask.rows() + 2 * ring, mask.cols() + 2 * ring, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      source.at<std::uint8_t>(r + ring, c + ring) = mask(r, c) ? 255 : 0;
    }
  }
  cv::Mat thinned;
  cv::ximgproc::thinning(source, thinned, cv::ximgproc::THINNING_ZHANGSUEN);
  kr::Grid<std::uint8_t> result(mask.rows(), mask.cols(), 0);
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      result(r, c) = thinned.at<std::uint8_t>(r + ring, c + ring) != 0;
    }
  }
  return result;
}

// Sets `count` random rectangles of `mask`: blobs for the thinning to work through.
void add_random_rectangles(kr::Grid<std::uint8_t> & mask, int count, std::mt19937 & engine)
{
  for (int k = 0; k < count; ++k) {
    const int r0 = std::uniform_int_distribution<int>(0, mask.rows() - 1)(engine);
    const int c0 = std::uniform_int_distribution<int>(0, mask.cols() - 1)(engine);
    const int r1 = std::uniform_int_distribution<int>(r0, mask.rows() - 1)(engine);
    const int c1 = std::uniform_int_distribution<int>(c0, mask.cols() - 1)(engine);
    for (int r = r0; r <= r1; ++r) {
      for (int c = c0; c <= c1; ++c) {
        mask(r, c) = 1;
      }
    }
  }
}

}  // namespace

TEST(ZhangSuenThinning, FrameClearedShapes)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> mask;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
    {"fewer than 3 rows: all cleared", filled(2, 5), {".....", "....."}},
    {"fewer than 3 columns: all cleared", filled(4, 2), {"..", "..", "..", ".."}},
    {"5 x 5 all true: the centre", filled(5, 5),
      {".....", ".....", "..#..", ".....", "....."}},
    {"6 x 12 all true: row 2, columns 3 to 8", filled(6, 12),
      {"............", "............", "...######...", "............", "............",
        "............"}},
    {"a 2 x 2 block goes whole", {"......", "......", "..##..", "..##..", "......", "......"},
      {"......", "......", "......", "......", "......", "......"}},
    {"a 3 x 3 block: its centre", {".....", ".###.", ".###.", ".###.", "....."},
      {".....", ".....", "..#..", ".....", "....."}},
    {"a band 2 high, 8 long: six middle pixels of its upper row",
      {"............", "..########..", "..########..", "............"},
      {"............", "...######...", "............", "............"}},
    {"a one-pixel line stays", {".......", ".#####.", "......."},
      {".......", ".#####.", "......."}},
    {"a plus stays",
      {".......", "...#...", "...#...", ".#####.", "...#...", "...#...", "......."},
      {".......", "...#...", "...#...", ".#####.", "...#...", "...#...", "......."}},
    {"an isolated pixel stays", {".....", ".....", "..#..", ".....", "....."},
      {".....", ".....", "..#..", ".....", "....."}},
    {"true only on the frame: nothing", {"#####", "#...#", "#...#", "#####"},
      {".....", ".....", ".....", "....."}},
  };
  for (const Case & tc : cases) {
    const kr::ThinningResult result = kr::zhang_suen_thin(mask_of(tc.mask));
    EXPECT_EQ(rows_of(result.trace), tc.trace) << tc.what;
    EXPECT_TRUE(result.converged) << tc.what;
  }
}

TEST(ZhangSuenThinning, PassesRunUntilOneClearsNothing)
{
  // The second pass's first sub-iteration clears nothing and its second clears one pixel;
  // a third pass must still run (and clears nothing).
  const std::vector<std::string> mask = {
    ".........",
    "..####...",
    ".#.####..",
    "..####.#.",
    "...#.#...",
    "..#...#..",
    ".........",
  };
  const kr::ThinningResult full = kr::zhang_suen_thin(mask_of(mask));
  EXPECT_EQ(full.passes, 3);
  EXPECT_TRUE(full.converged);
  EXPECT_EQ(
    rows_of(full.trace),
    (std::vector<std::string>{
      ".........",
      "..##.....",
      ".#.#.##..",
      "..####.#.",
      "...#.#...",
      "..#...#..",
      ".........",
    }));
  // Stopped after that second pass, the pixel is gone but nobody knows the trace is final.
  const kr::ThinningResult two = kr::zhang_suen_thin(mask_of(mask), {true, 2});
  EXPECT_EQ(two.trace, full.trace);
  EXPECT_EQ(two.passes, 2);
  EXPECT_FALSE(two.converged);
  // Stopped after the first pass, that pixel is still there.
  const kr::ThinningResult one = kr::zhang_suen_thin(mask_of(mask), {true, 1});
  EXPECT_NE(one.trace, full.trace);
  EXPECT_EQ(one.passes, 1);
}

TEST(ZhangSuenThinning, OutsideReadsAsBackgroundWithAPassLimit)
{
  const kr::ThinningOptions outside{false, 256};
  // Nothing is cleared first: a full 3 x 3 grid thins to its centre, as a block inside a
  // larger one would.
  EXPECT_EQ(
    rows_of(kr::zhang_suen_thin(mask_of(filled(3, 3)), outside).trace),
    (std::vector<std::string>{"...", ".#.", "..."}));
  // A line along the top row is examined, and stays.
  EXPECT_EQ(
    rows_of(kr::zhang_suen_thin(mask_of({"#####", "....."}), outside).trace),
    (std::vector<std::string>{"#####", "....."}));
  // No pass at all: the mask as 0/1.
  kr::Grid<std::uint8_t> blob = mask_of(filled(20, 20));
  blob(3, 3) = 7;
  const kr::ThinningResult none = kr::zhang_suen_thin(blob, {false, 0});
  EXPECT_EQ(none.trace, mask_of(filled(20, 20)));
  EXPECT_EQ(none.passes, 0);
  EXPECT_FALSE(none.converged);
  // A blob that needs more passes than allowed comes back part-thinned.
  const kr::ThinningResult part = kr::zhang_suen_thin(blob, {false, 2});
  const kr::ThinningResult whole = kr::zhang_suen_thin(blob, outside);
  EXPECT_EQ(part.passes, 2);
  EXPECT_FALSE(part.converged);
  EXPECT_NE(part.trace, whole.trace);
  EXPECT_TRUE(whole.converged);
  EXPECT_LT(whole.passes, 256);
  // An empty grid and an all-false one.
  EXPECT_TRUE(kr::zhang_suen_thin(kr::Grid<std::uint8_t>(), outside).trace.empty());
  EXPECT_EQ(
    kr::zhang_suen_thin(kr::Grid<std::uint8_t>(4, 6, 0), outside).trace,
    kr::Grid<std::uint8_t>(4, 6, 0));
}

TEST(ZhangSuenThinning, SameTraceAsOpenCVOnRandomGrids)
{
  std::mt19937 engine(20261215);
  std::uniform_int_distribution<int> side(1, 40);
  std::uniform_real_distribution<double> density(0.05, 0.95);
  for (int round = 0; round < 1200; ++round) {
    const int rows = side(engine);
    const int cols = side(engine);
    // Blobs as well as noise: some grids are random, some are unions of random rectangles.
    kr::Grid<std::uint8_t> mask(rows, cols, 0);
    if (round % 2 == 0) {
      std::bernoulli_distribution on(density(engine));
      for (std::size_t i = 0; i < mask.size(); ++i) {
        mask.data()[i] = on(engine);
      }
    } else {
      add_random_rectangles(mask, 6, engine);
    }
    kr::Grid<std::uint8_t> framed = mask;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) {
          framed(r, c) = 0;
        }
      }
    }
    ASSERT_EQ(kr::zhang_suen_thin(mask).trace, opencv_thinning(framed, false))
      << "frame cleared, round " << round << ", " << rows << " x " << cols;
    ASSERT_EQ(
      kr::zhang_suen_thin(mask, {false, kr::kNoPassLimit}).trace, opencv_thinning(mask, true))
      << "outside false, round " << round << ", " << rows << " x " << cols;
  }
}

TEST(ZhangSuenThinning, SameTraceAsOpenCVOnLargeBlobs)
{
  // Thick blobs take many passes, each clearing pixels that earlier passes made candidates.
  std::mt19937 engine(31);
  std::uniform_int_distribution<int> side(80, 160);
  for (int round = 0; round < 12; ++round) {
    const int rows = side(engine);
    const int cols = side(engine);
    kr::Grid<std::uint8_t> mask(rows, cols, 0);
    add_random_rectangles(mask, 5, engine);
    // Holes and specks, so that the background reaches into the blobs.
    std::bernoulli_distribution speck(0.03);
    for (std::uint8_t & v : mask.values()) {
      v = speck(engine) ? !v : v;
    }
    const kr::ThinningResult result = kr::zhang_suen_thin(mask, {false, kr::kNoPassLimit});
    ASSERT_TRUE(result.converged);
    ASSERT_EQ(result.trace, opencv_thinning(mask, true)) << "round " << round;
  }
}

TEST(NeighbourCount8, RingCountsWithZeroOutside)
{
  const kr::Grid<std::uint8_t> counts = kr::neighbour_count8(mask_of({
      "##..",
      "##.#",
      "...#",
    }));
  const std::vector<std::vector<int>> expected = {
    {3, 3, 3, 1},
    {3, 3, 4, 1},
    {2, 2, 3, 1},
  };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(counts(r, c), expected[r][c]) << r << ", " << c;
    }
  }
  EXPECT_EQ(kr::neighbour_count8(mask_of(filled(3, 3)))(1, 1), 8);
  EXPECT_TRUE(kr::neighbour_count8(kr::Grid<std::uint8_t>()).empty());
}

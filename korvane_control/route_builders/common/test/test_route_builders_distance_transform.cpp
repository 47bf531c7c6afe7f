#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "korvane_route_builders/distance_transform.hpp"

namespace kr = korvane_route_builders;

namespace
{

kr::Grid<std::uint8_t> mask_from(const std::vector<std::string> & rows)
{
  kr::Grid<std::uint8_t> mask(
    static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()));
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      mask(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '.' ? 1 : 0;
    }
  }
  return mask;
}

// Squared distance from every cell to every background cell, the smallest kept.
kr::Grid<std::int64_t> brute_force(const kr::Grid<std::uint8_t> & mask)
{
  kr::Grid<std::int64_t> out(mask.rows(), mask.cols(), kr::kNoBackground);
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      for (int br = 0; br < mask.rows(); ++br) {
        for (int bc = 0; bc < mask.cols(); ++bc) {
          if (mask(br, bc) == 0) {
            const std::int64_t d2 = std::int64_t{r - br} * (r - br) +
              std::int64_t{c - bc} * (c - bc);
            if (d2 < out(r, c)) {
              out(r, c) = d2;
            }
          }
        }
      }
    }
  }
  return out;
}

std::int64_t squared_offset(int cols, int r, int c, std::int32_t index)
{
  const int br = index / cols;
  const int bc = index % cols;
  return std::int64_t{r - br} * (r - br) + std::int64_t{c - bc} * (c - bc);
}

}  // namespace

// Random grids of several shapes and densities (thin lines, single rows and columns, nearly
// empty and nearly full masks) against the brute-force transform: the distances must agree
// exactly, and the nearest cell must be background and at that distance.
TEST(DistanceTransform, MatchesBruteForceOnRandomGrids)
{
  std::mt19937 rng(20240614);
  struct Shape {int rows; int cols;};
  const std::vector<Shape> shapes = {
    {1, 1}, {1, 17}, {23, 1}, {2, 2}, {7, 9}, {16, 16}, {31, 12}, {40, 45}};
  const std::vector<double> background_share = {0.001, 0.02, 0.2, 0.5, 0.9};
  for (const Shape & shape : shapes) {
    for (double share : background_share) {
      for (int repeat = 0; repeat < 4; ++repeat) {
        std::bernoulli_distribution is_background(share);
        kr::Grid<std::uint8_t> mask(shape.rows, shape.cols);
        for (auto & cell : mask.values()) {
          cell = is_background(rng) ? 0 : 1;
        }
        const auto expected = brute_force(mask);
        const auto plain = kr::squared_distance_transform(mask);
        const auto with_nearest = kr::squared_distance_transform_with_nearest(mask);
        ASSERT_EQ(plain, expected) << shape.rows << "x" << shape.cols << " share " << share;
        ASSERT_EQ(with_nearest.squared_distance, expected);
        for (int r = 0; r < mask.rows(); ++r) {
          for (int c = 0; c < mask.cols(); ++c) {
            const std::int32_t index = with_nearest.nearest(r, c);
            if (expected(r, c) == kr::kNoBackground) {
              ASSERT_EQ(index, kr::kNoNearestCell);
              continue;
            }
            ASSERT_GE(index, 0);
            ASSERT_LT(static_cast<std::size_t>(index), mask.size());
            ASSERT_EQ(mask.values()[static_cast<std::size_t>(index)], 0);
            ASSERT_EQ(squared_offset(mask.cols(), r, c, index), expected(r, c));
          }
        }
      }
    }
  }
}

// Ties: the nearest background cell is the one with the smallest column, then the smallest
// row, whichever pass found the candidates.
TEST(DistanceTransform, TieRulePicksSmallestColumnThenRow)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> rows;  // '#' background, '.' foreground
    int row;
    int col;
    int nearest_row;
    int nearest_col;
  };
  const std::vector<Case> cases = {
    {"left and right in one row", {"#.#"}, 0, 1, 0, 0},
    {"above and below in one column", {"#", ".", "#"}, 1, 0, 0, 0},
    {"four sides", {".#.", "#.#", ".#."}, 1, 1, 1, 0},
    {"four corners", {"#.#", "...", "#.#"}, 1, 1, 0, 0},
    {"lower left beats upper right", {"...#", "....", "....", "#..."}, 1, 1, 3, 0},
    {"same column, above wins", {".#...", ".....", ".....", ".....", ".#..."}, 2, 2, 0, 1},
    // (3, 4) and (0, 5) from (0, 0) are both at distance 5; column 4 wins although its row is
    // larger.
    {"pythagorean pair", {".....#", "......", "......", "....#."}, 0, 0, 3, 4},
  };
  for (const Case & tc : cases) {
    const auto mask = mask_from(tc.rows);
    const auto result = kr::squared_distance_transform_with_nearest(mask);
    EXPECT_EQ(result.nearest(tc.row, tc.col), tc.nearest_row * mask.cols() + tc.nearest_col)
      << tc.what;
  }
}

TEST(DistanceTransform, GridsWithoutBackgroundOrForeground)
{
  const auto all_foreground = mask_from({"...", "..."});
  const auto plain = kr::squared_distance_transform(all_foreground);
  const auto with_nearest = kr::squared_distance_transform_with_nearest(all_foreground);
  const auto root = kr::euclidean_distance_transform(all_foreground);
  for (std::size_t i = 0; i < all_foreground.size(); ++i) {
    EXPECT_EQ(plain.values()[i], kr::kNoBackground);
    EXPECT_EQ(with_nearest.nearest.values()[i], kr::kNoNearestCell);
    EXPECT_EQ(root.values()[i], std::numeric_limits<double>::infinity());
  }

  const auto all_background = mask_from({"##", "##"});
  const auto zero = kr::squared_distance_transform_with_nearest(all_background);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(zero.squared_distance(r, c), 0);
      EXPECT_EQ(zero.nearest(r, c), r * 2 + c);  // a background cell names itself
    }
  }

  const kr::Grid<std::uint8_t> empty(0, 5);
  EXPECT_EQ(kr::squared_distance_transform(empty).rows(), 0);
  EXPECT_EQ(kr::squared_distance_transform_with_nearest(empty).nearest.cols(), 5);
}

TEST(DistanceTransform, EuclideanDistanceIsTheSquareRoot)
{
  // Background at the top-left corner only.
  const auto mask = mask_from({"#....", ".....", "....."});
  const auto d = kr::euclidean_distance_transform(mask);
  EXPECT_EQ(d(0, 0), 0.0);
  EXPECT_EQ(d(0, 4), 4.0);
  EXPECT_EQ(d(1, 1), std::sqrt(2.0));
  EXPECT_EQ(d(2, 4), std::sqrt(20.0));
}

// One background cell on a long row and a tall column: the largest distances a big map can
// give, where a rounded boundary would first go wrong.
TEST(DistanceTransform, LongLinesStayExact)
{
  kr::Grid<std::uint8_t> row(1, 5000, 1);
  row(0, 4999) = 0;
  const auto row_d = kr::squared_distance_transform(row);
  EXPECT_EQ(row_d(0, 0), std::int64_t{4999} * 4999);
  EXPECT_EQ(row_d(0, 2500), std::int64_t{2499} * 2499);

  kr::Grid<std::uint8_t> column(5000, 2, 1);
  column(0, 1) = 0;
  const auto col_d = kr::squared_distance_transform_with_nearest(column);
  EXPECT_EQ(col_d.squared_distance(4999, 0), std::int64_t{4999} * 4999 + 1);
  EXPECT_EQ(col_d.nearest(4999, 0), 1);
}

TEST(DistanceTransform, RejectsGridsBeyondItsArithmetic)
{
  const kr::Grid<std::uint8_t> too_wide(1, kr::kMaxDistanceTransformSide + 1, 1);
  EXPECT_THROW(kr::squared_distance_transform(too_wide), std::length_error);
}

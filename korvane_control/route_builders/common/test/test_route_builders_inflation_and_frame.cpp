/*
 * Checks obstacle inflation and the conversion between image pixels and map metres. The inflation
 * tests build small grids of free, occupied and unknown cells, inflate them with a resolution and
 * a clearance, and compare the blocked cells and the cell counts. The frame tests convert pixels
 * to metres and back for one 400 x 200 image, including positions outside it, and then read
 * origins from loosely typed values. Many expectations compare doubles exactly, so the order of
 * the arithmetic matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace kr = korvane_route_builders;
using korvane_common::Value;

namespace
{

// A free grid with one occupied cell at (row, col) = (10, 10).
kr::Grid<float> one_obstacle()
{
  kr::Grid<float> grid(21, 21, kr::kFreeCell);
  grid(10, 10) = kr::kOccupiedCell;
  return grid;
}

}  // namespace

// A cell is blocked when its centre distance in metres is at most the clearance. At 0.05 m, (5, 1)
// lies sqrt(26) * 0.05 = 0.255 m away and is blocked by 0.26, while (5, 2) lies 0.269 m away and
// stays free.
TEST(Inflation, ClearanceReachIsDecidedInMetresWithEqualityCounting)
{
  struct Case
  {
    const char * what;
    double resolution;
    double clearance;
    int dx;  // columns from the occupied cell
    int dy;  // rows
    bool blocked;
  };
  const std::vector<Case> cases = {
    {"(5, 0) at 0.26", 0.05, 0.26, 5, 0, true},
    {"(5, 1) at 0.26", 0.05, 0.26, 5, 1, true},
    {"(4, 3) at 0.26", 0.05, 0.26, 4, 3, true},
    {"(3, 4) at 0.26", 0.05, 0.26, 3, 4, true},
    {"(5, 2) at 0.26", 0.05, 0.26, 5, 2, false},
    {"(4, 4) at 0.26", 0.05, 0.26, 4, 4, false},
    {"(6, 0) at 0.26", 0.05, 0.26, 6, 0, false},
    // 3 * 0.1 is slightly above 0.3 in double precision; 5 * 0.05 is exactly 0.25.
    {"three cells at 0.1 and 0.3", 0.1, 0.3, 3, 0, false},
    {"five cells at 0.05 and 0.25", 0.05, 0.25, 0, -5, true},
    {"clearance 0 keeps the neighbour free", 0.05, 0.0, 1, 0, false},
    {"clearance 0 blocks the obstacle itself", 0.05, 0.0, 0, 0, true},
    {"negative clearance frees the obstacle", 0.05, -0.01, 0, 0, false},
  };
  for (const Case & tc : cases) {
    const kr::Inflation result = kr::inflate(one_obstacle(), tc.resolution, tc.clearance);
    // Grids are indexed row first, so dy goes with the first index and dx with the second.
    EXPECT_EQ(result.inflated(10 + tc.dy, 10 + tc.dx), tc.blocked ? 1.0f : 0.0f) << tc.what;
  }
}

TEST(Inflation, UnknownCellsAreBlockedButDoNotSpread)
{
  kr::Grid<float> grid(3, 4, kr::kFreeCell);
  grid(1, 1) = kr::kUnknownCell;
  grid(0, 3) = kr::kOccupiedCell;
  const kr::Inflation result = kr::inflate(grid, 1.0, 0.0);
  // Row by row, four columns each: index 3 is the occupied (0, 3) and index 5 the unknown (1, 1).
  const std::vector<float> expected = {
    0, 0, 0, 1,
    0, 1, 0, 0,
    0, 0, 0, 0};
  EXPECT_EQ(std::vector<float>(result.inflated.values().begin(), result.inflated.values().end()),
    expected);
  EXPECT_EQ(result.occupied_before, 1u);
  EXPECT_EQ(result.unknown_before, 1u);
  EXPECT_EQ(result.free_before, 10u);
  EXPECT_EQ(result.free_after, 10u);

  // Without an occupied cell nothing is inflated, however large the clearance.
  kr::Grid<float> no_obstacle(2, 2, kr::kFreeCell);
  no_obstacle(0, 0) = kr::kUnknownCell;
  const kr::Grid<float> untouched = kr::inflate(no_obstacle, 0.05, 100.0).inflated;
  EXPECT_EQ(std::vector<float>(untouched.values().begin(), untouched.values().end()),
    (std::vector<float>{1, 0, 0, 0}));
  // A negative clearance leaves only the unknown cells blocked.
  grid(2, 0) = kr::kOccupiedCell;
  const kr::Inflation negative = kr::inflate(grid, 0.05, -1.0);
  // The grid now holds two occupied cells and one unknown. Both occupied cells come out free,
  // which gives 12 - 1 = 11.
  EXPECT_EQ(negative.free_after, grid.size() - 1);
  EXPECT_EQ(negative.inflated(1, 1), 1.0f);
}

TEST(Inflation, MetricLinesCountTheCells)
{
  kr::Grid<float> grid(4, 5, kr::kFreeCell);
  grid(0, 0) = kr::kOccupiedCell;
  grid(3, 4) = kr::kUnknownCell;
  std::ostringstream diagnostics;
  // The clearance equals one cell, so (0, 1) and (1, 0) are blocked but the diagonal (1, 1), 0.071
  // m away, is not. Free cells drop from 18 to 16.
  const kr::Grid<float> inflated = kr::inflate_obstacles(grid, 0.05, 0.05, diagnostics);
  EXPECT_EQ(inflated(0, 1), 1.0f);
  EXPECT_EQ(inflated(1, 1), 0.0f);
  EXPECT_EQ(
    diagnostics.str(),
    "occupied_cells_before_inflation = 1\nunknown_cells_before_inflation = 1\n"
    "free_cells_before_inflation = 18\nfree_cells_after_inflation = 16\n");
}

TEST(MapFrame, PixelsToMetresAndBack)
{
  const kr::MapOrigin site{-10.0, -5.0};  // 400 x 200 pixels at 0.05 m
  struct ToMap
  {
    double col;
    double row;
    double x;
    double y;
  };
  // Image rows grow downwards and map y grows upwards, so row 199 sits at the origin's y and row 0
  // lies 199 cells above it.
  const std::vector<ToMap> to_map = {
    {0, 199, -10.0, -5.0},
    {0, 0, -10.0, -5.0 + 199 * 0.05},
    {-3, 250, -10.0, -5.0},      // clamped to (0, 199)
    {1000, -1, -10.0 + 399 * 0.05, -5.0 + 199 * 0.05},
  };
  for (const ToMap & tc : to_map) {
    const kr::MapPoint p = kr::image_to_map_frame(tc.col, tc.row, 0.05, site, 400, 200);
    EXPECT_EQ(p.x, tc.x) << tc.col << ", " << tc.row;
    EXPECT_EQ(p.y, tc.y) << tc.col << ", " << tc.row;
  }
  EXPECT_NEAR(kr::image_to_map_frame(0, 0, 0.05, site, 400, 200).y, 4.95, 1e-12);
  // Reals stay reals: no truncation to (2, 9).
  const kr::MapPoint real = kr::image_to_map_frame(2.5, 9.5, 0.1, {0.0, 0.0}, 100, 50);
  EXPECT_DOUBLE_EQ(real.x, 0.25);
  // The last row is 49, so y = (49 - 9.5) * 0.1 = 3.95.
  EXPECT_DOUBLE_EQ(real.y, 3.95);

  struct ToPixel
  {
    double x;
    double y;
    kr::PixelPoint pixel;
  };
  // For (0, 0) the column is 10 / 0.05 = 200 and the row is 199 - 5 / 0.05 = 99. Points off the
  // map are clamped to the nearest edge pixel.
  const std::vector<ToPixel> to_pixel = {
    {0.0, 0.0, {200, 99}},
    {-20.0, -20.0, {0, 199}},
    {10.0, 5.0, {399, 0}},   // one pixel beyond the top-right corner
    // (-9.9 + 10.0) / 0.05 falls just below 2, and truncation keeps 1.
    {-10.0 + 2 * 0.05, -5.0 + 199 * 0.05, {1, 0}},
  };
  for (const ToPixel & tc : to_pixel) {
    EXPECT_EQ(kr::map_frame_to_image(tc.x, tc.y, 0.05, site, 400, 200), tc.pixel)
      << tc.x << ", " << tc.y;
  }
  EXPECT_THROW(kr::map_frame_to_image(std::nan(""), 0.0, 0.05, site, 400, 200), std::domain_error);

  // A position past the largest double is refused, never handed on as an infinity.
  const struct
  {
    double resolution;
    // Column 399 multiplies the resolution by 399, so even 1e306 gives 3.99e308, beyond the
    // largest double of about 1.8e308.
    kr::MapOrigin origin;
  } overflowing[] = {{1e308, {0.0, 0.0}}, {1e306, {1.7e308, 0.0}}, {-1e308, {0.0, -1e308}}};
  for (const auto & tc : overflowing) {
    EXPECT_THROW(
      kr::image_to_map_frame(399, 0, tc.resolution, tc.origin, 400, 200), std::overflow_error)
      << tc.resolution;
  }
  // A huge but finite position is still accepted.
  EXPECT_EQ(kr::image_to_map_frame(1, 199, 1e308, {0.0, 0.0}, 400, 200).x, 1e308);
}

TEST(MapFrame, OriginNeedsTwoFiniteNumbers)
{
  // Further elements are ignored, and integers and booleans count as numbers; text that looks like
  // a number does not.
  const kr::MapOrigin origin = kr::map_origin(Value::array({-10.0, -5, 0.0}));
  EXPECT_EQ(origin.x, -10.0);
  EXPECT_EQ(origin.y, -5.0);
  EXPECT_EQ(kr::map_origin(Value::array({1.5, true})).y, 1.0);
  for (const Value & bad : {Value::array({1.0}), Value("0 0"), Value::array({"1", 2}),
      Value::array({1.0, std::nan("")}), Value::object()})
  {
    EXPECT_THROW(kr::map_origin(bad), std::invalid_argument) << bad.dump();
  }
}

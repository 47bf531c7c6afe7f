// The cell walk of every straight-line check against a reference that tests every cell on
// its own, in exact integer arithmetic, and the builders' segment checks over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane_route_builders/segment_check.hpp"
#include "korvane_route_builders/segment_walk.hpp"

namespace kr = korvane_route_builders;

namespace
{

using Cell = std::pair<int, int>;  // (column, row)

// End points on a lattice of eighths of a cell, so that the reference can work in integers.
constexpr std::int64_t kScale = 8;

// A point in eighths of a cell.
struct Eighths
{
  std::int64_t col;
  std::int64_t row;
};

// A bound on the segment's parameter t, num / den with den > 0; `open` when t may not equal
// it.
struct Bound
{
  std::int64_t num;
  std::int64_t den;
  bool open;
};

// -1, 0 or 1 as a / b compares with c / d (b, d > 0).
int compare(const Bound & x, const Bound & y)
{
  const std::int64_t left = x.num * y.den;
  const std::int64_t right = y.num * x.den;
  return left < right ? -1 : (left > right ? 1 : 0);
}

// Whether some t in [0, 1] has low <= start + t delta < high along each axis (all in eighths).
bool meets_half_open_square(
  const Eighths & a, const Eighths & b, std::int64_t col_low, std::int64_t row_low)
{
  Bound lower{0, 1, false};
  Bound upper{1, 1, false};
  const auto tighten = [&](std::int64_t start, std::int64_t delta, std::int64_t low) {
      const std::int64_t high = low + kScale;
      if (delta == 0) {
        return start >= low && start < high;
      }
      // start + t delta >= low and start + t delta < high.
      Bound from{low - start, delta, false};
      Bound to{high - start, delta, true};
      if (delta < 0) {
        from = {start - high, -delta, true};
        to = {start - low, -delta, false};
      }
      const int low_order = compare(from, lower);
      if (low_order > 0 || (low_order == 0 && from.open)) {
        lower = from;
      }
      const int high_order = compare(to, upper);
      if (high_order < 0 || (high_order == 0 && to.open)) {
        upper = to;
      }
      return true;
    };
  if (!tighten(a.col, b.col - a.col, col_low) || !tighten(a.row, b.row - a.row, row_low)) {
    return false;
  }
  const int order = compare(lower, upper);
  return order < 0 || (order == 0 && !lower.open && !upper.open);
}

// Every cell whose half-open square the segment meets, and the four cells round every cell
// corner that the segment's interior passes through while it moves along both axes.
std::set<Cell> reference_cells(const Eighths & a, const Eighths & b)
{
  const auto floor_div = [](std::int64_t v) {
      return static_cast<int>(v >= 0 ? v / kScale : -((-v + kScale - 1) / kScale));
    };
  const int col_low = floor_div(std::min(a.col, b.col)) - 1;
  const int col_high = floor_div(std::max(a.col, b.col)) + 1;
  const int row_low = floor_div(std::min(a.row, b.row)) - 1;
  const int row_high = floor_div(std::max(a.row, b.row)) + 1;
  const std::int64_t dc = b.col - a.col;
  const std::int64_t dr = b.row - a.row;
  std::set<Cell> cells;
  for (int row = row_low; row <= row_high + 1; ++row) {
    for (int col = col_low; col <= col_high + 1; ++col) {
      if (meets_half_open_square(a, b, col * kScale, row * kScale)) {
        cells.emplace(col, row);
      }
      // The corner (col, row) strictly inside a diagonal segment.
      const std::int64_t ec = col * kScale - a.col;
      const std::int64_t er = row * kScale - a.row;
      const std::int64_t along = ec * dc + er * dr;
      if (dc != 0 && dr != 0 && ec * dr - er * dc == 0 && along > 0 &&
        along < dc * dc + dr * dr)
      {
        cells.insert({{col - 1, row - 1}, {col, row - 1}, {col - 1, row}, {col, row}});
      }
    }
  }
  return cells;
}

std::vector<Cell> walked(const kr::CellPoint & a, const kr::CellPoint & b)
{
  std::vector<Cell> cells;
  kr::for_each_cell_on_segment(a, b, [&](int col, int row) {
      cells.emplace_back(col, row);
      return true;
    });
  return cells;
}

kr::CellPoint cell_point(const Eighths & p)
{
  return {static_cast<double>(p.col) / kScale, static_cast<double>(p.row) / kScale};
}

// The walk visits the reference's cells, each once, from the start's cell to the end's, every
// cell a neighbour of the one before, and the same cells the other way round.
void expect_walk_matches_reference(const Eighths & a, const Eighths & b, const std::string & what)
{
  const std::vector<Cell> forward = walked(cell_point(a), cell_point(b));
  const std::set<Cell> forward_set(forward.begin(), forward.end());
  const std::vector<Cell> backward = walked(cell_point(b), cell_point(a));
  EXPECT_EQ(forward_set, reference_cells(a, b)) << what;
  EXPECT_EQ(forward.size(), forward_set.size()) << what << ": a cell visited twice";
  EXPECT_EQ(std::set<Cell>(backward.begin(), backward.end()), forward_set) << what;
  const auto cell_of = [](const Eighths & p) {
      return Cell{static_cast<int>(std::floor(static_cast<double>(p.col) / kScale)),
        static_cast<int>(std::floor(static_cast<double>(p.row) / kScale))};
    };
  ASSERT_FALSE(forward.empty()) << what;
  EXPECT_EQ(forward.front(), cell_of(a)) << what;
  EXPECT_EQ(forward.back(), cell_of(b)) << what;
  for (std::size_t i = 1; i < forward.size(); ++i) {
    EXPECT_LE(std::abs(forward[i].first - forward[i - 1].first), 1) << what;
    EXPECT_LE(std::abs(forward[i].second - forward[i - 1].second), 1) << what;
  }
}

}  // namespace

TEST(CellWalk, VisitsEveryCellTheSegmentTouches)
{
  // Points in eighths of a cell: 8 is one cell.
  struct Case
  {
    const char * what;
    Eighths a;
    Eighths b;
    std::vector<Cell> cells;  // in walk order; empty to compare with the reference only
  };
  const std::vector<Case> cases = {
    {"a diagonal through two corners: both cells beside each", {4, 4}, {28, 28},
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 2}, {2, 3}, {3, 3}}},
    {"the other diagonal through corners", {28, 4}, {4, 28}, {}},
    {"a 2:1 line through a corner", {4, 4}, {36, 20}, {}},
    {"corner to corner: the ends' corners add no cells", {0, 0}, {24, 24},
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}}},
    {"a shallow line", {2, 4}, {62, 17}, {}},
    {"a steep line", {9, 2}, {20, 55}, {}},
    {"a steep line upwards and back", {20, 55}, {9, 2}, {}},
    {"along a row boundary: the row below", {4, 16}, {36, 16},
      {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
    {"along a column boundary", {16, 2}, {16, 30}, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
    {"from a cell edge to a cell edge", {8, 4}, {24, 20}, {}},
    {"ending on a cell edge from above", {13, 30}, {19, 16}, {}},
    {"from a corner", {8, 8}, {28, 18}, {}},
    {"to a corner from the upper right", {28, 18}, {8, 8}, {}},
    {"zero length", {12, 12}, {12, 12}, {{1, 1}}},
    {"zero length on a corner", {16, 16}, {16, 16}, {{2, 2}}},
    {"off the map to the left and above", {-21, -10}, {12, 6}, {}},
    {"entirely off the map", {-40, -3}, {-9, -30}, {}},
  };
  for (const Case & c : cases) {
    expect_walk_matches_reference(c.a, c.b, c.what);
    if (!c.cells.empty()) {
      EXPECT_EQ(walked(cell_point(c.a), cell_point(c.b)), c.cells) << c.what;
    }
  }
}

TEST(CellWalk, MatchesTheReferenceOnRandomSegments)
{
  std::mt19937 engine(81);
  // Coarse lattices make ends on edges, corners and exact corner crossings common.
  for (const std::int64_t step : {8, 4, 1}) {
    std::uniform_int_distribution<std::int64_t> place(-24 / step, 96 / step);
    for (int k = 0; k < 1500; ++k) {
      const Eighths a{place(engine) * step, place(engine) * step};
      const Eighths b{place(engine) * step, place(engine) * step};
      expect_walk_matches_reference(
        a, b, "(" + std::to_string(a.col) + ", " + std::to_string(a.row) + ") -> (" +
        std::to_string(b.col) + ", " + std::to_string(b.row) + ") in eighths");
    }
  }
}

TEST(CellWalk, StopsAtTheFirstRefusedCell)
{
  std::vector<Cell> seen;
  EXPECT_FALSE(kr::for_each_cell_on_segment({0.5, 0.5}, {9.5, 0.5}, [&](int col, int row) {
      seen.emplace_back(col, row);
      return col < 3;
    }));
  EXPECT_EQ(seen, (std::vector<Cell>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  // A refused side cell of a corner ends the walk before the cell beyond the corner.
  seen.clear();
  EXPECT_FALSE(kr::for_each_cell_on_segment({0.5, 0.5}, {2.5, 2.5}, [&](int col, int row) {
      seen.emplace_back(col, row);
      return !(col == 1 && row == 0);
    }));
  EXPECT_EQ(seen, (std::vector<Cell>{{0, 0}, {1, 0}}));
}

TEST(CellWalk, OrientationIsExactWhereTheRoundedProductsCancel)
{
  // Nearly on the line through (12, 12) and (24, 24): the double expression gives 0 for all
  // three, the exact value is not 0.
  struct Case
  {
    double col;
    double row;
    int sign;
  };
  const Case cases[] = {
    {0x1.00000000000f1p-1, 0x1.00000000000c2p-1, -1},
    {0x1.00000000000bbp-1, 0x1.00000000000bfp-1, 1},
    {0x1.0000000000057p-1, 0x1.0000000000056p-1, -1},
  };
  const kr::CellPoint b{12.0, 12.0};
  const kr::CellPoint c{24.0, 24.0};
  for (const Case & tc : cases) {
    const kr::CellPoint a{tc.col, tc.row};
    ASSERT_EQ((b.col - a.col) * (c.row - a.row) - (b.row - a.row) * (c.col - a.col), 0.0);
    EXPECT_EQ(kr::orientation_sign(a, b, c), tc.sign);
    EXPECT_EQ(kr::orientation_sign(a, c, b), -tc.sign);
  }
  EXPECT_EQ(kr::orientation_sign({0.0, 0.0}, {3.0, 1.0}, {6.0, 2.0}), 0);
  EXPECT_EQ(kr::orientation_sign({0.1, 0.1}, {0.1, 0.1}, {5.0, 2.0}), 0);
}

namespace
{

// A grid of text rows: '#' 1.0, '+' 0.5, '-' 0.49, '.' 0.0; row 0 at the top.
kr::Grid<float> grid_of(const std::vector<std::string> & rows)
{
  kr::Grid<float> grid(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), 0.0f);
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.cols(); ++c) {
      const char v = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      grid(r, c) = v == '#' ? 1.0f : (v == '+' ? 0.5f : (v == '-' ? 0.49f : 0.0f));
    }
  }
  return grid;
}

}  // namespace

TEST(SegmentChecks, MapPointsLieInTheMapsOwnCells)
{
  // Quarter-metre cells and an origin that doubles hold exactly, so that points on cell
  // edges stay on them.
  const double res = 0.25;
  const kr::MapOrigin origin{-1.0, 2.0};
  // 12 columns by 6 rows; cells (5, 1) and (6, 2) meet only at a corner; row 4 is blocked
  // from column 8 on, between free rows.
  const auto grid = grid_of({
      "............",
      ".....#......",
      "......#.....",
      "...........#",
      "....+..-####",
      "............",
    });
  const int h = grid.rows();
  // The map point at (col, row) in image cells: cell (c, r) spans c to c + 1 and r to r + 1,
  // the row growing downwards, so its lower edge is the line row = r + 1.
  const auto at = [&](double col, double row) {
      return kr::MapPoint{origin.x + col * res, origin.y + (h - row) * res};
    };
  struct Case
  {
    const char * what;
    kr::MapPoint p1;
    kr::MapPoint p2;
    bool clear;
  };
  const Case cases[] = {
    {"a free row", at(0.5, 0.5), at(11.5, 0.5), true},
    {"a wall cell on the way", at(0.5, 1.5), at(11.5, 1.5), false},
    {"ending on a wall cell", at(0.5, 3.5), at(11.5, 3.5), false},
    {"starting on a wall cell", at(11.5, 3.5), at(0.5, 3.5), false},
    {"one free point", at(2.5, 2.5), at(2.5, 2.5), true},
    {"one blocked point", at(5.5, 1.5), at(5.5, 1.5), false},
    {"through the corner where two wall cells meet", at(5.5, 2.5), at(6.5, 1.5), false},
    {"just past the corner, clipping a wall cell", at(5.2, 2.9), at(6.9, 1.2), false},
    {"past the corner on the free side", at(6.2, 0.9), at(7.9, 1.8), true},
    // A point on the line between two rows lies in the row above it, as a map server takes
    // y: the cell of y is floor((y - origin y) / resolution) counted from the bottom.
    {"on the line between a free row and the blocked row below it", at(8.0, 4.0),
      at(10.5, 4.0), true},
    {"on the line between the blocked row and the free row below it", at(8.0, 5.0),
      at(10.5, 5.0), false},
    // And on the line between two columns, in the column to its right.
    {"on the line between a blocked column and a free one right of it", at(7.0, 2.8),
      at(7.0, 2.2), true},
    {"on the line between a free column and a blocked one right of it", at(6.0, 2.8),
      at(6.0, 2.2), false},
    {"a cell of exactly 0.5 blocks", at(0.5, 4.5), at(5.5, 4.5), false},
    {"a cell of 0.49 does not", at(5.5, 4.5), at(7.5, 4.5), true},
    {"a shallow segment clipping a cell of 0.5", at(2.1, 5.9), at(7.9, 3.1), false},
    {"from the map's bottom-left corner", at(0.0, 6.0), at(3.5, 5.5), true},
    {"an end beyond the left edge", at(-0.1, 0.5), at(3.5, 0.5), false},
    {"an end beyond the top edge", at(0.5, 0.5), at(0.5, -0.01), false},
    {"an end on the right edge, outside the last column", at(0.5, 0.5), at(12.0, 0.5), false},
    {"an end that is not a number", kr::MapPoint{std::nan(""), 2.5}, at(0.5, 0.5), false},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kr::map_segment_is_clear(grid, res, origin, tc.p1, tc.p2), tc.clear) << tc.what;
    EXPECT_EQ(kr::map_segment_is_clear(grid, res, origin, tc.p2, tc.p1), tc.clear)
      << tc.what << ", reversed";
    // The builders' check holds the same for points that the file writes as they are.
    EXPECT_EQ(kr::LineCheck(grid, res, origin)(tc.p1, tc.p2), tc.clear) << tc.what;
  }
}

TEST(SegmentChecks, LineCheckTestsThePointsTheFileHolds)
{
  // A node on pixel column 7 at 0.05 m lies at x = 7 * 0.05, a hair above 0.35, inside column
  // 7; the file writes 0.35, whose double lies a hair below, in column 6. With column 6
  // blocked, a reader of the file finds the segment down that column's edge blocked.
  const double res = 0.05;
  const kr::MapOrigin origin{0.0, 0.0};
  kr::Grid<float> grid(10, 10, 0.0f);
  for (int row = 0; row < 10; ++row) {
    grid(row, 6) = 1.0f;
  }
  const kr::MapPoint top = kr::image_to_map_frame(7, 1, res, origin, 10, 10);
  const kr::MapPoint bottom = kr::image_to_map_frame(7, 8, res, origin, 10, 10);
  ASSERT_GE(top.x / res, 7.0);
  ASSERT_LT(0.35 / res, 7.0);
  EXPECT_TRUE(kr::map_segment_is_clear(grid, res, origin, top, bottom));
  const kr::LineCheck as_written(grid, res, origin);
  EXPECT_EQ(as_written.written(top).x, 0.35);
  EXPECT_FALSE(as_written(top, bottom));
  EXPECT_FALSE(as_written.pixels_clear({7, 1}, {7, 8}));
  // A builder that writes its coordinates in full tests them as they are.
  const kr::LineCheck in_full(grid, res, origin, kr::CoordinatePrecision::kFull);
  EXPECT_TRUE(in_full(top, bottom));
  EXPECT_TRUE(in_full.pixels_clear({7, 1}, {7, 8}));
}

TEST(SegmentChecks, NodesStandWhereTheirWrittenPositionIsFree)
{
  // Pixel column 7 sits right of the blocked column 6: free itself, but its written x (0.35)
  // lies in column 6, so no node may stand on it; column 8 may. Beyond that, the mask is the
  // zero-length segment test at every free pixel's written position, for an origin whose
  // sums round either way.
  const double res = 0.05;
  kr::Grid<float> grid(10, 12, 0.0f);
  for (int row = 0; row < 10; ++row) {
    grid(row, 6) = 1.0f;
  }
  grid(4, 2) = 1.0f;
  const kr::Grid<std::uint8_t> at_zero =
    kr::LineCheck(grid, res, kr::MapOrigin{0.0, 0.0}).standing_pixels();
  EXPECT_EQ(at_zero(3, 7), 0);
  EXPECT_EQ(at_zero(3, 8), 1);
  EXPECT_EQ(at_zero(3, 6), 0);
  EXPECT_EQ(at_zero(4, 2), 0);
  for (const kr::MapOrigin origin : {kr::MapOrigin{0.0, 0.0}, kr::MapOrigin{-10.123, 3.3}}) {
    for (const auto precision :
      {kr::CoordinatePrecision::kMillimetres, kr::CoordinatePrecision::kFull})
    {
      const kr::LineCheck check(grid, res, origin, precision);
      const kr::Grid<std::uint8_t> standing = check.standing_pixels();
      ASSERT_EQ(standing.rows(), grid.rows());
      ASSERT_EQ(standing.cols(), grid.cols());
      for (int row = 0; row < grid.rows(); ++row) {
        for (int col = 0; col < grid.cols(); ++col) {
          const kr::MapPoint at = check.written(
            kr::image_to_map_frame(col, row, res, origin, grid.cols(), grid.rows()));
          const bool expected = grid(row, col) < 0.5f && check.written_clear(at, at);
          EXPECT_EQ(standing(row, col), expected ? 1 : 0) << col << "," << row;
        }
      }
    }
  }
}

TEST(SegmentChecks, PixelStepsRunBetweenThePixelsPositions)
{
  // A node on a pixel stands on the pixel's lower-left corner (image_to_map_frame), so a step
  // between two pixels' nodes runs through the cells between those corners: a step down and
  // to the right passes through the cell below its start, one up and to the left through the
  // cell left of its start; the other steps stay on their own two pixels.
  const auto grid = grid_of({
      ".....",
      "..#..",
      ".#.#.",
      "..#..",
      ".....",
    });
  const kr::LineCheck check(grid, 1.0, kr::MapOrigin{0.0, 0.0});
  struct Case
  {
    const char * what;
    kr::PixelPoint a;
    kr::PixelPoint b;
    bool clear;
  };
  const Case cases[] = {
    {"down and right, the cell below free", {3, 0}, {4, 1}, true},
    {"down and right, the cell below blocked", {1, 1}, {2, 2}, false},
    {"the same step back", {2, 2}, {1, 1}, false},
    {"up and left, the cell to the left free", {1, 1}, {0, 0}, true},
    {"up and left, the cell to the left blocked", {4, 2}, {3, 1}, false},
    {"up and right to where two wall cells meet", {1, 3}, {2, 2}, true},
    {"down and left from where two wall cells meet", {3, 1}, {2, 2}, true},
    {"a straight step", {0, 4}, {1, 4}, true},
    {"a chord across the wall", {0, 2}, {4, 2}, false},
    {"one free pixel", {4, 3}, {4, 3}, true},
    {"one wall pixel", {1, 2}, {1, 2}, false},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(check.pixels_clear(tc.a, tc.b), tc.clear) << tc.what;
    const kr::MapPoint a = kr::image_to_map_frame(tc.a.col, tc.a.row, 1.0, {0.0, 0.0}, 5, 5);
    const kr::MapPoint b = kr::image_to_map_frame(tc.b.col, tc.b.row, 1.0, {0.0, 0.0}, 5, 5);
    EXPECT_EQ(kr::map_segment_is_clear(grid, 1.0, {0.0, 0.0}, a, b), tc.clear) << tc.what;
  }
}

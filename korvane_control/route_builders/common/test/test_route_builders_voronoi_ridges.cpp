/*
 * Tests the ridge extraction in two ways: on small hand-drawn maps whose ridges can be worked out
 * by eye, and on random or large maps against a slower reference in the test itself. The text-map
 * tests turn '#' rows into an inflated grid, run the extraction and read the ridge mask back as
 * rows. The reference copies the whole grid once per neighbour direction and compares the copies
 * cell by cell, so the shift functions have a test of their own first. Metric lines go to a string
 * stream, which lets the tests compare their exact text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/grid_shift.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"

namespace kr = korvane_route_builders;

namespace
{

// An inflated grid from text rows: '#' blocked (1.0), anything else free (0.0).
kr::Grid<float> grid_of(const std::vector<std::string> & rows)
{
  // The width comes from the first row, so there must be at least one row and no row may be
  // shorter than the first.
  kr::Grid<float> grid(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), 0.0f);
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.cols(); ++c) {
      grid(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '#';
    }
  }
  return grid;
}

std::vector<std::string> ridge_rows(const kr::Grid<std::uint8_t> & ridges)
{
  std::vector<std::string> rows;
  for (int r = 0; r < ridges.rows(); ++r) {
    std::string row;
    for (int c = 0; c < ridges.cols(); ++c) {
      row += ridges(r, c) ? 'R' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// Fixes the settings the hand-drawn maps share: 0.05 m cells, no minimum clearance, and at least
// two neighbours with a different nearest blocked cell.
kr::VoronoiRidges extract(const std::vector<std::string> & rows, std::ostream & metrics)
{
  return kr::extract_voronoi_ridges(grid_of(rows), 0.05, 0.0, 2, metrics);
}

struct ShiftedRidges
{
  kr::Grid<std::uint8_t> ridges;
  std::string metrics;  // the four metric lines, empty for a grid without a free cell
};

// The ridges by whole-grid shifts: sixteen neighbour grids for the source test and eight for
// the peaks, each through neighbor_array; the metrics counted from those grids.
ShiftedRidges ridges_by_shifts(
  const kr::Grid<float> & inflated, double resolution, double min_clearance, int min_changes)
{
  const int rows = inflated.rows();
  const int cols = inflated.cols();
  kr::Grid<std::uint8_t> free(rows, cols);
  for (std::size_t i = 0; i < free.size(); ++i) {
    // Free means strictly below 0.5, so a cell of exactly 0.5 counts as blocked.
    free.data()[i] = inflated.data()[i] < 0.5f;
  }
  const kr::DistanceTransformWithNearest t = kr::squared_distance_transform_with_nearest(free);
  kr::Grid<double> dist(rows, cols);
  kr::Grid<std::int64_t> source(rows, cols);
  for (std::size_t i = 0; i < free.size(); ++i) {
    // The root is taken first and then scaled. The tests compare doubles for exact equality, so
    // another order of operations could differ in the last bit.
    dist.data()[i] = std::sqrt(static_cast<double>(t.squared_distance.data()[i])) * resolution;
    source.data()[i] = t.nearest.data()[i];
  }
  kr::Grid<std::uint8_t> changes(rows, cols, 0);
  for (const kr::NeighbourOffset & o : kr::kNeighbourOffsets8) {
    // The fill of 0 makes cells outside the grid not free, so the -1 that fills the shifted source
    // grid is never counted as a change.
    const auto nf = kr::neighbor_array(free, o.dx, o.dy, std::uint8_t{0});
    const auto ns = kr::neighbor_array(source, o.dx, o.dy, std::int64_t{-1});
    for (std::size_t i = 0; i < free.size(); ++i) {
      // Adds one for each free neighbour whose nearest blocked cell is not this cell's own. The
      // sum is at most 8.
      changes.data()[i] += free.data()[i] && nf.data()[i] && source.data()[i] != ns.data()[i];
    }
  }
  // The four lines through a cell: horizontal, vertical and both diagonals. Each entry holds the
  // dx, dy of one neighbour and then of the opposite one.
  const int pairs[4][4] = {{1, 0, -1, 0}, {0, 1, 0, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
  kr::Grid<std::uint8_t> peak(rows, cols, 0);
  for (const auto & p : pairs) {
    // The fill of -1 lies below every clearance, so a border cell is higher than the outside.
    const auto before = kr::neighbor_array(dist, p[0], p[1], -1.0);
    const auto after = kr::neighbor_array(dist, p[2], p[3], -1.0);
    for (std::size_t i = 0; i < free.size(); ++i) {
      const double d = dist.data()[i];
      const double b = before.data()[i];
      const double a = after.data()[i];
      // A peak on one of the four lines is enough. The cell must be no lower than both neighbours
      // and higher than at least one, so a flat stretch (1, 1, 1) is no peak, while 0, 1, 1 across
      // a corridor two cells wide is.
      peak.data()[i] |= d >= b && d >= a && d > std::min(a, b);
    }
  }
  ShiftedRidges result{kr::Grid<std::uint8_t>(rows, cols, 0), ""};
  std::size_t free_cells = 0;
  std::size_t peaks = 0;
  std::size_t ridge_cells = 0;
  double max_clearance = 0.0;
  for (std::size_t i = 0; i < free.size(); ++i) {
    result.ridges.data()[i] = free.data()[i] && dist.data()[i] >= min_clearance &&
      changes.data()[i] >= min_changes && peak.data()[i];
    free_cells += free.data()[i];
    // The free test matters here: a blocked cell on the border has clearance 0 against -1 outside
    // and can pass as a peak.
    peaks += free.data()[i] && peak.data()[i];
    ridge_cells += result.ridges.data()[i];
    if (free.data()[i]) {
      max_clearance = std::max(max_clearance, dist.data()[i]);
    }
  }
  if (free_cells > 0) {
    std::ostringstream lines;
    kr::print_metric(lines, "voronoi_free_cells", free_cells);
    kr::print_metric(lines, "voronoi_local_peak_cells", peaks);
    kr::print_metric(lines, "voronoi_ridge_cells_raw", ridge_cells);
    kr::print_metric(lines, "voronoi_max_clearance_m", max_clearance);
    result.metrics = lines.str();
  }
  return result;
}

}  // namespace

TEST(ShiftArray, MovesWithoutWraparound)
{
  kr::Grid<int> values(2, 3);
  for (int i = 0; i < 6; ++i) {
    values.data()[i] = i + 1;  // rows (1 2 3) and (4 5 6)
  }
  struct Case
  {
    const char * what;
    int dx;
    int dy;
    std::vector<int> expected;
  };
  // A shift by dx, dy moves the values that way, so cell (r, c) receives the value from (r - dy, c
  // - dx). With dx -1 and dy 1 the top row is fill and the second row becomes 2, 3, 0.
  const std::vector<Case> cases = {
    {"no shift copies", 0, 0, {1, 2, 3, 4, 5, 6}},
    {"dx 1: first column is fill", 1, 0, {0, 1, 2, 0, 4, 5}},
    {"dy -1: last row is fill", 0, -1, {4, 5, 6, 0, 0, 0}},
    {"both ways", -1, 1, {0, 0, 0, 2, 3, 0}},
    {"the full width leaves fill", 3, 0, {0, 0, 0, 0, 0, 0}},
    {"far beyond", -1000000, 7, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case & tc : cases) {
    const kr::Grid<int> shifted = kr::shift_array(values, tc.dx, tc.dy, 0);
    EXPECT_EQ(std::vector<int>(shifted.values().begin(), shifted.values().end()), tc.expected)
      << tc.what;
  }
  // The neighbour to the right, fill in the last column.
  const kr::Grid<int> right = kr::neighbor_array(values, 1, 0, -7);
  // The sign is opposite to shift_array: neighbor_array with dx 1 gives each cell the value at c +
  // 1, which equals a shift by -1.
  EXPECT_EQ(std::vector<int>(right.values().begin(), right.values().end()),
    (std::vector<int>{2, 3, -7, 5, 6, -7}));
}

TEST(VoronoiRidges, CorridorsOfOneTwoAndThreeCells)
{
  // Long corridors closed at both ends (dead ends).
  const std::vector<std::vector<std::string>> maps = {
    {"############", "#..........#", "############"},
    {"############", "#..........#", "#..........#", "############"},
    {"#############", "#...........#", "#...........#", "#...........#", "#############"},
  };
  std::ostringstream metrics;
  const kr::VoronoiRidges one = extract(maps[0], metrics);
  // A cell inside the corridor has its nearest wall cell in its own column, so its left and right
  // neighbours both have another source: two changes. The cells in columns 1 and 10 have just one
  // free neighbour.
  EXPECT_EQ(ridge_rows(one.ridges)[1], "..RRRRRRRR..") << "dead ends (one source change) are out";
  EXPECT_EQ(one.distance_m(1, 5), 0.05) << "a cell beside a wall has one pixel of clearance";

  const kr::VoronoiRidges two = extract(maps[1], metrics);
  // Both rows are ridge: each cell has clearance 1 with a wall (0) on one side and an equal cell
  // on the other, which still counts as a peak.
  for (int r : {1, 2}) {
    for (int c = 3; c <= 8; ++c) {
      EXPECT_TRUE(two.ridges(r, c)) << "two wide, (" << r << ", " << c << ")";
    }
  }
  const kr::VoronoiRidges three = extract(maps[2], metrics);
  for (int c = 3; c <= 9; ++c) {
    // Across the corridor the clearances are 1, 2, 1, so just the middle is a peak. A cell beside
    // the wall lies between 0 and 2 vertically and between equals horizontally.
    EXPECT_TRUE(three.ridges(2, c)) << "three wide, middle, column " << c;
    EXPECT_FALSE(three.ridges(1, c)) << "three wide, beside the wall, column " << c;
    EXPECT_FALSE(three.ridges(3, c)) << "three wide, beside the wall, column " << c;
  }
}

TEST(VoronoiRidges, BorderCellsCompareAgainstMinusOne)
{
  // A free row on the grid's top border above a wall: nothing above it, so each border cell
  // is a peak across the vertical (its clearance 1 against -1 and 0). The two end cells have
  // one free neighbour (outside cells are not free), so one source change only.
  std::ostringstream metrics;
  const kr::VoronoiRidges ridges = extract({"......", "######"}, metrics);
  EXPECT_EQ(ridge_rows(ridges.ridges), (std::vector<std::string>{".RRRR.", "......"}));
}

TEST(VoronoiRidges, ThresholdsAreInclusive)
{
  const kr::Grid<float> map = grid_of({"#####", "#...#", "#...#", "#...#", "#####"});
  std::ostringstream metrics;
  // The centre has clearance 2 cells (0.1 m) and eight free neighbours.
  EXPECT_TRUE(kr::extract_voronoi_ridges(map, 0.05, 0.1, 2, metrics).ridges(2, 2));
  // The root of 4 times 0.05 is the same double as 0.1, so the test above passes on equality and
  // this slightly larger limit excludes the centre.
  EXPECT_FALSE(kr::extract_voronoi_ridges(map, 0.05, 0.1000001, 2, metrics).ridges(2, 2));
  const kr::Grid<std::uint8_t> by_shifts = ridges_by_shifts(map, 0.05, 0.0, 1).ridges;
  EXPECT_EQ(kr::extract_voronoi_ridges(map, 0.05, 0.0, 1, metrics).ridges, by_shifts);
}

TEST(VoronoiRidges, MetricLinesAndGridsWithoutRidges)
{
  std::ostringstream metrics;
  extract({"#####", "#...#", "#####"}, metrics);
  // All three free cells are peaks against the walls above and below, but the two end cells have
  // one free neighbour each, so one raw ridge cell is left.
  EXPECT_EQ(metrics.str(),
    "voronoi_free_cells = 3\nvoronoi_local_peak_cells = 3\nvoronoi_ridge_cells_raw = 1\n"
    "voronoi_max_clearance_m = 0.05\n");

  // One map has no free cell, the other no blocked cell. Both give zero grids of the map's shape
  // and no metric lines, so a map without obstacles reports clearance 0.
  for (const std::vector<std::string> & rows : {
      std::vector<std::string>{"###", "###"}, std::vector<std::string>{"...", "..."}})
  {
    std::ostringstream none;
    const kr::VoronoiRidges empty = extract(rows, none);
    EXPECT_EQ(empty.ridges, kr::Grid<std::uint8_t>(2, 3, 0)) << rows[0];
    EXPECT_EQ(empty.distance_m, kr::Grid<double>(2, 3, 0.0)) << rows[0];
    EXPECT_EQ(none.str(), "") << rows[0];
  }
}

TEST(VoronoiRidges, OnePassEqualsTheWholeGridShifts)
{
  std::mt19937 engine(4242);
  std::uniform_int_distribution<int> side(1, 30);
  std::uniform_real_distribution<double> density(0.02, 0.6);
  std::uniform_int_distribution<int> changes(1, 4);
  for (int round = 0; round < 600; ++round) {
    kr::Grid<float> map(side(engine), side(engine), 0.0f);
    std::bernoulli_distribution blocked(density(engine));
    for (float & v : map.values()) {
      v = blocked(engine) ? 1.0f : 0.0f;
    }
    // Without a blocked cell the extraction prints no metrics, while the reference prints them
    // whenever a cell is free. A 1 x 1 map becomes fully blocked, and both stay silent.
    map(0, 0) = 1.0f;  // at least one blocked cell
    const int min_changes = changes(engine);
    // Every third round asks for 0.1 m, two cells, so that the clearance limit removes ridges as
    // well.
    const double min_clearance = round % 3 == 0 ? 0.1 : 0.0;
    std::ostringstream metrics;
    const ShiftedRidges expected = ridges_by_shifts(map, 0.05, min_clearance, min_changes);
    ASSERT_EQ(kr::extract_voronoi_ridges(map, 0.05, min_clearance, min_changes, metrics).ridges,
      expected.ridges) << "round " << round;
    ASSERT_EQ(metrics.str(), expected.metrics) << "round " << round;
  }
}

TEST(VoronoiRidges, ClearancesOfWideOpenSpaceAreTheExactProducts)
{
  // Clearances from 0 to over 200 cells: small and large squared distances alike.
  kr::Grid<float> map(260, 230, 0.0f);
  // Two blocked cells far apart leave long distances: the corner (259, 0) is 259 cells from (0,
  // 0), a squared distance of 67081 and a clearance of 12.95 m.
  map(0, 0) = 1.0f;
  map(130, 229) = 1.0f;
  const double resolution = 0.05;
  std::ostringstream metrics;
  const kr::VoronoiRidges result = kr::extract_voronoi_ridges(map, resolution, 0.0, 2, metrics);

  kr::Grid<std::uint8_t> free(map.rows(), map.cols());
  for (std::size_t i = 0; i < free.size(); ++i) {
    free.data()[i] = map.data()[i] < 0.5f;
  }
  const kr::Grid<std::int64_t> squared = kr::squared_distance_transform(free);
  for (std::size_t i = 0; i < free.size(); ++i) {
    // Exact equality, not a tolerance: the clearance must be the very double that root and product
    // give.
    ASSERT_EQ(result.distance_m.data()[i],
      std::sqrt(static_cast<double>(squared.data()[i])) * resolution) << "cell " << i;
  }
  EXPECT_EQ(result.ridges, ridges_by_shifts(map, resolution, 0.0, 2).ridges);
}

/*
 * Tests how grid nodes are chosen on the skeleton of a map's free space: the spacing in pixels,
 * the spacing check, the fill order and the whole placement. Small hand-made maps go through
 * place(), which runs sample_nodes_in_free_space and keeps both the nodes and the log text. The
 * expected order is endpoints, then junctions, then the remaining skeleton pixels by decreasing
 * clearance, with a candidate dropped if it lies closer than the spacing to a node accepted before
 * it. Where the result isn't worked out by hand, a plain, slower version runs beside it for
 * comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_skeleton/node_placement.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace ksk = korvane_skeleton;
using scatter_test::grid_from_rows;

namespace
{

using Pixels = std::vector<std::pair<int, int>>;  // (row, column)

// Reads each node's image position as (row, column), so img_y comes first. Both fields are
// dereferenced, so the nodes must carry a pixel position.
Pixels pixels_of(const std::vector<kr::NodeRecord> & nodes)
{
  Pixels pixels;
  for (const kr::NodeRecord & node : nodes) {
    pixels.emplace_back(*node.img_y, *node.img_x);
  }
  return pixels;
}

// A blocked grid of `rows` by `cols` with free (row, column) cells.
kr::Grid<float> blocked_except(int rows, int cols, const Pixels & free)
{
  kr::Grid<float> grid(rows, cols, 1.0f);
  for (const auto & [r, c] : free) {
    grid(r, c) = 0.0f;
  }
  return grid;
}

// A plus of one-pixel lines centred on (10, 10), each arm 5 pixels long, in a 21 x 21 grid.
kr::Grid<float> plus_grid()
{
  Pixels free;
  for (int k = 5; k <= 15; ++k) {
    free.emplace_back(10, k);
    // The horizontal line already adds (10, 10); without this test the centre would be listed
    // twice. The plus has 11 + 10 = 21 free cells.
    if (k != 10) {
      free.emplace_back(k, 10);
    }
  }
  return blocked_except(21, 21, free);
}

struct Placement
{
  std::vector<kr::NodeRecord> nodes;
  std::string err;
};

Placement place(const kr::Grid<float> & grid, double resolution, double spacing,
  kr::MapOrigin origin = {0.0, 0.0})
{
  std::ostringstream err;
  Placement placement;
  // The width (columns) goes in before the height (rows), the reverse of the (row, column) order
  // used for cells.
  placement.nodes = ksk::sample_nodes_in_free_space(
    grid, resolution, origin, grid.cols(), grid.rows(), spacing, err);
  placement.err = err.str();
  return placement;
}

// The complete log of a run that places nodes, so a comparison with it also proves that no warning
// was written. The endpoint and junction counts are those found on the skeleton, before the
// spacing drops some.
std::string placer_lines(int free, int skeleton, int endpoints, int junctions, int accepted)
{
  return "  Skeletonizing free space for route-like node placement...\n"
         "  Skeleton node placer:\n"
         "    free pixels      : " + std::to_string(free) + "\n"
         "    skeleton pixels  : " + std::to_string(skeleton) + "\n"
         "    endpoints        : " + std::to_string(endpoints) + "\n"
         "    junctions        : " + std::to_string(junctions) + "\n"
         "    accepted nodes   : " + std::to_string(accepted) + "\n";
}

}  // namespace

// The quotient is spacing / resolution; halves go up, and results below 2, zero and negative ones
// included, become 2. 0.4 / 0.05 gives 8. The huge spacing is held at 2^30, whose square, 2^60,
// still fits a signed 64-bit integer.
TEST(SkeletonMinSpacing, RoundsTheQuotientUpToAtLeastTwo)
{
  struct Case
  {
    double spacing;
    double resolution;
    std::int64_t pixels;
  };
  const Case cases[] = {
    {0.4, 0.05, 8},
    {0.05, 0.1, 2},   // 0.5 rounds up to 1, raised to 2
    {0.1, 0.1, 2},
    {0.25, 0.1, 3},   // 2.5 rounds up to 3
    {0.0, 0.05, 2},
    {-1.0, 0.05, 2},
    {1e300, 0.05, std::int64_t{1} << 30},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(ksk::min_spacing_px(tc.spacing, tc.resolution), tc.pixels)
      << tc.spacing << " at " << tc.resolution;
  }
}

// Distances are compared squared: a candidate is refused when dr * dr + dc * dc is below the
// squared spacing. From (100, 100) to (105, 106) that is 25 + 36 = 61, below 64, so it is refused.
TEST(SkeletonNodeSpacing, AcceptsAtTheSpacingRefusesCloser)
{
  struct Case
  {
    std::int64_t spacing;
    std::pair<int, int> accepted;
    std::pair<int, int> candidate;
    bool kept;
  };
  const Case cases[] = {
    {8, {100, 100}, {100, 108}, true},   // 64 is not below 64
    {8, {100, 100}, {105, 106}, false},  // 61
    {8, {100, 100}, {106, 106}, true},   // 72
    {2, {10, 10}, {10, 11}, false},
    {2, {10, 10}, {11, 11}, false},      // 2
    {2, {10, 10}, {10, 12}, true},
    {2, {10, 10}, {10, 10}, false},      // offered twice
  };
  for (const Case & tc : cases) {
    ksk::NodeSpacing spacing(200, 200, tc.spacing);
    // The check below means nothing unless this first node is in, so a refusal here ends the test.
    ASSERT_TRUE(spacing.offer(tc.accepted.first, tc.accepted.second));
    EXPECT_EQ(spacing.offer(tc.candidate.first, tc.candidate.second), tc.kept)
      << tc.candidate.first << ", " << tc.candidate.second;
  }
}

// offer() must give the same answer as comparing the candidate with each accepted node, which is
// what the inner loop does. With spacing 40 on the 10 x 12 grid the farthest corners are 81 + 121
// = 202 apart squared, below 1600, so one node fills the grid.
TEST(SkeletonNodeSpacing, BucketsAnswerAsAScanOfEveryNode)
{
  std::mt19937 engine(12);
  struct Size
  {
    int rows;
    int cols;
    std::int64_t spacing;
  };
  // Spacings smaller than, equal to and larger than the grid.
  const Size sizes[] = {{50, 70, 2}, {50, 70, 5}, {33, 17, 9}, {10, 12, 40}, {1, 1, 2}};
  for (const Size & size : sizes) {
    ksk::NodeSpacing spacing(size.rows, size.cols, size.spacing);
    std::vector<std::pair<int, int>> accepted;
    std::uniform_int_distribution<int> row(0, size.rows - 1);
    std::uniform_int_distribution<int> col(0, size.cols - 1);
    for (int k = 0; k < 3000; ++k) {
      const int r = row(engine);
      const int c = col(engine);
      bool expected = true;
      for (const auto & [ar, ac] : accepted) {
        const std::int64_t dr = r - ar;
        const std::int64_t dc = c - ac;
        expected = expected && dr * dr + dc * dc >= size.spacing * size.spacing;
      }
      // Stops at the first mismatch, since from there on the two accepted sets differ and later
      // answers could not be compared.
      ASSERT_EQ(spacing.offer(r, c), expected) << size.rows << " x " << size.cols;
      if (expected) {
        accepted.emplace_back(r, c);
      }
    }
    ASSERT_EQ(spacing.pixels().size(), accepted.size());
  }
}

TEST(SkeletonNodeSpacing, FillOffersByDecreasingClearanceTiesInTheGivenOrder)
{
  std::mt19937_64 engine(102);
  struct Case
  {
    const char * name;
    std::int64_t largest;  // squared clearances drawn from 1 .. largest
    bool shuffled;         // cells not in row-major order
  };
  const Case cases[] = {
    {"few clearances, many ties", 5, false},
    {"floor-like clearances", 2500, false},
    {"wide open clearances", std::int64_t{1} << 40, false},
    {"cells in the caller's order", 30, true},
    {"no blocked cell", kr::kNoBackground, false},
  };
  for (const Case & tc : cases) {
    kr::Grid<std::int64_t> squared(40, 50, 0);
    std::uniform_int_distribution<std::int64_t> clearance(1, tc.largest);
    for (std::size_t i = 0; i < squared.size(); ++i) {
      // With kNoBackground in each cell the clearances all tie, so the offers must come in the
      // order of the cell list.
      squared.data()[i] = tc.largest == kr::kNoBackground ? kr::kNoBackground : clearance(engine);
    }
    std::vector<std::size_t> cells;
    for (std::size_t i = 0; i < squared.size(); ++i) {
      if (engine() % 3 == 0) {
        cells.push_back(i);
      }
    }
    if (tc.shuffled) {
      std::shuffle(cells.begin(), cells.end(), engine);
    }
    // The plain form: a stable sort of the cells on their distances, descending.
    auto distance = [&squared](std::size_t cell) {
        const std::int64_t d2 = squared.data()[cell];
        return d2 == kr::kNoBackground ? std::numeric_limits<double>::infinity() :
               std::sqrt(static_cast<double>(d2));
      };
    std::vector<std::size_t> order = cells;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return distance(a) > distance(b);
      });
    ksk::NodeSpacing expected(40, 50, 3);
    for (const std::size_t cell : order) {
      // Turns a row-major cell index back into row and column; 50 is the grid's width, so cell 123
      // is row 2, column 23.
      expected.offer(static_cast<int>(cell / 50), static_cast<int>(cell % 50));
    }
    ksk::NodeSpacing filled(40, 50, 3);
    ksk::offer_by_decreasing_clearance(cells, squared, filled);
    ASSERT_EQ(filled.pixels().size(), expected.pixels().size()) << tc.name;
    for (std::size_t k = 0; k < expected.pixels().size(); ++k) {
      EXPECT_EQ(filled.pixels()[k].row, expected.pixels()[k].row) << tc.name << ", node " << k;
      EXPECT_EQ(filled.pixels()[k].col, expected.pixels()[k].col) << tc.name << ", node " << k;
    }
  }
}

TEST(SkeletonNodePlacement, NoFreeSpaceOrAnEmptySkeleton)
{
  Placement none = place(kr::Grid<float>(6, 6, 1.0f), 0.05, 0.4);
  EXPECT_TRUE(none.nodes.empty());
  // With no free cell the placer stops before its first progress line, so the warning is the
  // entire log.
  EXPECT_EQ(none.err, "WARNING: no free space available for skeleton node placement\n");

  const std::string empty =
    "  Skeletonizing free space for route-like node placement...\n"
    "WARNING: skeleton is empty; no grid nodes placed\n";
  // Free cells only on the frame, which the thinning clears.
  const Placement frame = place(grid_from_rows({"......", ".####.", ".####.", "......"}), 0.05, 0.4);
  EXPECT_TRUE(frame.nodes.empty());
  EXPECT_EQ(frame.err, empty);
  // Separate 2 x 2 blocks, which the thinning deletes whole.
  const Placement blocks = place(grid_from_rows({
      "########",
      "#..##..#",
      "#..##..#",
      "########",
    }), 0.05, 0.4);
  EXPECT_TRUE(blocks.nodes.empty());
  EXPECT_EQ(blocks.err, empty);
}

TEST(SkeletonNodePlacement, CorridorEndpointsComeFirst)
{
  // A closed one-pixel corridor, row 5, columns 3 to 20; spacing 8 px.
  Pixels free;
  for (int c = 3; c <= 20; ++c) {
    free.emplace_back(5, c);
  }
  // After the ends at 3 and 20, columns 4 to 10 are too close to 3. Column 11 is exactly 8 from 3
  // and 9 from 20, so it goes in; then 12 to 18 are too close to 11, and 19 to 20.
  const Placement placement = place(blocked_except(11, 25, free), 0.05, 0.4);
  // Every corridor pixel is 1 px from a wall: the fill goes in row-major order.
  EXPECT_EQ(pixels_of(placement.nodes), (Pixels{{5, 3}, {5, 20}, {5, 11}}));
  ASSERT_EQ(placement.nodes.size(), 3u);
  EXPECT_EQ(placement.nodes[0].name, "grid_0");
  EXPECT_EQ(placement.nodes[1].name, "grid_1");
  EXPECT_EQ(placement.nodes[2].name, "grid_2");
  EXPECT_EQ(placement.nodes[2].type, "grid");
  EXPECT_EQ(placement.err, placer_lines(18, 18, 2, 0, 3));
}

TEST(SkeletonNodePlacement, PlusJunctionsAfterTheArmEnds)
{
  // All five middle pixels are junctions; with a spacing of 3 only the one above the
  // centre survives, with 2 the one below it too.
  const Placement three = place(plus_grid(), 0.1, 0.25);
  // The junctions are offered in row-major order: (9, 10) goes in first, and those in row 10 lie 1
  // or 2 from it squared. (11, 10) is 4 away squared, refused against 9 but accepted against 4.
  const Pixels at_three = pixels_of(three.nodes);
  ASSERT_GE(at_three.size(), 5u);
  EXPECT_EQ(
    Pixels(at_three.begin(), at_three.begin() + 5),
    (Pixels{{5, 10}, {10, 5}, {10, 15}, {15, 10}, {9, 10}}));
  const Placement two = place(plus_grid(), 0.1, 0.1);
  const Pixels at_two = pixels_of(two.nodes);
  ASSERT_GE(at_two.size(), 6u);
  EXPECT_EQ(
    Pixels(at_two.begin(), at_two.begin() + 6),
    (Pixels{{5, 10}, {10, 5}, {10, 15}, {15, 10}, {9, 10}, {11, 10}}));
  EXPECT_EQ(three.err.substr(three.err.find("    endpoints")),
    "    endpoints        : 4\n    junctions        : 5\n    accepted nodes   : " +
    std::to_string(three.nodes.size()) + "\n");
  // Every skeleton pixel ends up a node or closer than the spacing to one.
  for (const Placement * p : {&three, &two}) {
    const int spacing = p == &three ? 3 : 2;
    for (int k = 5; k <= 15; ++k) {
      for (const auto & [r, c] : {std::pair<int, int>{10, k}, std::pair<int, int>{k, 10}}) {
        bool covered = false;
        for (const auto & [nr, nc] : pixels_of(p->nodes)) {
          covered = covered || (r - nr) * (r - nr) + (c - nc) * (c - nc) < spacing * spacing;
        }
        EXPECT_TRUE(covered) << r << ", " << c;
      }
    }
  }
}

TEST(SkeletonNodePlacement, RecordsOfLoneSkeletonPixels)
{
  // A free 3 x 3 block thins to its centre, neither endpoint nor junction.
  const Placement block = place(grid_from_rows({
      "#####",
      "#...#",
      "#...#",
      "#...#",
      "#####",
    }), 0.05, 0.4);
  EXPECT_EQ(pixels_of(block.nodes), (Pixels{{2, 2}}));
  // The block's 9 free cells thin to one pixel with no skeleton neighbour; with a count of 0 it is
  // left to the fill, which places it.
  EXPECT_EQ(block.err, placer_lines(9, 1, 0, 0, 1));

  // The centre of a free 5 x 5 block is 3 px from the walls: 3 * 0.05, unrounded.
  Pixels free;
  for (int r = 2; r <= 6; ++r) {
    for (int c = 2; c <= 6; ++c) {
      free.emplace_back(r, c);
    }
  }
  const Placement wide = place(blocked_except(9, 9, free), 0.05, 0.4);
  ASSERT_EQ(pixels_of(wide.nodes), (Pixels{{4, 4}}));
  EXPECT_EQ(*wide.nodes[0].clearance_m, 0.15000000000000002);

  // A lone free pixel at row 10, column 20 of a map 200 pixels high.
  const Placement lone = place(blocked_except(200, 30, {{10, 20}}), 0.05, 0.4, {-10.0, -5.0});
  ASSERT_EQ(lone.nodes.size(), 1u);
  const kr::NodeRecord & node = lone.nodes[0];
  EXPECT_EQ(*node.img_x, 20);
  EXPECT_EQ(*node.img_y, 10);
  // Columns map straight to x: -10 + 1 = -9. Rows count down from the top while y grows upwards,
  // so row 10 of 200 is 189 cells above the bottom row: -5 + 9.45 = 4.45.
  EXPECT_EQ(node.x, -10.0 + 20 * 0.05);
  EXPECT_EQ(node.x, -9.0);
  EXPECT_EQ(node.y, -5.0 + (200 - 1 - 10) * 0.05);
  EXPECT_EQ(*node.clearance_m, 0.05);
  EXPECT_EQ(node.name, "grid_0");

  // No blocked cell at all: the clearance has no obstacle to measure to.
  const Placement open = place(kr::Grid<float>(7, 7, 0.0f), 0.05, 0.4);
  ASSERT_EQ(open.nodes.size(), 1u);
  EXPECT_EQ(*open.nodes[0].clearance_m, std::numeric_limits<double>::infinity());
}

TEST(SkeletonNodePlacement, SpacingFillByDecreasingClearance)
{
  const kr::Grid<float> room = grid_from_rows({
      "##############################",
      "#............................#",
      "#............................#",
      "#.....####...................#",
      "#.....####..........#........#",
      "#...................#........#",
      "#...................#........#",
      "#............................#",
      "##############################",
    });
  const Placement placement = place(room, 0.05, 0.2);
  ASSERT_FALSE(placement.nodes.empty());
  // Runs repeat.
  EXPECT_EQ(pixels_of(place(room, 0.05, 0.2).nodes), pixels_of(placement.nodes));
  // The nodes that are neither endpoints nor junctions come from the fill, by clearance.
  kr::Grid<std::uint8_t> free(room.rows(), room.cols(), 0);
  // Rebuilds the skeleton separately from the cells below 0.5, so that each node can be classed by
  // its neighbour count.
  for (std::size_t i = 0; i < room.size(); ++i) {
    free.data()[i] = room.data()[i] < 0.5f;
  }
  const kr::Grid<std::uint8_t> skeleton = kr::zhang_suen_thin(free).trace;
  const kr::Grid<std::uint8_t> neighbours = kr::neighbour_count8(skeleton);
  // Starts at infinity so that the first filled node passes; a later one may equal the one before
  // but not exceed it.
  double previous = std::numeric_limits<double>::infinity();
  std::size_t filled = 0;
  for (const kr::NodeRecord & node : placement.nodes) {
    ASSERT_TRUE(skeleton(*node.img_y, *node.img_x));
    const int count = neighbours(*node.img_y, *node.img_x);
    // One neighbour marks an endpoint, three or more a junction; other counts are left to the
    // fill.
    if (count == 1 || count >= 3) {
      EXPECT_EQ(filled, 0u) << "an endpoint or junction after the fill began";
      continue;
    }
    ++filled;
    EXPECT_LE(*node.clearance_m, previous);
    previous = *node.clearance_m;
  }
  // Without a filled node the clearance checks above would never have run.
  EXPECT_GT(filled, 0u);
}

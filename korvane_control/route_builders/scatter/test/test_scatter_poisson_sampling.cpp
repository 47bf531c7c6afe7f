#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_route_builders/segment_check.hpp"
#include "korvane_scatter/poisson_sampling.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace ks = korvane_scatter;
using scatter_test::grid_from_rows;

namespace
{

// Distance in pixels from (col, row) to the nearest cell of 0.5 or more, by brute force.
double nearest_blocked_px(const kr::Grid<float> & grid, int col, int row)
{
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.cols(); ++c) {
      if (grid(r, c) >= 0.5f) {
        best = std::min(best, std::hypot(c - col, r - row));
      }
    }
  }
  return best;
}

// A 60 x 40 floor: outer wall, an inner wall with a gap, a pillar, an unknown-ish strip of
// exactly 0.5 that counts as blocked.
kr::Grid<float> floor_grid()
{
  kr::Grid<float> grid(40, 60, 0.0f);
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 60; ++c) {
      const bool outer = r == 0 || c == 0 || r == 39 || c == 59;
      const bool inner = c == 30 && (r < 15 || r > 22);
      const bool pillar = r >= 8 && r < 12 && c >= 10 && c < 14;
      if (outer || inner || pillar) {
        grid(r, c) = 1.0f;
      }
      if (r >= 30 && r < 33 && c > 40) {
        grid(r, c) = 0.5f;
      }
    }
  }
  return grid;
}

struct Sampling
{
  std::vector<kr::NodeRecord> nodes;
  std::string diagnostics;
};

Sampling sample(const kr::Grid<float> & grid, double res, double spacing, unsigned seed,
  kr::MapOrigin origin = {-1.0, 2.0})
{
  ks::RandomEngine engine(seed);
  std::ostringstream diagnostics;
  Sampling run;
  run.nodes = ks::sample_nodes_in_free_space(
    grid, res, origin, grid.cols(), grid.rows(), spacing, engine, diagnostics);
  run.diagnostics = diagnostics.str();
  return run;
}

}  // namespace

TEST(PoissonSampling, SeededRunsKeepEveryGuarantee)
{
  struct Case
  {
    const char * what;
    double resolution;
    double spacing_m;
  };
  const Case cases[] = {
    {"default spacing, 4 px", 0.05, 0.2},
    {"fractional spacing, 5.4 px", 0.05, 0.27},
    {"spacing below 1.42 px: cell size clamped to 1", 0.05, 0.06},
    {"spacing below one pixel", 0.05, 0.02},
  };
  const kr::Grid<float> grid = floor_grid();
  const kr::MapOrigin origin{-1.0, 2.0};
  for (const Case & tc : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(tc.what) + ", seed " + std::to_string(seed));
      const Sampling run = sample(grid, tc.resolution, tc.spacing_m, seed, origin);
      ASSERT_FALSE(run.nodes.empty());
      const double r = tc.spacing_m / tc.resolution;
      std::set<std::pair<int, int>> pixels;
      for (std::size_t i = 0; i < run.nodes.size(); ++i) {
        const kr::NodeRecord & node = run.nodes[i];
        ASSERT_TRUE(node.img_x && node.img_y && node.clearance_m);
        const int col = *node.img_x;
        const int row = *node.img_y;
        ASSERT_TRUE(grid.contains(row, col));
        EXPECT_LT(grid(row, col), 0.5f) << "node on a blocked pixel";
        // Where the follower reads the node, as written, there is a free cell too.
        const kr::MapPoint written{
          kr::written_coordinate(node.x, kr::CoordinatePrecision::kMillimetres),
          kr::written_coordinate(node.y, kr::CoordinatePrecision::kMillimetres)};
        EXPECT_TRUE(kr::map_segment_is_clear(grid, tc.resolution, origin, written, written))
          << "node written into a blocked cell";
        EXPECT_TRUE(pixels.insert({col, row}).second) << "pixel taken twice";
        EXPECT_EQ(node.name, "grid_" + std::to_string(i));
        EXPECT_EQ(node.type, std::string("grid"));
        const kr::MapPoint expected =
          kr::image_to_map_frame(col, row, tc.resolution, origin, grid.cols(), grid.rows());
        EXPECT_EQ(node.x, expected.x);
        EXPECT_EQ(node.y, expected.y);
        EXPECT_DOUBLE_EQ(*node.clearance_m, nearest_blocked_px(grid, col, row) * tc.resolution);
        for (std::size_t j = 0; j < i; ++j) {
          const double d = std::hypot(
            *run.nodes[j].img_x - col, *run.nodes[j].img_y - row);
          ASSERT_GE(d, r) << "nodes " << j << " and " << i << " too close";
        }
      }
    }
  }
}

namespace
{

// The number after "<name> = " in the metric lines, or -1.
long metric_value(const std::string & lines, const std::string & name)
{
  const std::size_t at = lines.find(name + " = ");
  return at == std::string::npos ? -1 : std::stol(lines.substr(at + name.size() + 3));
}

}  // namespace

TEST(PoissonSampling, EveryFreePixelEndsUpCoveredByANode)
{
  // Sampling ends only when no pixel where a node may stand is left r or more from every
  // node, not even in the gaps that the 30 candidates per pick leave.
  struct Case
  {
    const char * what;
    double spacing_m;
  };
  const kr::Grid<float> grid = floor_grid();
  const kr::Grid<std::uint8_t> standing =
    kr::LineCheck(grid, 0.05, kr::MapOrigin{-1.0, 2.0}).standing_pixels();
  for (const Case & tc : {Case{"4 px", 0.2}, Case{"5.4 px", 0.27}, Case{"1.2 px", 0.06}}) {
    for (unsigned seed : {11u, 12u, 13u}) {
      SCOPED_TRACE(std::string(tc.what) + ", seed " + std::to_string(seed));
      const Sampling run = sample(grid, 0.05, tc.spacing_m, seed);
      const double r = tc.spacing_m / 0.05;
      for (int row = 0; row < grid.rows(); ++row) {
        for (int col = 0; col < grid.cols(); ++col) {
          if (!standing(row, col)) {
            continue;
          }
          double nearest = std::numeric_limits<double>::infinity();
          for (const auto & node : run.nodes) {
            nearest = std::min(nearest, std::hypot(*node.img_x - col, *node.img_y - row));
          }
          ASSERT_LT(nearest, r) << "uncovered free pixel " << col << "," << row;
        }
      }
    }
  }
}

TEST(PoissonSampling, MetricLinesAfterSampling)
{
  const kr::Grid<float> grid = floor_grid();
  std::size_t free_pixels = 0;
  for (float v : grid.values()) {
    free_pixels += v < 0.5f ? 1 : 0;
  }
  const Sampling run = sample(grid, 0.05, 0.2, 5);
  const long seeds = metric_value(run.diagnostics, "poisson_seed_samples");
  EXPECT_GE(seeds, 1);
  EXPECT_EQ(
    run.diagnostics,
    "poisson_seed_samples = " + std::to_string(seeds) + "\n"
    "poisson_free_pixels = " + std::to_string(free_pixels) + "\n"
    "poisson_min_spacing_px = 4\n"
    "poisson_min_spacing_m = 0.2\n"
    "poisson_accepted_samples = " + std::to_string(run.nodes.size()) + "\n");
}

// Two rooms that a band wider than twice the spacing keeps apart, the first sample drawn in
// either: both get nodes, and the second room's first node starts on its first pixel in
// row-major order where a node may stand.
TEST(PoissonSampling, StartsAgainInARoomTheFirstCouldNotReach)
{
  kr::Grid<float> grid(30, 80, 1.0f);
  for (int row = 5; row < 25; ++row) {
    for (int col = 2; col < 30; ++col) {
      grid(row, col) = 0.0f;
    }
    for (int col = 45; col < 78; ++col) {
      grid(row, col) = 0.0f;
    }
  }
  // The first standing pixel of each room in row-major order.
  const kr::Grid<std::uint8_t> standing =
    kr::LineCheck(grid, 0.05, kr::MapOrigin{-1.0, 2.0}).standing_pixels();
  std::pair<int, int> room_start[2] = {{-1, -1}, {-1, -1}};
  for (int row = grid.rows() - 1; row >= 0; --row) {
    for (int col = grid.cols() - 1; col >= 0; --col) {
      if (standing(row, col)) {
        room_start[col < 40 ? 0 : 1] = {col, row};
      }
    }
  }
  ASSERT_NE(room_start[0].first, -1);
  ASSERT_NE(room_start[1].first, -1);
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const Sampling run = sample(grid, 0.05, 0.2, seed);
    EXPECT_GE(metric_value(run.diagnostics, "poisson_seed_samples"), 2);
    std::size_t left = 0;
    std::size_t right = 0;
    for (const auto & node : run.nodes) {
      ++(*node.img_x < 40 ? left : right);
    }
    EXPECT_GT(left, 10u);
    EXPECT_GT(right, 10u);
    const bool first_left = *run.nodes[0].img_x < 40;
    const auto second_room_start = std::find_if(run.nodes.begin(), run.nodes.end(),
        [&](const kr::NodeRecord & node) {return (*node.img_x < 40) != first_left;});
    ASSERT_NE(second_room_start, run.nodes.end());
    const std::pair<int, int> start = room_start[first_left ? 1 : 0];
    EXPECT_EQ(*second_room_start->img_x, start.first);
    EXPECT_EQ(*second_room_start->img_y, start.second);
  }
}

TEST(PoissonSampling, SeedsDecideTheNodes)
{
  const kr::Grid<float> grid = floor_grid();
  auto pixels = [](const Sampling & run) {
      std::vector<std::pair<int, int>> out;
      for (const auto & node : run.nodes) {
        out.emplace_back(*node.img_x, *node.img_y);
      }
      return out;
    };
  EXPECT_EQ(pixels(sample(grid, 0.05, 0.2, 9)), pixels(sample(grid, 0.05, 0.2, 9)));
  EXPECT_NE(pixels(sample(grid, 0.05, 0.2, 9)), pixels(sample(grid, 0.05, 0.2, 10)));
}

TEST(PoissonSampling, NoFreeSpaceOrNoFirstSample)
{
  struct Case
  {
    const char * what;
    kr::Grid<float> grid;
    const char * warning;
  };
  kr::Grid<float> half(6, 6, 0.5f);
  const Case cases[] = {
    {"all blocked", kr::Grid<float>(5, 7, 1.0f),
      "WARNING: no free space available for Poisson sampling\n"},
    {"0.5 counts as blocked", half, "WARNING: no free space available for Poisson sampling\n"},
    {"zero width", kr::Grid<float>(4, 0), "WARNING: no free space available for Poisson sampling\n"},
    {"zero height", kr::Grid<float>(0, 4), "WARNING: no free space available for Poisson sampling\n"},
    // At 0.05 m from the origin, column 7's x, 0.35 once written, lies in column 6.
    {"one free pixel written into its blocked neighbour", grid_from_rows({
        "##########", "#######.##", "##########"}),
      "WARNING: could not find initial free cell for Poisson sampling\n"},
  };
  for (const Case & tc : cases) {
    const Sampling run = sample(tc.grid, 0.05, 0.2, 4, {0.0, 0.0});
    EXPECT_TRUE(run.nodes.empty()) << tc.what;
    EXPECT_EQ(run.diagnostics, tc.warning) << tc.what;
  }
}

// When the 100 blind draws all miss, the first sample comes from the free pixels themselves.
TEST(PoissonSampling, FirstSampleFoundWhereBlindDrawsMiss)
{
  kr::Grid<float> one_free(200, 200, 1.0f);
  one_free(137, 59) = 0.0f;
  // At 0.125 m from the origin the pixel's position is written exactly, in its own cell.
  const Sampling single = sample(one_free, 0.125, 0.2, 4, {0.0, 0.0});
  ASSERT_EQ(single.nodes.size(), 1u);
  EXPECT_EQ(*single.nodes[0].img_x, 59);
  EXPECT_EQ(*single.nodes[0].img_y, 137);
  EXPECT_EQ(single.diagnostics.find("WARNING"), std::string::npos);

  // One 68 x 68 px room in a 1000 x 1000 px map: about 0.5 % free, so most runs miss it with
  // every blind draw. Every seed gets a first node in the room and the room filled.
  kr::Grid<float> room(1000, 1000, 1.0f);
  for (int r = 400; r < 468; ++r) {
    for (int c = 700; c < 768; ++c) {
      room(r, c) = 0.0f;
    }
  }
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const Sampling run = sample(room, 0.05, 0.2, seed);
    ASSERT_GT(run.nodes.size(), 100u) << "seed " << seed;
    EXPECT_GE(*run.nodes[0].img_y, 400) << "seed " << seed;
    EXPECT_LT(*run.nodes[0].img_y, 468) << "seed " << seed;
    EXPECT_GE(*run.nodes[0].img_x, 700) << "seed " << seed;
    EXPECT_LT(*run.nodes[0].img_x, 768) << "seed " << seed;
    EXPECT_EQ(run.diagnostics.find("WARNING"), std::string::npos) << "seed " << seed;
  }
}

TEST(PoissonSampling, SingleFreePixelGivesOneNode)
{
  kr::Grid<float> grid(3, 3, 1.0f);
  grid(1, 2) = 0.0f;
  const Sampling run = sample(grid, 0.1, 0.2, 3, {0.0, 0.0});
  ASSERT_EQ(run.nodes.size(), 1u);
  EXPECT_EQ(run.nodes[0].name, "grid_0");
  EXPECT_EQ(*run.nodes[0].img_x, 2);
  EXPECT_EQ(*run.nodes[0].img_y, 1);
  EXPECT_DOUBLE_EQ(*run.nodes[0].clearance_m, 0.1);  // a direct neighbour is blocked
  EXPECT_NE(run.diagnostics.find("poisson_accepted_samples = 1\n"), std::string::npos);
}

TEST(PoissonSampling, ClearanceToDiagonalAndMissingObstacles)
{
  // Only the corner pixel is blocked: its diagonal neighbour is sqrt(2) pixels away.
  kr::Grid<float> grid = grid_from_rows({"#..", "...", "..."});
  ks::RandomEngine engine(1);
  std::ostringstream sink;
  // A spacing larger than the map: the first sample is the only one.
  bool centre_drawn = false;
  for (unsigned seed = 0; seed < 200 && !centre_drawn; ++seed) {
    engine.seed(seed);
    const auto nodes = ks::sample_nodes_in_free_space(grid, 0.05, {0, 0}, 3, 3, 10.0, engine, sink);
    ASSERT_EQ(nodes.size(), 1u);
    if (*nodes[0].img_x == 1 && *nodes[0].img_y == 1) {
      EXPECT_DOUBLE_EQ(*nodes[0].clearance_m, std::sqrt(2.0) * 0.05);
      centre_drawn = true;
    }
  }
  EXPECT_TRUE(centre_drawn);
  // Nothing blocked anywhere: nothing to measure to.
  const Sampling open = sample(kr::Grid<float>(4, 4, 0.0f), 0.05, 10.0, 1);
  ASSERT_EQ(open.nodes.size(), 1u);
  EXPECT_TRUE(std::isinf(*open.nodes[0].clearance_m));
}

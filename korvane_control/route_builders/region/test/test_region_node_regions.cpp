#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "korvane_region/node_regions.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "region_random_skeletons.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;
using topology_test::mask_of;
using P = kr::PixelPoint;  // {col, row}

namespace
{

// Label image as text rows: '.' for 0, the label's digit otherwise.
std::vector<std::string> labels_text(const kr::Grid<std::int32_t> & labels)
{
  std::vector<std::string> rows;
  for (int r = 0; r < labels.rows(); ++r) {
    std::string row;
    for (int c = 0; c < labels.cols(); ++c) {
      row += labels(r, c) == 0 ? '.' : static_cast<char>('0' + labels(r, c));
    }
    rows.push_back(row);
  }
  return rows;
}

struct Clearance
{
  P pixel;
  double metres;
};

// Regions of a skeleton drawn in text rows, every clearance 1.0 but the listed ones.
kg::NodeRegions regions_of(
  const std::vector<std::string> & rows, const std::vector<Clearance> & clearances = {})
{
  const kr::Grid<std::uint8_t> skeleton = mask_of(rows);
  kr::Grid<double> distance_m(skeleton.rows(), skeleton.cols(), 1.0);
  for (const Clearance & c : clearances) {
    distance_m(c.pixel.row, c.pixel.col) = c.metres;
  }
  return kg::label_node_regions(skeleton, kr::compute_skeleton_degree(skeleton), distance_m);
}

// A closed loop in which every pixel has exactly two skeleton neighbours.
const std::vector<std::string> kLongLoop = {
  "..###..",
  ".#...#.",
  "#.....#",
  "#.....#",
  "#.....#",
  ".#...#.",
  "..###..",
};

// 8-connected labelling by flooding, numbered in the row-major order of each component's first
// pixel.
kr::Grid<std::int32_t> flood_labels(const kr::Grid<std::uint8_t> & mask, int & count)
{
  kr::Grid<std::int32_t> labels(mask.rows(), mask.cols(), 0);
  count = 0;
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      if (mask(r, c) == 0 || labels(r, c) != 0) {
        continue;
      }
      labels(r, c) = ++count;
      std::vector<P> stack{P{c, r}};
      while (!stack.empty()) {
        const P p = stack.back();
        stack.pop_back();
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const int nr = p.row + dr;
            const int nc = p.col + dc;
            if (mask.contains(nr, nc) && mask(nr, nc) != 0 && labels(nr, nc) == 0) {
              labels(nr, nc) = count;
              stack.push_back(P{nc, nr});
            }
          }
        }
      }
    }
  }
  return labels;
}

// The pixels carrying `label`, by a scan of the whole image.
std::vector<P> pixels_of(const kr::Grid<std::int32_t> & labels, int label)
{
  std::vector<P> pixels;
  for (int r = 0; r < labels.rows(); ++r) {
    for (int c = 0; c < labels.cols(); ++c) {
      if (labels(r, c) == label) {
        pixels.push_back(P{c, r});
      }
    }
  }
  return pixels;
}

// The first pixel of greatest clearance.
P clearest_of(const std::vector<P> & pixels, const kr::Grid<double> & distance_m)
{
  P best = pixels.front();
  for (const P & p : pixels) {
    if (distance_m(p.row, p.col) > distance_m(best.row, best.col)) {
      best = p;
    }
  }
  return best;
}

// Node regions as their rules read, one image scan per label and a dilation by hand.
kg::NodeRegions plain_node_regions(
  const kr::Grid<std::uint8_t> & skeleton, const kr::Grid<std::uint8_t> & degree,
  const kr::Grid<double> & distance_m)
{
  const int rows = skeleton.rows();
  const int cols = skeleton.cols();
  kr::Grid<std::uint8_t> node_mask(rows, cols, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      node_mask(r, c) = skeleton(r, c) != 0 && degree(r, c) != 2;
    }
  }
  int components = 0;
  const kr::Grid<std::int32_t> component_labels = flood_labels(skeleton, components);
  for (int label = 1; label <= components; ++label) {
    const std::vector<P> pixels = pixels_of(component_labels, label);
    bool seeded = false;
    for (const P & p : pixels) {
      seeded = seeded || node_mask(p.row, p.col) != 0;
    }
    if (seeded || pixels.empty()) {
      continue;
    }
    const P best = clearest_of(pixels, distance_m);
    node_mask(best.row, best.col) = 1;
    if (pixels.size() < 2) {
      continue;
    }
    P far = pixels.front();
    long far_sq = -1;
    for (const P & p : pixels) {
      const long sq = long{p.row - best.row} * (p.row - best.row) +
        long{p.col - best.col} * (p.col - best.col);
      if (sq > far_sq) {
        far_sq = sq;
        far = p;
      }
    }
    node_mask(far.row, far.col) = 1;
  }
  kr::Grid<std::uint8_t> grown(rows, cols, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          if (skeleton(r, c) != 0 && node_mask.contains(r + dr, c + dc) &&
            node_mask(r + dr, c + dc) != 0)
          {
            grown(r, c) = 1;
          }
        }
      }
    }
  }
  kg::NodeRegions result;
  int regions = 0;
  result.region_labels = flood_labels(grown, regions);
  for (int label = 1; label <= regions; ++label) {
    result.node_regions.push_back(
      kg::NodeRegion{label, clearest_of(pixels_of(result.region_labels, label), distance_m)});
  }
  return result;
}

}  // namespace

TEST(RegionNodeRegions, RegionsAndNodePixels)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> skeleton;
    std::vector<Clearance> clearances;
    std::vector<std::string> labels;
    std::vector<P> node_pixels;  // of labels 1, 2, ...
  };
  const std::vector<Case> cases = {
    {"empty skeleton", {"...", "..."}, {}, {"...", "..."}, {}},
    {"isolated pixel", {"...", ".#.", "..."}, {}, {"...", ".1.", "..."}, {{1, 1}}},
    {"line of 5: two end regions", {"#####"}, {{{1, 0}, 2.0}}, {"11.22"}, {{1, 0}, {3, 0}}},
    {"line of 4: one region", {"####"}, {{{2, 0}, 3.0}}, {"1111"}, {{2, 0}}},
    // Ends 3 steps apart fuse, 4 steps apart stay two regions, a diagonal line included.
    {"diagonal ends 3 steps apart", {"#...", ".#..", "..#.", "...#"}, {},
      {"1...", ".1..", "..1.", "...1"}, {{0, 0}}},
    {"diagonal ends 4 steps apart", {"#....", ".#...", "..#..", "...#.", "....#"}, {},
      {"1....", ".1...", ".....", "...2.", "....2"}, {{0, 0}, {3, 3}}},
    {"junction: one region, arm ends apart",
      {"......#......", "......#......", "......#......", "......#......", "......#......",
        "......#......", "#############"},
      {{{6, 6}, 1.5}},
      {"......1......", "......1......", ".............", ".............", "......2......",
        "......2......", "33..22222..44"},
      {{6, 0}, {6, 6}, {0, 6}, {11, 6}}},
    {"long loop: two 3-pixel regions at best and far pixel", kLongLoop, {},
      {"..11...", ".1.....", ".......", ".......", ".......", ".....2.", "...22.."},
      {{2, 0}, {5, 5}}},
    {"short loop: one region", {".#.", "#.#", ".#."}, {}, {".1.", "1.1", ".1."}, {{1, 0}}},
    // Best pixel: (row 3, col 0) before (3, 6); far pixel: (2, 6) before (4, 6), both 37 away.
    // The node pixel of the upper right region is its clearest pixel, (3, 6).
    {"tied clearances on a loop", kLongLoop, {{{0, 3}, 2.0}, {{6, 3}, 2.0}},
      {".......", ".....1.", "2.....1", "2.....1", "2......", ".......", "......."},
      {{6, 3}, {0, 3}}},
  };
  for (const Case & tc : cases) {
    const kg::NodeRegions regions = regions_of(tc.skeleton, tc.clearances);
    EXPECT_EQ(labels_text(regions.region_labels), tc.labels) << tc.what;
    ASSERT_EQ(regions.node_regions.size(), tc.node_pixels.size()) << tc.what;
    for (std::size_t k = 0; k < tc.node_pixels.size(); ++k) {
      EXPECT_EQ(regions.node_regions[k].label, static_cast<int>(k + 1)) << tc.what;
      EXPECT_EQ(regions.node_regions[k].pixel, tc.node_pixels[k]) << tc.what << ", label " << k + 1;
    }
  }
}

TEST(RegionNodeRegions, ComponentWithAnEndPixelGetsNoLoopSeeds)
{
  // The loop hangs below a spur: its end and junction pixels seed the top only, and the far
  // side of the loop stays outside every region.
  const kg::NodeRegions regions = regions_of({
    "...#...",
    "...#...",
    "..#.#..",
    ".#...#.",
    "#.....#",
    "#.....#",
    "#.....#",
    ".#...#.",
    "..###..",
  });
  ASSERT_EQ(regions.node_regions.size(), 1u);
  for (int r = 4; r < 9; ++r) {
    for (int c = 0; c < 7; ++c) {
      EXPECT_EQ(regions.region_labels(r, c), 0) << r << ", " << c;
    }
  }
}

TEST(RegionNodeRegions, EqualPlainReadingOnRandomSkeletons)
{
  std::mt19937 random(20261217);
  // Few clearance values, so that ties between candidate pixels are common.
  std::uniform_int_distribution<int> clearance(1, 3);
  bool loops_seen = false;
  for (int trial = 0; trial < 300; ++trial) {
    const kr::Grid<std::uint8_t> skeleton = region_test::random_skeleton(random, trial);
    const kr::Grid<std::uint8_t> degree = kr::compute_skeleton_degree(skeleton);
    kr::Grid<double> distance_m(skeleton.rows(), skeleton.cols(), 0.0);
    for (std::size_t i = 0; i < distance_m.size(); ++i) {
      distance_m.data()[i] = 0.5 * clearance(random);
    }
    const kg::NodeRegions expected = plain_node_regions(skeleton, degree, distance_m);
    const kg::NodeRegions regions = kg::label_node_regions(skeleton, degree, distance_m);
    const kr::Grid<std::int32_t> & labels = regions.region_labels;
    const kr::Grid<std::int32_t> & expected_labels = expected.region_labels;
    ASSERT_EQ(std::vector<std::int32_t>(labels.data(), labels.data() + labels.size()),
      std::vector<std::int32_t>(expected_labels.data(), expected_labels.data() + expected_labels.size()))
      << "trial " << trial;
    ASSERT_EQ(regions.node_regions.size(), expected.node_regions.size()) << "trial " << trial;
    for (std::size_t k = 0; k < expected.node_regions.size(); ++k) {
      EXPECT_EQ(regions.node_regions[k].label, expected.node_regions[k].label) << "trial " << trial;
      EXPECT_EQ(regions.node_regions[k].pixel, expected.node_regions[k].pixel) << "trial " << trial;
    }
    const auto cells = std::count_if(
      skeleton.data(), skeleton.data() + skeleton.size(), [](std::uint8_t v) {return v != 0;});
    loops_seen = loops_seen ||
      (cells > 0 && std::count(degree.data(), degree.data() + degree.size(), 2) == cells);
  }
  // The loop seeding took part: some skeleton consisted of closed loops alone.
  EXPECT_TRUE(loops_seen);
}

TEST(RegionNodeRegions, MismatchedShapesAreRefused)
{
  const kr::Grid<std::uint8_t> skeleton = mask_of({"##"});
  EXPECT_THROW(
    kg::label_node_regions(skeleton, kr::Grid<std::uint8_t>(1, 3), kr::Grid<double>(1, 2)),
    std::invalid_argument);
}

TEST(RegionNodeRegions, BoundaryCandidates)
{
  kr::Grid<std::int32_t> labels(3, 4, 0);
  labels(0, 0) = 1;
  labels(0, 1) = 1;
  labels(2, 3) = 2;
  // As {col, row}.
  const std::vector<P> pixels = {
    {2, 0},  // right of region 1
    {0, 0},  // in region 1 itself, next to its other pixel
    {3, 0},  // two columns from region 1, on the border
    {3, 1},  // on the border, next to region 2
    {0, 2},  // a corner of the image, next to nothing labelled
    {1, 1},  // below region 1
    {2, 0},  // listed twice: kept once per entry
  };
  EXPECT_EQ(kg::region_boundary_candidates(pixels, labels, 1),
    (std::vector<P>{{2, 0}, {0, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(kg::region_boundary_candidates(pixels, labels, 2), (std::vector<P>{{3, 1}}));

  // A lone region pixel without a neighbour of its own region is left out.
  kr::Grid<std::int32_t> lone(2, 2, 0);
  lone(0, 0) = 5;
  EXPECT_EQ(kg::region_boundary_candidates({{0, 0}, {1, 1}}, lone, 5), (std::vector<P>{{1, 1}}));
}

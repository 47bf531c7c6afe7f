#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "korvane_region/polylines.hpp"
#include "korvane_region/skeleton_graph.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;
using topology_test::mask_of;

namespace
{

constexpr double kResolution = 0.05;

// A straight one-pixel line on row 1 from column 1 to 34: its end regions hold two pixels
// each, the 30 pixels of columns 3 to 32 between them are the corridor.
const std::vector<std::string> kLine = {
  std::string(36, '.'), "." + std::string(34, '#') + ".", std::string(36, '.')};

// An L of skeleton pixels, along row 1 and down column 7, and the block inside it.
const std::vector<std::string> kBend = {
  "..........", ".######...", ".......#..", ".......#..", ".......#..", ".......#..",
  ".......#..", ".........."};
// The block leaves a free row under the row of the L: the row's nodes stand on their pixels'
// lower edges, which the written coordinates can put a hair into the row below.
const std::vector<std::string> kBendBlocked = {
  "..........", "..........", "..........", ".XXXXX....", ".XXXXX....", ".XXXXX....",
  ".XXXXX....", ".........."};

struct Expected
{
  std::vector<kr::PixelPoint> nodes;  // {col, row}, in node order
  std::vector<std::pair<std::size_t, std::size_t>> edges;
};

}  // namespace

TEST(RegionSkeletonGraph, NodesAndEdgesPerSkeleton)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> rows;
    std::vector<std::tuple<int, int, double>> clearances;  // (row, col, metres); else 0.1
    std::int64_t stride;
    Expected expected;
    std::string metrics;
    // Blocked cells of the inflated grid ('X'); all free when empty.
    std::vector<std::string> blocked = {};
  };
  std::vector<std::string> isolated_and_line = kLine;
  isolated_and_line.insert(isolated_and_line.begin(), {"#" + std::string(35, '.'),
      std::string(36, '.')});
  const std::vector<Case> cases = {
    {"empty skeleton", {"....", "...."}, {}, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE, {},
      "skeleton_low_degree_node_stride = 10000\nskeleton_pixels_total = 0\n"
      "skeleton_node_regions = 0\nskeleton_corridor_edges = 0\n"},
    {"one corridor, default stride", kLine, {}, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE,
      {{{1, 1}, {33, 1}}, {{0, 1}, {1, 0}}},
      "skeleton_low_degree_node_stride = 10000\nskeleton_pixels_total = 34\n"
      "skeleton_node_regions = 2\nskeleton_corridor_edges = 2\n"},
    // The 32-point polyline keeps its points 0, 10, 20, 30 and 31.
    {"one corridor, stride 10", kLine, {}, 10,
      {{{1, 1}, {33, 1}, {12, 1}, {22, 1}, {32, 1}},
        {{0, 2}, {2, 0}, {2, 3}, {3, 2}, {3, 4}, {4, 3}, {4, 1}, {1, 4}}},
      "skeleton_low_degree_node_stride = 10\nskeleton_pixels_total = 34\n"
      "skeleton_node_regions = 2\nskeleton_corridor_edges = 8\n"},
    // A loop seeded at its clearest pixel and the pixel farthest from it: two regions and
    // the two corridors above and below between them.
    {"two corridors between two regions", {".###.", "#...#", ".###."},
      {{1, 0, 0.5}, {1, 4, 0.4}}, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE,
      {{{0, 1}, {4, 1}}, {{0, 1}, {1, 0}}},
      "skeleton_low_degree_node_stride = 10000\nskeleton_pixels_total = 8\n"
      "skeleton_node_regions = 2\nskeleton_corridor_edges = 2\n"},
    {"two corridors with sample nodes", {".###.", "#...#", ".###."},
      {{1, 0, 0.5}, {1, 4, 0.4}}, 1,
      {{{0, 1}, {4, 1}, {2, 0}, {2, 2}}, {{0, 2}, {2, 0}, {2, 1}, {1, 2}, {0, 3}, {3, 0},
        {3, 1}, {1, 3}}},
      "skeleton_low_degree_node_stride = 1\nskeleton_pixels_total = 8\n"
      "skeleton_node_regions = 2\nskeleton_corridor_edges = 8\n"},
    {"region without corridor keeps its node", isolated_and_line, {},
      kg::DEFAULT_LOW_DEGREE_NODE_STRIDE,
      {{{0, 0}, {1, 3}, {33, 3}}, {{1, 2}, {2, 1}}},
      "skeleton_low_degree_node_stride = 10000\nskeleton_pixels_total = 35\n"
      "skeleton_node_regions = 3\nskeleton_corridor_edges = 2\n"},
    // Obstacles right beside a straight corridor leave its chord clear: one edge, as ever. (The
    // chord runs between the nodes' positions, the lower-left corners of their pixels, so on
    // the line between the corridor's row and the row below it.)
    {"straight corridor beside obstacles", kLine, {}, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE,
      {{{1, 1}, {33, 1}}, {{0, 1}, {1, 0}}},
      "skeleton_low_degree_node_stride = 10000\nskeleton_pixels_total = 34\n"
      "skeleton_node_regions = 2\nskeleton_corridor_edges = 2\n",
      {std::string(36, 'X'), std::string(36, '.'), std::string(36, '.')}},
    // The chord between the ends of an L would cut the block it bends round: the corridor
    // bends at its pixel farthest from the chord, the end of the row, which becomes a node,
    // and both pieces are clear.
    {"corridor bending round a block", kBend, {}, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE,
      {{{1, 1}, {7, 5}, {6, 1}}, {{0, 2}, {2, 0}, {2, 1}, {1, 2}}},
      "skeleton_low_degree_node_stride = 10000\nskeleton_pixels_total = 11\n"
      "skeleton_node_regions = 2\nskeleton_corridor_edges = 4\n", kBendBlocked},
    {"the same bend in the open: one chord", kBend, {}, kg::DEFAULT_LOW_DEGREE_NODE_STRIDE,
      {{{1, 1}, {7, 5}}, {{0, 1}, {1, 0}}},
      "skeleton_low_degree_node_stride = 10000\nskeleton_pixels_total = 11\n"
      "skeleton_node_regions = 2\nskeleton_corridor_edges = 2\n"},
  };
  for (const Case & c : cases) {
    const kr::Grid<std::uint8_t> skeleton = mask_of(c.rows);
    kr::Grid<double> clearance(skeleton.rows(), skeleton.cols(), 0.1);
    for (const auto & [row, col, metres] : c.clearances) {
      clearance(row, col) = metres;
    }
    std::ostringstream metrics;
    kr::Grid<float> inflated(skeleton.rows(), skeleton.cols(), 0.0f);
    for (std::size_t r = 0; r < c.blocked.size(); ++r) {
      for (std::size_t col = 0; col < c.blocked[r].size(); ++col) {
        if (c.blocked[r][col] == 'X') {
          inflated(static_cast<int>(r), static_cast<int>(col)) = 1.0f;
        }
      }
    }
    const kg::RouteGraph graph = kg::skeleton_to_graph(
      skeleton, clearance, inflated, kResolution, {-1.0, 2.0}, skeleton.cols(), skeleton.rows(),
      c.stride, metrics);
    EXPECT_EQ(metrics.str(), c.metrics) << c.what;
    ASSERT_EQ(graph.nodes.size(), c.expected.nodes.size()) << c.what;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
      const kr::NodeRecord & node = graph.nodes[i];
      const kr::PixelPoint & pixel = c.expected.nodes[i];
      EXPECT_EQ(node.name, "voronoi_" + std::to_string(i)) << c.what;
      EXPECT_EQ(node.img_x, pixel.col) << c.what << " node " << i;
      EXPECT_EQ(node.img_y, pixel.row) << c.what << " node " << i;
      EXPECT_DOUBLE_EQ(node.x, -1.0 + pixel.col * kResolution) << c.what;
      EXPECT_DOUBLE_EQ(node.y, 2.0 + (skeleton.rows() - 1 - pixel.row) * kResolution) << c.what;
      EXPECT_EQ(node.clearance_m, clearance(pixel.row, pixel.col)) << c.what;
      EXPECT_EQ(node.type, std::string("grid")) << c.what;
    }
    ASSERT_EQ(graph.edges.size(), c.expected.edges.size()) << c.what;
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      const kr::EdgeTriple & edge = graph.edges[i];
      EXPECT_EQ(edge.from, c.expected.edges[i].first) << c.what << " edge " << i;
      EXPECT_EQ(edge.to, c.expected.edges[i].second) << c.what << " edge " << i;
      const kr::NodeRecord & a = graph.nodes[edge.from];
      const kr::NodeRecord & b = graph.nodes[edge.to];
      EXPECT_EQ(edge.length_m, std::hypot(b.x - a.x, b.y - a.y)) << c.what;
    }
  }
}

// A comb of spurs fuses into one wide node region whose clearest pixel, the top of the first
// spur, sees the corridor's first pixel only across a speck of obstacle between two spurs:
// the corridor leaves the region through its own pixels, and no edge crosses the speck, at
// the default stride and with a node on every pixel.
TEST(RegionSkeletonGraph, CorridorLeavesAWideRegionThroughItsOwnPixels)
{
  std::vector<std::string> rows(9, std::string(30, '.'));
  rows[6] = "." + std::string(25, '#') + "....";
  for (const int col : {2, 4, 6, 8}) {
    for (int row = 3; row < 6; ++row) {
      rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = '#';
    }
  }
  const kr::Grid<std::uint8_t> skeleton = mask_of(rows);
  kr::Grid<double> clearance(skeleton.rows(), skeleton.cols(), 0.1);
  clearance(3, 2) = 0.5;
  kr::Grid<float> inflated(skeleton.rows(), skeleton.cols(), 0.0f);
  inflated(3, 3) = 1.0f;  // the speck, between the first two spurs
  for (const std::int64_t stride : {kg::DEFAULT_LOW_DEGREE_NODE_STRIDE, std::int64_t{1}}) {
    SCOPED_TRACE(stride);
    std::ostringstream metrics;
    const kg::RouteGraph graph = kg::skeleton_to_graph(skeleton, clearance, inflated,
        kResolution, {0.0, 0.0}, skeleton.cols(), skeleton.rows(), stride, metrics);
    ASSERT_GE(graph.nodes.size(), 2u);
    // The comb's node on the clearest pixel, the right end's node.
    EXPECT_EQ(graph.nodes[0].img_x, 2);
    EXPECT_EQ(graph.nodes[0].img_y, 3);
    EXPECT_EQ(graph.nodes[1].img_x, 24);
    std::vector<std::vector<std::size_t>> neighbours(graph.nodes.size());
    for (const kr::EdgeTriple & edge : graph.edges) {
      const kr::NodeRecord & a = graph.nodes[edge.from];
      const kr::NodeRecord & b = graph.nodes[edge.to];
      EXPECT_TRUE(kr::LineCheck(inflated, kResolution, {0.0, 0.0}).pixels_clear(
          {*a.img_x, *a.img_y}, {*b.img_x, *b.img_y}))
        << "(" << *a.img_x << ", " << *a.img_y << ") -> (" << *b.img_x << ", " << *b.img_y << ")";
      neighbours[edge.from].push_back(edge.to);
    }
    // The two nodes stay joined.
    std::vector<char> reached(graph.nodes.size(), 0);
    std::vector<std::size_t> queue{0};
    reached[0] = 1;
    for (std::size_t next = 0; next < queue.size(); ++next) {
      for (const std::size_t n : neighbours[queue[next]]) {
        if (!reached[n]) {
          reached[n] = 1;
          queue.push_back(n);
        }
      }
    }
    EXPECT_TRUE(reached[1]);
  }
}

// A skeleton pixel on a blocked cell leaves a step that no bend clears: that corridor gives
// no edge rather than one through the obstacle.
TEST(RegionSkeletonGraph, CorridorWithABlockedStepGivesNoEdge)
{
  const kr::Grid<std::uint8_t> skeleton = mask_of(kLine);
  const kr::Grid<double> clearance(skeleton.rows(), skeleton.cols(), 0.1);
  kr::Grid<float> inflated(skeleton.rows(), skeleton.cols(), 0.0f);
  inflated(1, 20) = 1.0f;
  for (const std::int64_t stride : {kg::DEFAULT_LOW_DEGREE_NODE_STRIDE, std::int64_t{1}}) {
    std::ostringstream metrics;
    const kg::RouteGraph graph = kg::skeleton_to_graph(skeleton, clearance, inflated,
        kResolution, {0.0, 0.0}, skeleton.cols(), skeleton.rows(), stride, metrics);
    EXPECT_EQ(graph.nodes.size(), 2u) << stride;
    EXPECT_TRUE(graph.edges.empty()) << stride;
  }
}

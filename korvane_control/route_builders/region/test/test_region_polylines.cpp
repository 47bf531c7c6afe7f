/*
 * Checks the helpers that turn pixel paths into graph nodes and edges against values worked out by
 * hand. Resampling and edge building walk tables of cases, and the failing case is named in the
 * message. The edge and node helpers append to a vector that the caller owns, so their tests look
 * at what the vector holds afterwards, order and index included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_region/polylines.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;

namespace
{

// One name does for every node, since edges refer to nodes by their index in the vector.
kr::NodeRecord node_at(double x, double y)
{
  kr::NodeRecord node;
  node.name = "n";
  node.x = x;
  node.y = y;
  node.type = kr::kGridNodeType;
  return node;
}

}  // namespace

TEST(RegionPolylines, ResampleKeepsEveryStrideThPoint)
{
  struct Case
  {
    const char * what;
    std::vector<int> polyline;  // point k is the number k unless stated
    std::int64_t stride;
    std::vector<int> kept;
  };
  // Stride 3 on eight points keeps indices 0, 3 and 6, then adds 7 so that the end point survives.
  // Equal neighbours merge: indices 0, 3 and 6 of the last case hold 0, 4, 4 and come out as 0, 4.
  // The closed polyline cut to its two ends keeps both 5s all the same, which leaves two points
  // and not one.
  const std::vector<Case> cases = {
    {"no points", {}, 3, {}},
    {"one point", {7}, 3, {7}},
    {"two points", {7, 7}, 3, {7, 7}},
    {"stride 1 keeps repeats", {0, 1, 1, 2}, 1, {0, 1, 1, 2}},
    {"stride 0", {0, 1, 1, 2}, 0, {0, 1, 1, 2}},
    {"negative stride", {0, 1, 1, 2}, -4, {0, 1, 1, 2}},
    {"stride points - 1", {0, 1, 2, 3, 4}, 4, {0, 4}},
    {"stride beyond the points", {0, 1, 2, 3, 4}, 9, {0, 4}},
    {"closed polyline keeps its point twice", {5, 1, 2, 3, 5}, 4, {5, 5}},
    {"ten points stride 3", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, {0, 3, 6, 9}},
    {"eight points stride 3", {0, 1, 2, 3, 4, 5, 6, 7}, 3, {0, 3, 6, 7}},
    {"seven points stride 3", {0, 1, 2, 3, 4, 5, 6}, 3, {0, 3, 6}},
    {"equal neighbours in the kept list", {0, 1, 2, 4, 5, 6, 4}, 3, {0, 4}},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(kg::resample_polyline(c.polyline, c.stride), c.kept) << c.what;
  }
}

TEST(RegionPolylines, PolylineLength)
{
  // A 3-4-5 step of length 5, then 6 straight up.
  EXPECT_DOUBLE_EQ(kg::polyline_length({{0, 0}, {3, 4}, {3, 10}}), 11.0);
  EXPECT_EQ(kg::polyline_length({{2, 5}}), 0.0);
  EXPECT_EQ(kg::polyline_length({}), 0.0);
}

TEST(RegionPolylines, PixelPolylineToMapTakesTheColumnFirst)
{
  // Rows count down from the top while y grows upwards: row 0 of 100 gives -2 + 99 * 0.05 = 2.95,
  // and row 99 lands on the origin's y. With column and row swapped the second x would be 3.95.
  const std::vector<kr::MapPoint> points =
    kg::pixel_polyline_to_map({kr::PixelPoint{0, 0}, kr::PixelPoint{3, 99}}, 0.05, {-1.0, -2.0},
    100, 100);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[0].x, -1.0);
  EXPECT_NEAR(points[0].y, 2.95, 1e-12);
  EXPECT_NEAR(points[1].x, -0.85, 1e-12);
  EXPECT_DOUBLE_EQ(points[1].y, -2.0);
  EXPECT_TRUE(kg::pixel_polyline_to_map({}, 0.05, {}, 10, 10).empty());
}

TEST(RegionPolylines, StraightEdgesComeInPairsAboveTheMinimumLength)
{
  struct Case
  {
    const char * what;
    std::vector<kr::NodeRecord> nodes;
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    std::vector<kr::EdgeTriple> edges;
  };
  // A call appends the direction asked for, then its reverse, and does not look for a pair already
  // present. The length must exceed 1e-9, so coincident nodes add nothing.
  const std::vector<Case> cases = {
    {"equal indices", {node_at(0, 0)}, {{0, 0}}, {}},
    {"half a metre", {node_at(1, 1), node_at(1.5, 1)}, {{1, 0}}, {{1, 0, 0.5}, {0, 1, 0.5}}},
    {"twice on one pair", {node_at(1, 1), node_at(1.5, 1)}, {{0, 1}, {0, 1}},
      {{0, 1, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}, {1, 0, 0.5}}},
    {"two nodes on one point", {node_at(2, 3), node_at(2, 3)}, {{0, 1}}, {}},
    {"exactly the minimum length", {node_at(0, 0), node_at(1e-9, 0)}, {{0, 1}}, {}},
  };
  for (const Case & c : cases) {
    std::vector<kr::EdgeTriple> edges;
    for (const auto & [a, b] : c.calls) {
      kg::add_straight_edge(edges, c.nodes, a, b);
    }
    EXPECT_EQ(edges, c.edges) << c.what;
  }
}

TEST(RegionPolylines, CorridorSampleNodeIsNamedForItsIndex)
{
  kr::Grid<double> clearance(4, 5, 0.0);
  // The grid is indexed (row, column) and the pixel is {column, row}, so only an unswapped lookup
  // finds this value.
  clearance(3, 2) = 0.123456789;
  std::vector<kr::NodeRecord> nodes;
  EXPECT_EQ(kg::add_corridor_sample_node(nodes, kr::PixelPoint{2, 3}, clearance, 0.5,
    {1.0, 2.0}, 5, 4), 0u);
  ASSERT_EQ(nodes.size(), 1u);
  const kr::NodeRecord & node = nodes[0];
  EXPECT_EQ(node.name, "voronoi_0");
  EXPECT_DOUBLE_EQ(node.x, 2.0);
  EXPECT_DOUBLE_EQ(node.y, 2.0);
  EXPECT_EQ(node.img_x, 2);
  EXPECT_EQ(node.img_y, 3);
  EXPECT_EQ(node.clearance_m, 0.123456789);
  EXPECT_EQ(node.type, std::string(kr::kGridNodeType));

  // Index and name both come from the size before the append.
  std::vector<kr::NodeRecord> seventeen(17, node_at(0, 0));
  EXPECT_EQ(kg::add_corridor_sample_node(seventeen, kr::PixelPoint{0, 0}, clearance, 0.5,
    {}, 5, 4), 17u);
  EXPECT_EQ(seventeen.back().name, "voronoi_17");
}

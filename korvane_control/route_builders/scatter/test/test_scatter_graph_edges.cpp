#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "korvane_scatter/graph_edges.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace ks = korvane_scatter;

namespace
{

kr::NodeRecord node_at(double x, double y)
{
  kr::NodeRecord node;
  node.x = x;
  node.y = y;
  node.type = kr::kGridNodeType;
  return node;
}

// A free map of 14 m by 4 m at 0.05 m per pixel, origin (-7, -2): both axes run through it.
struct OpenMap
{
  double res = 0.05;
  kr::MapOrigin origin{-7.0, -2.0};
  int w = 280;
  int h = 80;
  kr::Grid<float> grid{80, 280, 0.0f};

  std::vector<kr::EdgeTriple> connect(const std::vector<kr::NodeRecord> & nodes) const
  {
    return ks::connect_graph_nodes(nodes, grid, res, origin, w, h);
  }
};

std::set<std::pair<std::size_t, std::size_t>> pairs_of(const std::vector<kr::EdgeTriple> & edges)
{
  std::set<std::pair<std::size_t, std::size_t>> pairs;
  for (const auto & e : edges) {
    pairs.insert({std::min(e.from, e.to), std::max(e.from, e.to)});
  }
  return pairs;
}

}  // namespace

TEST(GraphEdges, LengthLimitAndLayoutOfTheTriples)
{
  const OpenMap map;
  using E = std::vector<kr::EdgeTriple>;
  EXPECT_TRUE(map.connect({}).empty());
  EXPECT_TRUE(map.connect({node_at(0.0, 0.0)}).empty());
  // Exactly 5.0 m apart is in range; a hair more is not.
  EXPECT_EQ(map.connect({node_at(-2.5, 0.5), node_at(2.5, 0.5)}), (E{{0, 1, 5.0}, {1, 0, 5.0}}));
  EXPECT_TRUE(map.connect({node_at(-2.5, 0.5), node_at(2.5 + 1e-9, 0.5)}).empty());
  // Either side of the y axis, -0.3 and 0.4, share the widened cell 0.
  EXPECT_EQ(
    map.connect({node_at(-0.3, -0.1), node_at(0.4, -0.1)}),
    (E{{0, 1, std::hypot(0.7, 0.0)}, {1, 0, std::hypot(0.7, 0.0)}}));
  // Lengths keep every digit.
  const double d = std::hypot(1.23456789 - 0.1, 0.3 - 0.7);
  EXPECT_EQ(map.connect({node_at(0.1, 0.7), node_at(1.23456789, 0.3)}),
    (E{{0, 1, d}, {1, 0, d}}));
}

TEST(GraphEdges, NoEdgeThroughABlockedPixel)
{
  OpenMap map;
  // A one-pixel wall across the whole map at column 150 (x = 0.5 m).
  for (int r = 0; r < map.h; ++r) {
    map.grid(r, 150) = 1.0f;
  }
  const auto edges = map.connect({node_at(0.3, 0.0), node_at(0.7, 0.0), node_at(0.2, 1.0)});
  using E = std::vector<kr::EdgeTriple>;
  const double d = std::hypot(0.1, 1.0);
  EXPECT_EQ(edges, (E{{0, 2, d}, {2, 0, d}}));
}

TEST(GraphEdges, OrderByLowerIndexThenCellOffsetThenIndex)
{
  const OpenMap map;
  // Node 0 (x -4.0) and node 1 (x 0.5) lie in cell 0, nodes 2 (-5.5) and 3 (-6.5) in cell
  // -1: node 0 meets the cell at offset -1 first, so its edges go to 2, 3 and then 1.
  const auto edges = map.connect(
    {node_at(-4.0, 0.5), node_at(0.5, 0.5), node_at(-5.5, 0.5), node_at(-6.5, 0.5)});
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (const auto & e : edges) {
    order.emplace_back(e.from, e.to);
  }
  using O = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(order, (O{{0, 2}, {2, 0}, {0, 3}, {3, 0}, {0, 1}, {1, 0}, {2, 3}, {3, 2}}));

  // Cell numbers truncate toward zero: x -0.5, 0.5 and -4.4 all lie in cell 0, so node 0
  // meets them in index order (flooring would put 0 and 2 in cell -1 and visit 2 first).
  order.clear();
  for (const auto & e : map.connect({node_at(-0.5, 0.5), node_at(0.5, 0.5), node_at(-4.4, 0.5)})) {
    order.emplace_back(e.from, e.to);
  }
  EXPECT_EQ(order, (O{{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}));
}

TEST(GraphEdges, SpatialHashFindsEveryPairABruteForceFinds)
{
  // Random nodes over a map with walls, on both sides of both axes; the hash must neither
  // miss a pair within 5 m nor add one, and every pair's reverse must follow it directly.
  OpenMap map;
  for (int r = 10; r < 70; ++r) {
    map.grid(r, 60) = 1.0f;
    map.grid(r, 200) = 1.0f;
  }
  for (int c = 100; c < 180; ++c) {
    map.grid(40, c) = 1.0f;
  }
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> x(-7.0, 7.0);
  std::uniform_real_distribution<double> y(-2.0, 2.0);
  std::vector<kr::NodeRecord> nodes;
  for (int i = 0; i < 120; ++i) {
    nodes.push_back(node_at(x(engine), y(engine)));
  }
  const auto edges = map.connect(nodes);

  std::set<std::pair<std::size_t, std::size_t>> expected;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = i + 1; j < nodes.size(); ++j) {
      const kr::MapPoint a{nodes[i].x, nodes[i].y};
      const kr::MapPoint b{nodes[j].x, nodes[j].y};
      if (std::hypot(a.x - b.x, a.y - b.y) <= 5.0 &&
        kr::LineCheck(map.grid, map.res, map.origin)(a, b))
      {
        expected.insert({i, j});
      }
    }
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(edges.size() % 2, 0u);
  for (std::size_t k = 0; k < edges.size(); k += 2) {
    EXPECT_LT(edges[k].from, edges[k].to);
    EXPECT_EQ(edges[k + 1].from, edges[k].to);
    EXPECT_EQ(edges[k + 1].to, edges[k].from);
    EXPECT_EQ(edges[k + 1].length_m, edges[k].length_m);
  }
  EXPECT_EQ(pairs_of(edges), expected);
  EXPECT_EQ(pairs_of(edges).size() * 2, edges.size()) << "a pair listed twice";

  // Reversing the node order renumbers the pairs but links the same places.
  std::vector<kr::NodeRecord> reversed(nodes.rbegin(), nodes.rend());
  std::set<std::pair<std::size_t, std::size_t>> renumbered;
  for (const auto & pair : pairs_of(map.connect(reversed))) {
    const std::size_t a = nodes.size() - 1 - pair.first;
    const std::size_t b = nodes.size() - 1 - pair.second;
    renumbered.insert({std::min(a, b), std::max(a, b)});
  }
  EXPECT_EQ(renumbered, expected);
}

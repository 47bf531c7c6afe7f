/*
 * Checks the edges between graph nodes, and the bridges that join separate parts, against
 * hand-made cases and against plain reference versions. The references go through every pair of
 * nodes, which is slow but easy to follow. Results must match exactly: the same edges, in the same
 * order, with equal distances. Random layouts come from engines with fixed seeds, so a failing
 * round can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "korvane_skeleton/graph_edges.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "scatter_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace ksk = korvane_skeleton;

namespace
{

// The nodes all share one name, as the expected edges refer to them by index.
kr::NodeRecord node(double x, double y)
{
  kr::NodeRecord record;
  record.name = "n";
  record.x = x;
  record.y = y;
  record.type = kr::kGridNodeType;
  return record;
}

// With the origin at zero, x divided by the resolution is the column: 1.35 m at 0.05 m per pixel
// is column 27.
const kr::MapOrigin kOrigin{0.0, 0.0};

}  // namespace

TEST(SkeletonGraphEdges, PairsInRangeAndSightInIndexOrder)
{
  // 40 x 40 px at 0.05 m: 2 m square, free.
  const kr::Grid<float> open(40, 40, 0.0f);
  // The edge length is left to its default, so the 0.57 cases below also pin that default.
  auto edges = [&](const std::vector<kr::NodeRecord> & nodes, const kr::Grid<float> & grid) {
      return ksk::connect_graph_nodes(nodes, grid, 0.05, kOrigin, 40, 40);
    };
  EXPECT_TRUE(edges({}, open).empty());
  EXPECT_TRUE(edges({node(0.5, 0.5)}, open).empty());

  // Exactly the limit apart is connected, the next double beyond it is not.
  EXPECT_EQ(
    edges({node(0.0, 0.2), node(0.57, 0.2)}, open),
    (std::vector<kr::EdgeTriple>{{0, 1, 0.57}, {1, 0, 0.57}}));
  EXPECT_TRUE(edges({node(0.0, 0.2), node(std::nextafter(0.57, 1.0), 0.2)}, open).empty());

  // A blocked cell between two close nodes.
  kr::Grid<float> wall = open;
  for (int r = 0; r < 40; ++r) {
    // The column lies at about x = 1.0 m. The two nodes on either side are 0.4 m apart, well
    // within the limit, so only the line check can refuse them.
    wall(r, 20) = 1.0f;
  }
  EXPECT_TRUE(edges({node(0.8, 1.0), node(1.2, 1.0)}, wall).empty());

  // Three mutually close nodes: by i, then by j, each pair both ways; distances unrounded.
  const std::vector<kr::NodeRecord> three = {node(0.5, 0.5), node(0.9, 0.5), node(0.9, 0.9)};
  const double side = 0.9 - 0.5;
  const double diagonal = std::sqrt(side * side + side * side);
  EXPECT_EQ(diagonal, 0.5656854249492381);  // written into the file as 0.566
  EXPECT_EQ(
    edges(three, open),
    (std::vector<kr::EdgeTriple>{
      {0, 1, side}, {1, 0, side}, {0, 2, diagonal}, {2, 0, diagonal}, {1, 2, side},
      {2, 1, side}}));
}

TEST(SkeletonGraphEdges, SameEdgesAsTestingEveryPair)
{
  // One engine feeds the random layouts in turn, so adding or moving one changes the positions
  // drawn for those after it.
  std::mt19937 engine(37);
  kr::Grid<float> grid(60, 60, 0.0f);
  // The wall covers rows 10 to 49 only, which leaves lines free past either end.
  for (int r = 10; r < 50; ++r) {
    grid(r, 30) = 1.0f;
  }
  auto uniform = [&engine](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(engine);
    };
  struct Layout
  {
    const char * name;
    double max_length;
    std::function<kr::NodeRecord(int)> place;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each layout aims at a place where a search by cells could differ from testing every pair. On
  // the cell boundaries, k = 7 lands at (0.57, 0.57) and k = 37 at (0.57, 0.285). With the zero
  // limit, k and k + 16 share a position, so there are pairs at distance 0, which still count as
  // in range.
  const Layout layouts[] = {
    {"scattered over the map", 0.57, [&](int) {return node(uniform(0.0, 3.0), uniform(0.0, 3.0));}},
    // Nodes on the lines between search cells, and pairs exactly one length apart across them.
    {"on cell boundaries", 0.57,
      [&](int k) {return node(0.57 * (k % 6), 0.57 * (k / 6 % 6) + (k < 36 ? 0.0 : 0.285));}},
    {"left of the first column and right of the last", 0.57,
      [&](int k) {return node(k % 2 == 0 ? uniform(0.0, 0.1) : uniform(2.9, 3.0), uniform(0.0, 3.0));}},
    {"below the origin", 0.57, [&](int) {return node(uniform(-3.0, 0.0), uniform(-2.0, 1.0));}},
    {"spread wide, mostly empty cells", 0.57,
      [&](int k) {return node(k % 10 == 0 ? uniform(0.0, 5000.0) : uniform(0.0, 2.0), uniform(0.0, 2.0));}},
    {"all in one cell", 0.57, [&](int) {return node(uniform(1.0, 1.2), uniform(1.0, 1.2));}},
    {"longer limit than the map", 10.0, [&](int) {return node(uniform(0.0, 3.0), uniform(0.0, 3.0));}},
    {"zero limit, repeated positions", 0.0,
      [&](int k) {return node(0.25 * (k % 4), 0.25 * (k / 4 % 4));}},
    {"a position that is not a number", 0.57,
      [&](int k) {return k == 7 ? node(nan, 1.0) : node(uniform(0.0, 3.0), uniform(0.0, 3.0));}},
  };
  for (const Layout & layout : layouts) {
    for (int round = 0; round < 5; ++round) {
      std::vector<kr::NodeRecord> nodes;
      for (int k = 0; k < 120; ++k) {
        nodes.push_back(layout.place(k));
      }
      std::vector<kr::EdgeTriple> expected;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (std::size_t j = i + 1; j < nodes.size(); ++j) {
          const double dx = nodes[i].x - nodes[j].x;
          const double dy = nodes[i].y - nodes[j].y;
          const double d = std::sqrt(dx * dx + dy * dy);
          // A NaN coordinate makes d NaN and this comparison false, so such a node gets no edge.
          // The limit itself is included.
          if (d <= layout.max_length &&
            kr::LineCheck(grid, 0.05, kOrigin, ksk::kCoordinatePrecision)(
              {nodes[i].x, nodes[i].y}, {nodes[j].x, nodes[j].y}))
          {
            expected.push_back({i, j, d});
            expected.push_back({j, i, d});
          }
        }
      }
      ASSERT_EQ(
        ksk::connect_graph_nodes(nodes, grid, 0.05, kOrigin, 60, 60, layout.max_length),
        expected) << layout.name << ", round " << round;
    }
  }
}

namespace
{

// The distance as the edge search computes it.
double distance(const kr::NodeRecord & a, const kr::NodeRecord & b)
{
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// A pair edge may be up to 0.57 m long here. A bridge may be longer, up to the bridge length, but
// is added only between parts that are not yet joined.
TEST(SkeletonGraphEdges, BridgesJoinPartsAfterThePairEdges)
{
  // 60 x 60 px at 0.05 m: 3 m square, free unless a column is blocked.
  const kr::Grid<float> open(60, 60, 0.0f);
  kr::Grid<float> column_27 = open;  // x = 1.35 m
  for (int r = 0; r < 60; ++r) {
    column_27(r, 27) = 1.0f;
  }
  // The gap of 0.7 m between the last two is beyond 0.57 m, so the third node stays apart unless a
  // bridge is allowed.
  const std::vector<kr::NodeRecord> three = {node(0.5, 1), node(1, 1), node(1.7, 1)};
  const std::vector<kr::NodeRecord> four = {node(0.5, 1), node(1, 1), node(1, 1.9), node(1.7, 1.2)};
  // Steps of 0.5 m join all four through pair edges. Nodes 0 and 2 are 1.0 m apart, within the
  // bridge length, but already in one part.
  const std::vector<kr::NodeRecord> chain = {node(0.5, 1), node(1, 1), node(1.5, 1), node(2, 1)};
  struct Case
  {
    const char * what;
    std::vector<kr::NodeRecord> nodes;
    const kr::Grid<float> * grid;
    double bridge_length;
    std::vector<std::pair<std::size_t, std::size_t>> connections;  // each written both ways
  };
  const std::vector<Case> cases = {
    {"a bridge after the pair edges", three, &open, 1.14, {{0, 1}, {1, 2}}},
    {"a blocked column between the parts: none", three, &column_27, 1.14, {{0, 1}}},
    // (1, 3) at 0.73 m, then (1, 2) at 0.9 m; (2, 3) and (0, 2) then find one part.
    {"shortest first, each joining two parts", four, &open, 1.14, {{0, 1}, {1, 3}, {1, 2}}},
    {"a chain within the edge length: nothing added", chain, &open, 1.14,
      {{0, 1}, {1, 2}, {2, 3}}},
    {"no bridge length: no bridges", three, &open, 0.0, {{0, 1}}},
    {"a bridge length below the pair: none", three, &open, 0.69, {{0, 1}}},
  };
  for (const Case & c : cases) {
    std::vector<kr::EdgeTriple> expected;
    for (const auto & [i, j] : c.connections) {
      expected.push_back({i, j, distance(c.nodes[i], c.nodes[j])});
      expected.push_back({j, i, distance(c.nodes[i], c.nodes[j])});
    }
    EXPECT_EQ(
      ksk::connect_graph_nodes(c.nodes, *c.grid, 0.05, kOrigin, 60, 60, 0.57, c.bridge_length),
      expected) << c.what;
  }
  // Twice the larger of the edge length and the spacing.
  EXPECT_EQ(ksk::bridge_length_for_spacing(0.4), 1.14);
  EXPECT_EQ(ksk::bridge_length_for_spacing(1.0), 2.0);
}

TEST(SkeletonGraphEdges, SameBridgesAsAPlainReading)
{
  std::mt19937 engine(58);
  kr::Grid<float> grid(60, 60, 0.0f);
  for (int r = 10; r < 50; ++r) {
    grid(r, 30) = 1.0f;
  }
  std::uniform_real_distribution<double> place(0.0, 3.0);
  // Node count and limits grow together, from sparse to dense: round 0 has 60 nodes and a limit of
  // 0.2 m, round 19 has 79 nodes and 0.58 m.
  for (int round = 0; round < 20; ++round) {
    std::vector<kr::NodeRecord> nodes;
    for (int k = 0; k < 60 + round; ++k) {
      nodes.push_back(node(place(engine), place(engine)));
    }
    const double max_length = 0.2 + 0.02 * round;
    const double bridge_length = 2.0 * max_length;
    auto clear = [&](std::size_t i, std::size_t j) {
        return kr::LineCheck(grid, 0.05, kOrigin, ksk::kCoordinatePrecision)(
          {nodes[i].x, nodes[i].y}, {nodes[j].x, nodes[j].y});
      };
    // Every pair, then the parts by relabelling, then every pair again in the order of
    // (d, i, j).
    std::vector<kr::EdgeTriple> expected;
    std::vector<std::size_t> part(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      part[i] = i;
    }
    // old is a copy because the loop overwrites part[from] on its way. With labels {0, 1, 2},
    // merge(0, 1) gives {1, 1, 2}, and merge(1, 2) then moves both, giving {2, 2, 2}.
    const auto merge = [&](std::size_t from, std::size_t to) {
        const std::size_t old = part[from];
        for (std::size_t & p : part) {
          p = p == old ? part[to] : p;
        }
      };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (std::size_t j = i + 1; j < nodes.size(); ++j) {
        const double d = distance(nodes[i], nodes[j]);
        if (d <= max_length && clear(i, j)) {
          expected.push_back({i, j, d});
          expected.push_back({j, i, d});
          merge(i, j);
        }
      }
    }
    std::vector<std::tuple<double, std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (std::size_t j = i + 1; j < nodes.size(); ++j) {
        // Pairs already joined by pair edges drop out here. Line of sight is left for the loop
        // below, where it is needed only for pairs still in separate parts.
        if (part[i] != part[j] && distance(nodes[i], nodes[j]) <= bridge_length) {
          pairs.emplace_back(distance(nodes[i], nodes[j]), i, j);
        }
      }
    }
    std::sort(pairs.begin(), pairs.end());
    for (const auto & [d, i, j] : pairs) {
      // The parts are compared again because an earlier bridge may have joined them: once 0-1 and
      // 1-2 are bridged, a longer 0-2 is skipped.
      if (part[i] != part[j] && clear(i, j)) {
        expected.push_back({i, j, d});
        expected.push_back({j, i, d});
        merge(i, j);
      }
    }
    ASSERT_EQ(
      ksk::connect_graph_nodes(nodes, grid, 0.05, kOrigin, 60, 60, max_length, bridge_length),
      expected) << "round " << round;
  }
}

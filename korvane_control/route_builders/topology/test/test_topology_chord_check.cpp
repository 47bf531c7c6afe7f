#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_route_builders/segment_check.hpp"
#include "korvane_topology/chord_check.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::mask_of;

namespace
{

// An L-shaped site of 11 x 11 pixels at 0.1 m: `free` marks the free pixels ('#'), `ridge`
// the ridge pixels along its middle; the nodes stand on ridge pixels (2, 2) and (8, 8).
struct LSite
{
  kr::Grid<float> inflated;
  kr::Grid<std::uint8_t> ridge;
  kr::Grid<double> distance;
  kt::MapGeometry map{0.1, kr::MapOrigin{0.0, 0.0}, 11, 11};
  std::vector<kt::GraphNode> nodes;

  LSite(const std::vector<std::string> & free, const std::vector<std::string> & ridge_rows)
  : inflated(11, 11, 1.0f), ridge(mask_of(ridge_rows)), distance(11, 11, 0.1)
  {
    const kr::Grid<std::uint8_t> open = mask_of(free);
    for (int r = 0; r < 11; ++r) {
      for (int c = 0; c < 11; ++c) {
        inflated(r, c) = open(r, c) != 0 ? 0.0f : 1.0f;
      }
    }
    for (const kr::PixelPoint & at : {kr::PixelPoint{2, 2}, kr::PixelPoint{8, 8}}) {
      EXPECT_GE(kt::add_node_at_raw_pixel(
          nodes, "n" + std::to_string(nodes.size()), kt::kEndpointType, at.row, at.col, ridge,
          distance, map), 0);
    }
  }

  bool in_sight(const kt::GraphNode & a, const kt::GraphNode & b) const
  {
    return kr::LineCheck(inflated, map.resolution, map.origin)({a.x, a.y}, {b.x, b.y});
  }
};

// A corridor three pixels wide along row 2 and down column 8.
const std::vector<std::string> kWideFree = {
  "...........",
  ".#########.",
  ".#########.",
  ".#########.",
  ".......###.",
  ".......###.",
  ".......###.",
  ".......###.",
  ".......###.",
  ".......###.",
  "...........",
};
const std::vector<std::string> kWideRidge = {
  "...........",
  "...........",
  "..#######..",
  "........#..",
  "........#..",
  "........#..",
  "........#..",
  "........#..",
  "........#..",
  "...........",
  "...........",
};

}  // namespace

TEST(ChordCheck, ABlockedChordBendsAlongTheTrace)
{
  LSite site(kWideFree, kWideRidge);
  const std::vector<kt::GraphEdge> edges = {{0, 1, 0.6 * std::sqrt(2.0)}};
  ASSERT_FALSE(site.in_sight(site.nodes[0], site.nodes[1]));
  const kt::BentChords bent = kt::bend_blocked_chords(
    site.nodes, edges, site.ridge, site.distance, site.inflated, site.map);
  // One bend at the corner of the trace: two straight pieces.
  ASSERT_EQ(bent.nodes.size(), 3u);
  EXPECT_EQ(bent.nodes[2].name, "sample_bend_1");
  EXPECT_EQ(bent.nodes[2].type, "sample");
  ASSERT_EQ(bent.edges.size(), 2u);
  EXPECT_EQ(bent.edges[0].a_idx, 0);
  EXPECT_EQ(bent.edges[0].b_idx, 2);
  EXPECT_EQ(bent.edges[1].a_idx, 2);
  EXPECT_EQ(bent.edges[1].b_idx, 1);
  for (const kt::GraphEdge & edge : bent.edges) {
    const kt::GraphNode & a = bent.nodes[static_cast<std::size_t>(edge.a_idx)];
    const kt::GraphNode & b = bent.nodes[static_cast<std::size_t>(edge.b_idx)];
    EXPECT_TRUE(site.in_sight(a, b)) << a.name << " - " << b.name;
    EXPECT_DOUBLE_EQ(edge.length_m, std::hypot(a.x - b.x, a.y - b.y));
  }
}

TEST(ChordCheck, ClearChordsStayAndUnclearableOnesGo)
{
  // One pixel wide, the corridor turns its corner on a diagonal step between two blocked
  // pixels, (8, 2) and (7, 3), so no straight piece can follow it.
  std::vector<std::string> narrow_free(11, "...........");
  narrow_free[2] = "..######...";
  for (int r = 3; r <= 8; ++r) {
    narrow_free[static_cast<std::size_t>(r)][8] = '#';
  }
  LSite narrow(narrow_free, narrow_free);
  const std::vector<kt::GraphEdge> blocked = {{0, 1, 1.0}};
  const kt::BentChords dropped = kt::bend_blocked_chords(
    narrow.nodes, blocked, narrow.ridge, narrow.distance, narrow.inflated, narrow.map);
  EXPECT_TRUE(dropped.edges.empty());
  EXPECT_EQ(dropped.nodes.size(), 2u);

  // A chord in sight is kept as it is, its stored length too.
  LSite wide(kWideFree, kWideRidge);
  const int third = static_cast<int>(wide.nodes.size());
  ASSERT_GE(kt::add_node_at_raw_pixel(
      wide.nodes, "n2", kt::kEndpointType, 2, 8, wide.ridge, wide.distance, wide.map), 0);
  const std::vector<kt::GraphEdge> clear = {{0, third, 123.0}, {third, 1, 0.5}};
  const kt::BentChords kept = kt::bend_blocked_chords(
    wide.nodes, clear, wide.ridge, wide.distance, wide.inflated, wide.map);
  EXPECT_EQ(kept.nodes.size(), 3u);
  ASSERT_EQ(kept.edges.size(), 2u);
  EXPECT_EQ(kept.edges[0], clear[0]);
  EXPECT_EQ(kept.edges[1], clear[1]);
}

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "korvane_topology/node_placement.hpp"
#include "korvane_topology/trace_flooding.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::mask_of;

namespace
{

const kt::MapGeometry kMap{0.1, kr::MapOrigin{0.0, 0.0}, 8, 8};

// A node standing on trace pixel (row, col), or one with only an image pixel, or bare.
struct NodeSpec
{
  enum Kind {kOnTrace, kImageOnly, kBare} kind;
  int row = 0;
  int col = 0;
};

std::vector<kt::GraphNode> nodes_of(const std::vector<NodeSpec> & specs)
{
  std::vector<kt::GraphNode> nodes;
  for (const NodeSpec & spec : specs) {
    kt::GraphNode node;
    node.name = "n" + std::to_string(nodes.size());
    const kr::MapPoint p = kr::image_to_map_frame(spec.col, spec.row, kMap.resolution, kMap.origin,
      kMap.img_width, kMap.img_height);
    node.x = p.x;
    node.y = p.y;
    if (spec.kind != NodeSpec::kBare) {
      node.img_x = spec.col;
      node.img_y = spec.row;
    }
    if (spec.kind == NodeSpec::kOnTrace) {
      node.trace_x = spec.col;
      node.trace_y = spec.row;
    }
    nodes.push_back(node);
  }
  return nodes;
}

// Edges as (start, end) with the straight length checked against the node positions.
std::vector<std::pair<std::int64_t, std::int64_t>> pairs_of(
  const std::vector<kt::GraphEdge> & edges, const std::vector<kt::GraphNode> & nodes)
{
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const kt::GraphEdge & e : edges) {
    const kt::GraphNode & a = nodes[static_cast<std::size_t>(e.a_idx)];
    const kt::GraphNode & b = nodes[static_cast<std::size_t>(e.b_idx)];
    EXPECT_DOUBLE_EQ(e.length_m, std::hypot(a.x - b.x, a.y - b.y));
    pairs.emplace_back(e.a_idx, e.b_idx);
  }
  return pairs;
}

}  // namespace

TEST(TraceFlooding, NeighboursAlongTheTrace)
{
  using N = NodeSpec;
  struct Case
  {
    const char * what;
    std::vector<std::string> trace;
    std::vector<NodeSpec> nodes;
    std::vector<std::pair<std::int64_t, std::int64_t>> edges;
  };
  const std::vector<std::string> run = {"........", ".#####..", "........"};
  const std::vector<Case> cases = {
    {"no nodes", run, {}, {}},
    {"one node", run, {{N::kOnTrace, 1, 1}}, {}},
    {"five-pixel run: the right flood finds the left one's claim",
      run, {{N::kOnTrace, 1, 1}, {N::kOnTrace, 1, 5}}, {{1, 0}}},
    {"three nodes: left-middle and middle-right, never left-right", run,
      {{N::kOnTrace, 1, 1}, {N::kOnTrace, 1, 3}, {N::kOnTrace, 1, 5}}, {{1, 0}, {2, 1}}},
    {"a seed already held floods nothing", run,
      {{N::kOnTrace, 1, 1}, {N::kOnTrace, 1, 5}, {N::kOnTrace, 1, 1}}, {{1, 0}}},
    {"image pixel snapped onto the trace", run,
      {{N::kImageOnly, 2, 1}, {N::kOnTrace, 1, 5}}, {{1, 0}}},
    {"unseeded nodes: bare, and no trace pixel within 12", {
        ".....................", ".##..................", ".....................",
        ".....................", ".....................", ".....................",
        ".....................", ".....................", ".....................",
        ".....................", ".....................", ".....................",
        ".....................", ".....................", ".....................",
        "...................#."},
      {{N::kBare, 0, 0}, {N::kImageOnly, 1, 15}, {N::kOnTrace, 1, 1}, {N::kOnTrace, 1, 2},
        {N::kOnTrace, 15, 19}}, {{2, 3}}},
    {"two components that do not touch", {"##.##"},
      {{N::kOnTrace, 0, 0}, {N::kOnTrace, 0, 4}}, {}},
    {"territories touching only diagonally", {"##..", "..##"},
      {{N::kOnTrace, 0, 0}, {N::kOnTrace, 1, 3}}, {{0, 1}}},
  };
  for (const Case & tc : cases) {
    const kr::Grid<std::uint8_t> trace = mask_of(tc.trace);
    const kr::Grid<double> distance(trace.rows(), trace.cols(), 0.5);
    const std::vector<kt::GraphNode> nodes = nodes_of(tc.nodes);
    EXPECT_EQ(pairs_of(kt::build_edges_by_multisource_dijkstra(nodes, trace, trace, distance), nodes),
      tc.edges) << tc.what;
  }
}

TEST(TraceFlooding, ThinsTheRawMaskItself)
{
  // A three-pixel-wide band thins to its middle row; the nodes stand on its ends.
  const kr::Grid<std::uint8_t> band = mask_of({
      "..........", ".########.", ".########.", ".########.", ".........."});
  const kr::Grid<double> distance(band.rows(), band.cols(), 0.5);
  const std::vector<kt::GraphNode> nodes =
    nodes_of({{NodeSpec::kImageOnly, 1, 1}, {NodeSpec::kImageOnly, 3, 8}});
  EXPECT_EQ(pairs_of(kt::build_edges_by_multisource_dijkstra(nodes, band, distance), nodes),
    (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}}));
  EXPECT_TRUE(kt::build_edges_by_multisource_dijkstra(
      nodes, kr::Grid<std::uint8_t>(5, 10, 0), distance).empty());
}

TEST(TracePath, ShortestPathOnTheTrace)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> trace;
    kr::PixelPoint start;  // {col, row}
    kr::PixelPoint goal;
    std::vector<std::pair<int, int>> path;  // (row, col)
  };
  const std::vector<Case> cases = {
    {"start = goal off the trace", {"...", "..."}, {1, 1}, {1, 1}, {{1, 1}}},
    {"start off the trace", {"##.", "..."}, {2, 0}, {0, 0}, {}},
    {"goal outside the grid", {"##.", "..."}, {0, 0}, {5, 0}, {}},
    {"different components", {"#.#", "#.#"}, {0, 0}, {2, 0}, {}},
    {"L corner takes the diagonal", {"#..", "#..", "###"}, {0, 0}, {2, 2},
      {{0, 0}, {1, 0}, {2, 1}, {2, 2}}},
    {"equal routes: the first found, row order", {"###", "#.#", "###"}, {0, 0}, {2, 2},
      {{0, 0}, {0, 1}, {1, 2}, {2, 2}}},
    {"around a gap", {"#.#", "#.#", "###"}, {0, 0}, {2, 0},
      {{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 2}}},
  };
  for (const Case & tc : cases) {
    std::vector<std::pair<int, int>> path;
    for (const kr::PixelPoint & p : kt::dijkstra_path_on_trace(mask_of(tc.trace), tc.start, tc.goal)) {
      path.emplace_back(p.row, p.col);
    }
    EXPECT_EQ(path, tc.path) << tc.what;
  }
}

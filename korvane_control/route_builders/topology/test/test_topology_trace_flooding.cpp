/*
 * Checks the flood that links nodes lying next to each other along a trace, and the shortest-path
 * search between two trace pixels. Hand-drawn traces fix the edges, their order and their
 * orientation. Random traces then compare the library's flood with literal_flood, a plain form of
 * the same algorithm, and one reused TracePathSearch with single searches. nodes_of turns short
 * specs into nodes, and pairs_of reduces edges to index pairs after checking their lengths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "korvane_topology/node_placement.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "korvane_topology/trace_flooding.hpp"
#include "../src/trace_paths.hpp"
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
  // kOnTrace sets both pixels, kImageOnly leaves the trace pixel to be searched for, and kBare has
  // neither and so cannot seed the flood. Row and column give the map position for all three.
  enum Kind {kOnTrace, kImageOnly, kBare} kind;
  int row = 0;
  int col = 0;
};

std::vector<kt::GraphNode> nodes_of(
  const std::vector<NodeSpec> & specs, const kt::MapGeometry & map = kMap)
{
  std::vector<kt::GraphNode> nodes;
  for (const NodeSpec & spec : specs) {
    kt::GraphNode node;
    // The size before the push is the node's index, so n3 is nodes[3].
    node.name = "n" + std::to_string(nodes.size());
    // Takes the column before the row, the reverse of NodeSpec.
    const kr::MapPoint p = kr::image_to_map_frame(spec.col, spec.row, map.resolution, map.origin,
      map.img_width, map.img_height);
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
    // An edge's length is the straight distance between its nodes, not the way along the trace. A
    // mismatch is reported without ending the loop.
    EXPECT_DOUBLE_EQ(e.length_m, std::hypot(a.x - b.x, a.y - b.y));
    pairs.emplace_back(e.a_idx, e.b_idx);
  }
  return pairs;
}

}  // namespace

// All seeds grow together, nearest pixel first and the lower node index on ties. On the five-pixel
// run node 0 claims column 2 and node 1 column 4, both at distance 1; node 0 then claims column 3,
// and node 1, next in turn, finds it taken and asks for the edge (1, 0). The node whose flood does
// the finding comes first in the edge.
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
  // In the unseeded case the image pixel (1, 15) is 13 columns from (1, 2) and 14 rows from (15,
  // 19), both beyond the search reach of 12.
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
    // A flat clearance, so it cannot favour one pixel over another when a node is snapped to the
    // trace.
    const kr::Grid<double> distance(trace.rows(), trace.cols(), 0.5);
    const std::vector<kt::GraphNode> nodes = nodes_of(tc.nodes);
    // The trace is handed over ready-made here; the form with one mask fewer derives it by
    // thinning, as the next test checks.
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
  // The nodes sit on opposite corners of the band, rows 1 and 3, off the thinned middle row, so
  // both have to be snapped before they can seed.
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
    // Written row first, while start and goal are written column first.
    std::vector<std::pair<int, int>> path;  // (row, col)
  };
  // A straight step costs 1 and a diagonal one the square root of 2. In the L the diagonal from
  // (1, 0) to (2, 1) makes the path about 3.41 long, against 4 through the corner pixel. A start
  // equal to the goal returns that one pixel without looking at the trace.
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

namespace
{

// The flood as it is written out: owner and distance grids, one heap of (distance, owner, row,
// column), an edge asked for at every meeting.
std::vector<kt::GraphEdge> literal_flood(
  const std::vector<kt::GraphNode> & nodes, const kr::Grid<std::uint8_t> & trace,
  const kr::Grid<double> & distance_m)
{
  std::vector<kt::GraphEdge> edges;
  // -1 marks an unclaimed pixel. A pixel is claimed when it is pushed and keeps that owner and
  // distance for good; nothing is relaxed later, so the order in which the heap is emptied decides
  // the territories.
  kr::Grid<std::int32_t> owner(trace.rows(), trace.cols(), -1);
  kr::Grid<double> dist(trace.rows(), trace.cols(), std::numeric_limits<double>::infinity());
  using Entry = std::tuple<double, std::int32_t, int, int>;
  // std::greater makes the smallest tuple come out first, and comparing owner, row and column
  // after the distance gives ties one fixed order.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto seed = kt::get_node_trace_pixel(nodes[i], trace, distance_m);
    // Of several nodes on one pixel the first keeps it; the others never enter the heap and get no
    // edges.
    if (seed && owner(seed->row, seed->col) == -1) {
      owner(seed->row, seed->col) = static_cast<std::int32_t>(i);
      dist(seed->row, seed->col) = 0.0;
      heap.emplace(0.0, static_cast<std::int32_t>(i), seed->row, seed->col);
    }
  }
  kt::SeenEdges seen;
  while (!heap.empty()) {
    // Copies the entry, which must happen before pop removes it.
    const auto [d, o, row, col] = heap.top();
    heap.pop();
    for (const kr::NeighbourOffset & step : kr::kNeighbourOffsets8) {
      const int rr = row + step.dy;
      const int cc = col + step.dx;
      // The bounds check has to come first, as the second half reads the grid.
      if (!trace.contains(rr, cc) || trace(rr, cc) == 0) {
        continue;
      }
      if (owner(rr, cc) == -1) {
        owner(rr, cc) = o;
        dist(rr, cc) = d + std::hypot(step.dx, step.dy);
        heap.emplace(dist(rr, cc), o, rr, cc);
      } else if (owner(rr, cc) != o) {
        // Both territories ask for the same edge many times over; seen lets the first request
        // through, so the first meeting fixes orientation and place in the list.
        kt::add_straight_edge(edges, nodes, o, owner(rr, cc), seen);
      }
    }
  }
  return edges;
}

struct RandomTrace
{
  kr::Grid<std::uint8_t> trace;
  std::vector<kr::PixelPoint> pixels;
};

RandomTrace random_trace(std::mt19937 & engine, int k)
{
  // The last argument rises from 0.3 at k = 0 to 0.536 at k = 59, the highest round used here.
  RandomTrace t{kt::thin_mask_for_topology(
      topology_test::random_blobs(engine, 26, 33, 0.3 + 0.004 * k)), {}};
  for (int r = 0; r < t.trace.rows(); ++r) {
    for (int c = 0; c < t.trace.cols(); ++c) {
      if (t.trace(r, c)) {
        t.pixels.push_back(kr::PixelPoint{c, r});
      }
    }
  }
  return t;
}

}  // namespace

TEST(TraceFlooding, EqualsTheHeapFormOnRandomTraces)
{
  std::mt19937 engine(2027);
  for (int k = 0; k < 60; ++k) {
    const RandomTrace t = random_trace(engine, k);
    // Without a pixel the upper bound size() - 1 below would wrap around.
    if (t.pixels.empty()) {
      continue;
    }
    // Nodes on trace pixels (some on the same pixel), beside the trace or off it.
    std::vector<NodeSpec> specs;
    std::uniform_int_distribution<std::size_t> pick(0, t.pixels.size() - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int n = 0; n < 4 + k; ++n) {
      const kr::PixelPoint p = t.pixels[pick(engine)];
      const int what = kind(engine);
      // Of the ten values 0 to 6 put the node on the trace, 7 gives only the image pixel, 8 shifts
      // that two columns right, held to the last column, and 9 leaves the node bare.
      specs.push_back(NodeSpec{what < 7 ? NodeSpec::kOnTrace : what < 9 ? NodeSpec::kImageOnly :
          NodeSpec::kBare, p.row, std::min(p.col + (what == 8 ? 2 : 0), t.trace.cols() - 1)});
    }
    const std::vector<kt::GraphNode> nodes = nodes_of(specs,
      kt::MapGeometry{0.1, kr::MapOrigin{0.0, 0.0}, t.trace.cols(), t.trace.rows()});
    const kr::Grid<double> distance(t.trace.rows(), t.trace.cols(), 0.5);
    // Compares whole edges in order, so a change in tie-breaking shows up even if the same nodes
    // are linked.
    EXPECT_EQ(kt::build_edges_by_multisource_dijkstra(nodes, t.trace, t.trace, distance),
      literal_flood(nodes, t.trace, distance)) << k;
  }
}

TEST(TracePath, OneSearchOverManyPairsEqualsSingleSearches)
{
  std::mt19937 engine(77);
  for (int k = 0; k < 20; ++k) {
    const RandomTrace t = random_trace(engine, k);
    if (t.pixels.empty()) {
      continue;
    }
    // One object answers all 40 queries of a trace, so anything an earlier query leaves behind
    // would show as a difference from the fresh search.
    kt::TracePathSearch search(t.trace);
    std::uniform_int_distribution<std::size_t> pick(0, t.pixels.size() - 1);
    for (int q = 0; q < 40; ++q) {
      const kr::PixelPoint a = t.pixels[pick(engine)];
      // Now and then an end off the trace.
      const kr::PixelPoint b = q % 10 == 9 ? kr::PixelPoint{0, 0} : t.pixels[pick(engine)];
      ASSERT_EQ(search.path(a, b), kt::dijkstra_path_on_trace(t.trace, a, b)) << k << " " << q;
    }
  }
}

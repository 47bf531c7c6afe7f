/*
 * Checks how graph edges are split by sample nodes placed at even spacing along a ridge trace. The
 * function appends the samples to the caller's node list and returns the new edges, so each test
 * builds its nodes first and reads both the list and the result afterwards. Edges are handled in
 * input order, and the samples of earlier ones affect later ones, both by occupying pixels and by
 * taking up indices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvane_topology/densification.hpp"
#include "raw_graph_fixtures.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::mask_of;
using topology_test::node_lines;

namespace
{

const kt::MapGeometry kMap{0.1, kr::MapOrigin{0.0, 0.0}, 8, 6};

// A node made on ridge pixel (row, col), standing on the trace there.
void add_node(std::vector<kt::GraphNode> & nodes, const kr::Grid<std::uint8_t> & ridges,
  const kr::Grid<double> & distance, int row, int col)
{
  // ASSERT_GE needs a function returning void, and its failure leaves only this helper, not the
  // calling test.
  ASSERT_GE(kt::add_node_at_raw_pixel(nodes, "n" + std::to_string(nodes.size()), kt::kEndpointType,
    row, col, ridges, distance, kMap, 1, kr::PixelPoint{col, row}), 0);
}

// Leaves out the lengths, which the table test checks separately against the node positions.
std::vector<std::pair<std::int64_t, std::int64_t>> pairs_of(const std::vector<kt::GraphEdge> & edges)
{
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const kt::GraphEdge & e : edges) {
    pairs.emplace_back(e.a_idx, e.b_idx);
  }
  return pairs;
}

}  // namespace

TEST(Densification, ChainsAlongTheTrace)
{
  using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case
  {
    const char * what;
    std::vector<std::string> trace;   // also the ridges
    std::vector<std::pair<int, int>> nodes;  // (row, col)
    Pairs input;
    double spacing_m;
    Pairs edges;
    std::vector<std::string> new_nodes;
  };
  // One straight ridge along row 1, columns 0 to 5.
  const std::vector<std::string> run = {"........", "######..", "........"};
  // A ridge along row 2 with a branch down column 3, so two edges starting at (2, 0) share their
  // first pixels.
  const std::vector<std::string> fork = {
    "........", "........", "#######.", "...#....", "...#....", "...#...."};
  // At 0.1 m per pixel, 0.2 m is a sample every 2 pixels, counted from the edge's first node: from
  // column 0 they fall on 2 and 4, but the reversed edge starts at column 5 and gives 3 and 1. In
  // the fork, the second edge finds (2, 2) taken, skips it without linking to that sample, and
  // adds only (4, 3). In the last row index 4 does not exist at the start; it is the second sample
  // of the first edge.
  const std::vector<Case> cases = {
    {"columns 0 to 5 at 2.0 px", run, {{1, 0}, {1, 5}}, {{0, 1}}, 0.2, {{0, 2}, {2, 3}, {3, 1}},
      {"sample_dense_1 sample (1, 2) t=(1, 2)", "sample_dense_2 sample (1, 4) t=(1, 4)"}},
    {"at 2.5 px: 2.5 rounds to 2, the end node's pixel refused", run, {{1, 0}, {1, 5}}, {{0, 1}},
      0.25, {{0, 2}, {2, 1}}, {"sample_dense_1 sample (1, 2) t=(1, 2)"}},
    {"at 3.5 px: 3.5 rounds to 4", run, {{1, 0}, {1, 5}}, {{0, 1}}, 3.5 * 0.1, {{0, 2}, {2, 1}},
      {"sample_dense_1 sample (1, 4) t=(1, 4)"}},
    {"path shorter than the spacing", run, {{1, 0}, {1, 5}}, {{0, 1}}, 1.0, {{0, 1}}, {}},
    {"the reverse of a handled pair adds nothing", run, {{1, 0}, {1, 5}}, {{1, 0}, {0, 1}}, 0.2,
      {{1, 2}, {2, 3}, {3, 0}},
      {"sample_dense_1 sample (1, 3) t=(1, 3)", "sample_dense_2 sample (1, 1) t=(1, 1)"}},
    {"a pair that is not joined on the trace stays straight", {"###.##"}, {{0, 0}, {0, 5}},
      {{0, 1}}, 0.1, {{0, 1}}, {}},
    {"shared trace pixels: the earlier sample's pixel refused, others still used", fork,
      {{2, 0}, {2, 6}, {5, 3}}, {{0, 1}, {0, 2}}, 0.2, {{0, 3}, {3, 4}, {4, 1}, {0, 5}, {5, 2}},
      {"sample_dense_1 sample (2, 2) t=(2, 2)", "sample_dense_2 sample (2, 4) t=(2, 4)",
        "sample_dense_3 sample (4, 3) t=(4, 3)"}},
    {"an index beyond the nodes that an earlier edge's sample fills is searched on the trace",
      fork, {{2, 0}, {2, 6}, {5, 3}}, {{0, 1}, {4, 2}}, 0.2,
      {{0, 3}, {3, 4}, {4, 1}, {4, 5}, {5, 2}},
      {"sample_dense_1 sample (2, 2) t=(2, 2)", "sample_dense_2 sample (2, 4) t=(2, 4)",
        "sample_dense_3 sample (4, 3) t=(4, 3)"}},
  };
  for (const Case & tc : cases) {
    const kr::Grid<std::uint8_t> trace = mask_of(tc.trace);
    const kr::Grid<double> distance(trace.rows(), trace.cols(), 0.4);
    std::vector<kt::GraphNode> nodes;
    for (const auto & [row, col] : tc.nodes) {
      add_node(nodes, trace, distance, row, col);
    }
    std::vector<kt::GraphEdge> input;
    for (const auto & [a, b] : tc.input) {
      // 9.0 matches no real distance here, so a length copied from the input would fail the check
      // below.
      input.push_back(kt::GraphEdge{a, b, 9.0});
    }
    const kt::DensifiedEdges result =
      kt::densify_edges_along_trace(nodes, input, trace, trace, distance, kMap, tc.spacing_m);
    EXPECT_EQ(pairs_of(result.edges), tc.edges) << tc.what;
    EXPECT_EQ(result.added_samples, static_cast<std::int64_t>(tc.new_nodes.size())) << tc.what;
    const std::vector<std::string> lines = node_lines(nodes);
    // The function extends `nodes` in place, so the samples are what follows the nodes the row
    // started with.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + tc.nodes.size(), lines.end()), tc.new_nodes)
      << tc.what;
    for (const kt::GraphEdge & e : result.edges) {
      const kt::GraphNode & a = nodes[e.a_idx];
      const kt::GraphNode & b = nodes[e.b_idx];
      EXPECT_DOUBLE_EQ(e.length_m, std::hypot(a.x - b.x, a.y - b.y)) << tc.what;
    }
  }
}

TEST(Densification, OffOrNothingToDoReturnsTheInput)
{
  const kr::Grid<std::uint8_t> ridges = mask_of({"........", "######..", "........"});
  const kr::Grid<double> distance(3, 8, 0.4);
  std::vector<kt::GraphNode> nodes;
  add_node(nodes, ridges, distance, 1, 0);
  add_node(nodes, ridges, distance, 1, 5);
  // The odd lengths and the reversed duplicate show that the input comes back untouched, not
  // measured again or deduplicated.
  const std::vector<kt::GraphEdge> input = {{0, 1, 7.5}, {1, 0, 2.0}};
  for (const double spacing_m : {0.0, -1.0}) {
    const kt::DensifiedEdges result =
      kt::densify_edges_along_trace(nodes, input, ridges, distance, kMap, spacing_m);
    EXPECT_EQ(result.edges, input);
    EXPECT_EQ(result.added_samples, 0);
    EXPECT_EQ(nodes.size(), 2u);
  }
  // The spacing is valid here, so the empty edge list alone is what leaves nothing to do.
  EXPECT_TRUE(kt::densify_edges_along_trace(nodes, {}, ridges, distance, kMap, 0.2).edges.empty());
  // The thinning overload follows the same trace.
  const kt::DensifiedEdges thinned =
    kt::densify_edges_along_trace(nodes, input, ridges, distance, kMap, 0.2);
  // The calls above added no nodes, so the first sample gets index 2. The input's second edge is
  // the reverse of the first and adds nothing.
  EXPECT_EQ(pairs_of(thinned.edges),
    (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {2, 3}, {3, 1}}));
}

TEST(Densification, SpacingInPixels)
{
  // 2.4 px (columns 2, 5, 7; 10 is the end node's) and 0.6 px raised to 1.0 (columns 1 to 9).
  const kr::Grid<std::uint8_t> ridges = mask_of({"###########"});
  const kr::Grid<double> distance(1, 11, 0.4);
  // 0.12 / 0.05 = 2.4, and the steps 2.4, 4.8, 7.2 and 9.6 round to 2, 5, 7 and 10, the last being
  // refused. 0.03 / 0.05 = 0.6 would place several samples on one pixel, hence the minimum of one
  // pixel.
  for (const auto & [spacing_m, samples] : {std::pair{0.12, 3}, std::pair{0.03, 9}}) {
    std::vector<kt::GraphNode> nodes;
    add_node(nodes, ridges, distance, 0, 0);
    add_node(nodes, ridges, distance, 0, 10);
    const kt::MapGeometry map{0.05, kr::MapOrigin{0.0, 0.0}, 11, 1};
    const kt::DensifiedEdges result = kt::densify_edges_along_trace(
      nodes, {{0, 1, 1.0}}, ridges, ridges, distance, map, spacing_m);
    EXPECT_EQ(result.added_samples, samples) << spacing_m;
  }
}

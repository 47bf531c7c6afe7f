#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../src/path_candidates.hpp"
#include "korvane_topology/raw_graph.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "raw_graph_fixtures.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::mask_of;
using topology_test::node_lines;

namespace
{

using Lines = std::vector<std::string>;

// The marker and walk-sample nodes of a trace, with `ridges` as the raw mask (the trace itself
// when empty) and every clearance 0.5 unless `clearance` says otherwise.
kt::MarkerAndSampleNodes placed(
  const std::vector<std::string> & trace_rows, double resolution, double spacing_m,
  double min_spacing_m, const std::vector<std::string> & ridge_rows = {},
  const std::vector<std::pair<kr::PixelPoint, double>> & clearance = {})
{
  const kr::Grid<std::uint8_t> trace = mask_of(trace_rows);
  const kr::Grid<std::uint8_t> ridges = ridge_rows.empty() ? trace : mask_of(ridge_rows);
  kr::Grid<double> distance(trace.rows(), trace.cols(), 0.5);
  for (const auto & [pixel, value] : clearance) {
    distance(pixel.row, pixel.col) = value;
  }
  const kr::Grid<std::uint8_t> degree = kt::compute_skeleton_branch_degree(trace);
  const kt::MapGeometry map{resolution, kr::MapOrigin{0.0, 0.0}, trace.cols(), trace.rows()};
  return kt::place_marker_and_sample_nodes(ridges, distance, trace, degree,
    kt::trace_topology_segments(trace, degree), map, spacing_m, min_spacing_m);
}

// Row 5 of an 11 x 11 grid, columns 0 to 10.
const std::vector<std::string> kRow5 = {
  "...........", "...........", "...........", "...........", "...........", "###########",
  "...........", "...........", "...........", "...........", "..........."};

}  // namespace

TEST(MarkerAndSampleNodes, WalkSamplesAndSpacing)
{
  struct Case
  {
    const char * what;
    double resolution;
    double spacing_m;
    double min_spacing_m;
    std::vector<int> sample_columns;  // of the samples on row 5, in order
  };
  const std::vector<Case> cases = {
    {"2.5 px: columns 2, 5, 8; 10 refused next to the endpoint at 1.25", 0.1, 0.25, 0.125,
      {2, 5, 8}},
    {"minimum spacing 0: two nodes may share a pixel", 0.1, 0.25, 0.0, {2, 5, 8, 10}},
    {"negative minimum spacing is off too", 0.1, 0.25, -1.0, {2, 5, 8, 10}},
    {"a distance equal to the minimum passes", 0.5, 1.0, 1.0, {2, 4, 6, 8}},
    {"slightly closer is refused (8 is as close to the endpoint at 10)", 0.5, 1.0, 1.0001, {4}},
    {"spacing below one pixel is one pixel", 0.1, 0.05, 0.0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"spacing 0: no walk samples", 0.1, 0.0, 0.0, {}},
    {"spacing longer than the segment", 0.1, 1.2, 0.0, {}},
  };
  for (const Case & tc : cases) {
    const kt::MarkerAndSampleNodes result = placed(kRow5, tc.resolution, tc.spacing_m, tc.min_spacing_m);
    Lines expected = {"endpoint_1 endpoint (5, 0) d=1 t=(5, 0)", "endpoint_2 endpoint (5, 10) d=1 t=(5, 10)"};
    for (std::size_t k = 0; k < tc.sample_columns.size(); ++k) {
      const std::string at = "(5, " + std::to_string(tc.sample_columns[k]) + ")";
      // A walk sample carries the raw ridge degree: 1 at the end of the run, 2 inside it.
      expected.push_back("sample_" + std::to_string(k + 1) + " sample " + at + " d=" +
        (tc.sample_columns[k] == 10 ? "1" : "2") + " t=" + at);
    }
    EXPECT_EQ(node_lines(result.nodes), expected) << tc.what;
    EXPECT_EQ(result.endpoint_count, 2) << tc.what;
    EXPECT_EQ(result.junction_count, 0) << tc.what;
    EXPECT_EQ(result.sample_count, static_cast<std::int64_t>(tc.sample_columns.size())) << tc.what;
  }
}

TEST(MarkerAndSampleNodes, SnappedSampleKeepsItsTracePixel)
{
  // The ridge lies off the trace: markers and samples stand on the nearest ridge pixel and
  // keep the trace pixel they were made for; two candidates may snap onto one ridge pixel.
  const std::vector<std::string> trace = {"#########", ".........", ".........", "........."};
  const std::vector<std::string> ridges = {"#........", "..###....", ".........", "........#"};
  const kt::MarkerAndSampleNodes result = placed(trace, 0.1, 0.2, 0.0, ridges);
  EXPECT_EQ(node_lines(result.nodes), (Lines{
      "endpoint_1 endpoint (0, 0) d=1 t=(0, 0)", "endpoint_2 endpoint (3, 8) d=1 t=(0, 8)",
      "sample_1 sample (1, 2) d=1 t=(0, 2)", "sample_2 sample (1, 4) d=1 t=(0, 4)",
      "sample_3 sample (1, 4) d=1 t=(0, 6)", "sample_4 sample (3, 8) d=0 t=(0, 8)"}));
}

TEST(MarkerAndSampleNodes, MarkerNamesAndJunctionPixels)
{
  const std::vector<std::string> trace = {
    "..#......", "#########", "...#.....", ".........", "......#..", ".....###.", "......#.."};
  const Lines endpoints = {
    "endpoint_1 endpoint (0, 2) d=1 t=(0, 2)", "endpoint_2 endpoint (1, 0) d=1 t=(1, 0)",
    "endpoint_3 endpoint (1, 8) d=1 t=(1, 8)", "endpoint_4 endpoint (2, 3) d=1 t=(2, 3)",
    "endpoint_5 endpoint (4, 6) d=1 t=(4, 6)", "endpoint_6 endpoint (5, 5) d=1 t=(5, 5)",
    "endpoint_7 endpoint (5, 7) d=1 t=(5, 7)", "endpoint_8 endpoint (6, 6) d=1 t=(6, 6)"};
  struct Case
  {
    const char * what;
    std::vector<std::pair<kr::PixelPoint, double>> clearance;
    std::string first_junction;
  };
  const std::vector<Case> cases = {
    {"equal clearance: the group's first pixel", {}, "junction_1 junction (1, 2) d=3 t=(1, 2)"},
    {"the greatest clearance", {{{3, 1}, 0.9}}, "junction_1 junction (1, 3) d=3 t=(1, 3)"},
  };
  for (const Case & tc : cases) {
    const kt::MarkerAndSampleNodes result = placed(trace, 0.1, 0.0, 0.0, {}, tc.clearance);
    Lines expected = endpoints;
    expected.push_back(tc.first_junction);
    expected.push_back("junction_2 junction (5, 6) d=4 t=(5, 6)");
    EXPECT_EQ(node_lines(result.nodes), expected) << tc.what;
    EXPECT_EQ(result.endpoint_count, 8);
    EXPECT_EQ(result.junction_count, 2);
  }
}

TEST(MarkerAndSampleNodes, UnplacedMarkerKeepsItsNumber)
{
  // Three isolated trace pixels (branch degree 0: endpoints); no ridge near the middle one.
  const std::vector<std::string> trace = {
    "#...................#...................#"};
  const std::vector<std::string> ridges = {
    "#.......................................#"};
  const kt::MarkerAndSampleNodes result = placed(trace, 0.1, 0.0, 0.0, ridges);
  EXPECT_EQ(node_lines(result.nodes), (Lines{
      "endpoint_1 endpoint (0, 0) d=0 t=(0, 0)", "endpoint_3 endpoint (0, 40) d=0 t=(0, 40)"}));
  EXPECT_EQ(result.endpoint_count, 3);
}

TEST(MarkerAndSampleNodes, CandidatesAlongAPath)
{
  using Rc = std::vector<std::pair<int, int>>;
  struct Case
  {
    const char * what;
    kt::PixelPath path;
    double spacing_px;
    Rc candidates;
  };
  const std::vector<Case> cases = {
    {"half a diagonal step rounds to neither end", {{3, 2}, {4, 3}}, std::sqrt(2.0) / 2,
      {{2, 4}, {3, 4}}},
    {"a repeated pixel adds no length", {{0, 0}, {1, 0}, {1, 0}, {2, 0}}, 1.0, {{0, 1}, {0, 2}}},
    {"one pixel: nothing", {{0, 0}}, 1.0, {}},
    {"an exact multiple ends on the last pixel", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1.5,
      {{0, 2}, {0, 3}}},
  };
  for (const Case & tc : cases) {
    Rc candidates;
    kt::for_each_spaced_candidate(tc.path, tc.spacing_px, [&](const kr::PixelPoint & p) {
        candidates.emplace_back(p.row, p.col);
      });
    EXPECT_EQ(candidates, tc.candidates) << tc.what;
  }
}

TEST(NodeSpacing, BucketsAnswerAsTheOrderedScan)
{
  std::mt19937 engine(4711);
  // Without an image size every bucket is hashed; with one the pixels fall inside the dense
  // grid, on its border and beyond it on every side.
  const std::vector<std::pair<int, int>> image_sizes = {{0, 0}, {100, 110}, {7, 3}, {1, 1}};
  for (const auto & [rows, cols] : image_sizes) {
    for (const double min_spacing_px : {0.0, 0.4, 1.0, 1.5, 2.5, 7.3, 40.0, 1e9}) {
      kt::NodeSpacing spacing(min_spacing_px, rows, cols);
      std::vector<kr::PixelPoint> used;
      std::uniform_int_distribution<int> coordinate(-5, 120);
      for (int k = 0; k < 3000; ++k) {
        const kr::PixelPoint p{coordinate(engine), coordinate(engine)};
        bool scan = true;
        for (const kr::PixelPoint & u : used) {
          scan = scan && !(std::hypot(p.row - u.row, p.col - u.col) < min_spacing_px);
        }
        ASSERT_EQ(spacing.far_enough(p.row, p.col), scan)
          << min_spacing_px << " in " << rows << " x " << cols << " at " << k;
        if (scan) {
          spacing.add(p);
          used.push_back(p);
        }
      }
    }
  }
}

TEST(RawGraph, EmptyMask)
{
  const kr::Grid<std::uint8_t> empty(4, 5, 0);
  const kt::RawGraph graph = kt::build_nodes_and_edges_from_same_trace(
    empty, kr::Grid<double>(4, 5, 0.0), kt::MapGeometry{0.1, {}, 5, 4}, 0.12, 0.06);
  EXPECT_TRUE(graph.nodes.empty());
  EXPECT_TRUE(graph.edges.empty());
  EXPECT_EQ(graph.endpoint_count + graph.junction_count + graph.sample_count, 0);
}

namespace
{

// A 1-px corridor of `rows`, its clearance rising by column and by row so that no two ridge
// pixels share a value, through the whole raw graph step.
struct Corridor
{
  kr::Grid<std::uint8_t> ridges;
  kr::Grid<double> distance;
  kt::MapGeometry map;
};

double clearance_at(int row, int col) {return 0.3 + 0.01 * col + 0.001 * row;}

Corridor corridor(const std::vector<std::string> & rows, double resolution)
{
  Corridor c{mask_of(rows), {}, {}};
  c.distance = kr::Grid<double>(c.ridges.rows(), c.ridges.cols(), 0.0);
  for (int r = 0; r < c.ridges.rows(); ++r) {
    for (int col = 0; col < c.ridges.cols(); ++col) {
      c.distance(r, col) = c.ridges(r, col) ? clearance_at(r, col) : 0.0;
    }
  }
  c.map = kt::MapGeometry{resolution, kr::MapOrigin{-1.0, 2.0}, c.ridges.cols(), c.ridges.rows()};
  return c;
}

// An expected edge: its two node indices and the row and column offset from the first node's
// pixel to the second's, whose length times the resolution is the edge's length.
struct ExpectedEdge
{
  std::int64_t a;
  std::int64_t b;
  int d_row;
  int d_col;
};

// Every field of every node (the pixel fields through `lines`, the map position, clearance and
// the fields no pixel stage sets), the edge triples in order and the three counts.
void expect_raw_graph(
  const kt::RawGraph & graph, const Corridor & c, const Lines & lines,
  const std::vector<ExpectedEdge> & edges, std::int64_t endpoints, std::int64_t junctions,
  std::int64_t samples)
{
  EXPECT_EQ(node_lines(graph.nodes), lines);
  for (const kt::GraphNode & node : graph.nodes) {
    ASSERT_TRUE(node.img_x && node.img_y) << node.name;
    const int row = static_cast<int>(*node.img_y);
    const int col = static_cast<int>(*node.img_x);
    EXPECT_DOUBLE_EQ(node.x, c.map.origin.x + c.map.resolution * col) << node.name;
    EXPECT_DOUBLE_EQ(node.y, c.map.origin.y + c.map.resolution * (c.map.img_height - 1 - row))
      << node.name;
    EXPECT_EQ(node.clearance_m, clearance_at(row, col)) << node.name;
    EXPECT_FALSE(node.theta || node.merge_weight || node.merged_node_count) << node.name;
  }
  ASSERT_EQ(graph.edges.size(), edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) {
    EXPECT_EQ(graph.edges[k].a_idx, edges[k].a) << k;
    EXPECT_EQ(graph.edges[k].b_idx, edges[k].b) << k;
    EXPECT_NEAR(graph.edges[k].length_m,
      c.map.resolution * std::hypot(edges[k].d_row, edges[k].d_col), 1e-12) << k;
  }
  EXPECT_EQ(graph.endpoint_count, endpoints);
  EXPECT_EQ(graph.junction_count, junctions);
  EXPECT_EQ(graph.sample_count, samples);
}

}  // namespace

TEST(RawGraph, OnePixelTCorridor)
{
  // Stem down column 5 from row 1 to the bar along row 5 (columns 1 to 9). At 0.1 m per pixel
  // with samples every 0.2 m kept 0.25 m from every node, no walk sample survives (each lies 2
  // pixels from a marker); the junction's flood meets each end's, and densification puts one
  // sample in the middle of each of the three edges.
  const Corridor c = corridor({
      "...........", ".....#.....", ".....#.....", ".....#.....", ".....#.....",
      ".#########.", "..........."}, 0.1);
  const kt::RawGraph graph = kt::build_nodes_and_edges_from_same_trace(
    c.ridges, c.distance, c.map, 0.2, 0.25);
  expect_raw_graph(graph, c, {
      "endpoint_1 endpoint (1, 5) d=1 t=(1, 5)", "endpoint_2 endpoint (5, 1) d=1 t=(5, 1)",
      "endpoint_3 endpoint (5, 9) d=1 t=(5, 9)", "junction_1 junction (5, 5) d=3 t=(5, 5)",
      "sample_dense_1 sample (3, 5) t=(3, 5)", "sample_dense_2 sample (5, 3) t=(5, 3)",
      "sample_dense_3 sample (5, 7) t=(5, 7)"},
    {{3, 4, -2, 0}, {4, 0, -2, 0}, {3, 5, 0, -2}, {5, 1, 0, -2}, {3, 6, 0, 2}, {6, 2, 0, 2}},
    3, 1, 3);
}

TEST(RawGraph, OnePixelRingWithOneSpur)
{
  // An octagonal ring whose every pixel has two trace neighbours that do not touch each other
  // (so thinning keeps it whole and every ring pixel has branch degree 2), and a spur leaving
  // its north-east corner J = (4, 7) to the end E = (1, 8). 0.125 m per pixel, samples every
  // 3.5 px kept 3.1 px from every node. With 12 straight and 9 diagonal steps around the ring,
  // no two routes between ring pixels are equally long.
  const Corridor c = corridor({
      "...........",
      "........#..",
      "........#..",
      "...####.#..",
      "..#....#...",
      ".#......#..",
      "#.......#..",
      "#.......#..",
      "#.......#..",
      ".#.....#...",
      "..#####...."}, 0.125);
  const kt::RawGraph graph = kt::build_nodes_and_edges_from_same_trace(
    c.ridges, c.distance, c.map, 0.4375, 0.3875);
  expect_raw_graph(graph, c, {
      // Branch degree 1 at E, 3 at J; row-major E comes first.
      "endpoint_1 endpoint (1, 8) d=1 t=(1, 8)", "junction_1 junction (4, 7) d=3 t=(4, 7)",
      // Segments: E to J (3.41 px, no candidate), then the loop that leaves J west along
      // row 3 and comes back to it (24.73 px). The loop's candidates at 3.5, 7, ..., 24.5 px
      // round to (3, 4), (5, 1), (8, 0), (10, 3), (10, 6), (7, 8) and J's own pixel; (10, 6)
      // lies 3 px from sample_4 and the last one on J, so neither takes a number. Walk samples
      // carry the raw degree, 2 on the ring.
      "sample_1 sample (3, 4) d=2 t=(3, 4)", "sample_2 sample (5, 1) d=2 t=(5, 1)",
      "sample_3 sample (8, 0) d=2 t=(8, 0)", "sample_4 sample (10, 3) d=2 t=(10, 3)",
      "sample_5 sample (7, 8) d=2 t=(7, 8)",
      // The only path of 3.5 px or more between flood neighbours runs from sample_5 to
      // sample_4 (6.83 px); its candidate at 3.5 px rounds to (10, 6), which no node holds.
      "sample_dense_1 sample (10, 6) t=(10, 6)"},
    {
      // The flood finds each edge at the first popped pixel of one territory that has a
      // neighbour in another's; on every border the two sides get there at different
      // distances. E's (2, 8) at 1 px borders J's (3, 8) at 1.41: (E, J).
      {0, 1, 3, -1},
      // sample_1's (3, 3) at 1 borders sample_2's (4, 2) at 1.41, and its (3, 5) at 1 (popped
      // next, by column) borders J's (3, 6) at 1.41.
      {2, 3, 2, -3}, {2, 1, 1, 3},
      // sample_3's (7, 0) at 1 borders sample_2's (6, 0) at 1.41; sample_4's (10, 2) at 1
      // borders sample_3's (9, 1) at 1.41.
      {4, 3, -3, 1}, {5, 4, -2, -3},
      // sample_5's (6, 8) at 1 borders J's (5, 8) at 1.41.
      {6, 1, -3, -1},
      // sample_4 claims (10, 6) at 2 before sample_5's (9, 7), at 2.41, reaches it; then (9, 7)
      // borders it. Densification splits only this edge, from sample_5's side: the path
      // (7, 8) ... (10, 3) is 6.83 px long and its candidate at 3.5 px rounds to (10, 6), the
      // pixel the walk refused (dense samples keep no minimum spacing). The other paths are
      // shorter than 3.5 px, or their candidate rounds onto the end node's own pixel
      // (sample_1 to sample_2, sample_4 to sample_3).
      {6, 7, 3, -2}, {7, 5, 0, -3}},
    1, 1, 6);
}

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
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
  for (const double min_spacing_px : {0.0, 0.4, 1.0, 1.5, 2.5, 7.3, 40.0, 1e9}) {
    kt::NodeSpacing spacing(min_spacing_px);
    std::vector<kr::PixelPoint> used;
    std::uniform_int_distribution<int> coordinate(-5, 120);
    for (int k = 0; k < 3000; ++k) {
      const kr::PixelPoint p{coordinate(engine), coordinate(engine)};
      bool scan = true;
      for (const kr::PixelPoint & u : used) {
        scan = scan && !(std::hypot(p.row - u.row, p.col - u.col) < min_spacing_px);
      }
      ASSERT_EQ(spacing.far_enough(p.row, p.col), scan) << min_spacing_px << " at " << k;
      if (scan) {
        spacing.add(p);
        used.push_back(p);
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

TEST(RawGraph, OnePixelTCorridor)
{
  // Stem down column 5 from row 1 to the bar along row 5 (columns 1 to 9). At 0.1 m per pixel
  // with samples every 0.2 m kept 0.25 m from every node, no walk sample survives (each lies 2
  // pixels from a marker); the junction's flood meets each end's, and densification puts one
  // sample in the middle of each of the three edges.
  const kr::Grid<std::uint8_t> ridges = mask_of({
      "...........", ".....#.....", ".....#.....", ".....#.....", ".....#.....",
      ".#########.", "..........."});
  kr::Grid<double> distance(7, 11, 0.0);
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 11; ++c) {
      distance(r, c) = ridges(r, c) ? 0.3 + 0.01 * c : 0.0;
    }
  }
  const kt::MapGeometry map{0.1, kr::MapOrigin{-1.0, 2.0}, 11, 7};
  const kt::RawGraph graph = kt::build_nodes_and_edges_from_same_trace(ridges, distance, map, 0.2, 0.25);
  EXPECT_EQ(node_lines(graph.nodes), (Lines{
      "endpoint_1 endpoint (1, 5) d=1 t=(1, 5)", "endpoint_2 endpoint (5, 1) d=1 t=(5, 1)",
      "endpoint_3 endpoint (5, 9) d=1 t=(5, 9)", "junction_1 junction (5, 5) d=3 t=(5, 5)",
      "sample_dense_1 sample (3, 5) t=(3, 5)", "sample_dense_2 sample (5, 3) t=(5, 3)",
      "sample_dense_3 sample (5, 7) t=(5, 7)"}));
  for (const kt::GraphNode & node : graph.nodes) {
    EXPECT_DOUBLE_EQ(node.x, -1.0 + 0.1 * *node.img_x) << node.name;
    EXPECT_DOUBLE_EQ(node.y, 2.0 + 0.1 * (6 - *node.img_y)) << node.name;
    EXPECT_EQ(node.clearance_m, 0.3 + 0.01 * *node.img_x) << node.name;
    EXPECT_FALSE(node.theta || node.merge_weight || node.merged_node_count) << node.name;
  }
  const std::vector<kt::GraphEdge> expected_edges = {
    {3, 4, 0.2}, {4, 0, 0.2}, {3, 5, 0.2}, {5, 1, 0.2}, {3, 6, 0.2}, {6, 2, 0.2}};
  ASSERT_EQ(graph.edges.size(), expected_edges.size());
  for (std::size_t k = 0; k < expected_edges.size(); ++k) {
    EXPECT_EQ(graph.edges[k].a_idx, expected_edges[k].a_idx) << k;
    EXPECT_EQ(graph.edges[k].b_idx, expected_edges[k].b_idx) << k;
    EXPECT_NEAR(graph.edges[k].length_m, expected_edges[k].length_m, 1e-12) << k;
  }
  EXPECT_EQ(graph.endpoint_count, 3);
  EXPECT_EQ(graph.junction_count, 1);
  EXPECT_EQ(graph.sample_count, 3);
}

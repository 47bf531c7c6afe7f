/*
 * Checks how requested pixels are moved onto set mask cells, how nodes and straight edges are
 * appended to a graph, and which trace pixel a finished node stands for. The table-driven tests
 * run one library call or a short series per case and print the case's description on a mismatch;
 * the grids come from Window. Pixels are written {col, row}, while grids, SetCell and the library
 * calls take the row first, so the order has to be watched when a case is added.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane_topology/graph.hpp"
#include "korvane_topology/node_placement.hpp"
#include "korvane_topology/snapping.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;

namespace
{

using Pixel = kr::PixelPoint;
using Pixels = std::vector<Pixel>;

// Row comes first here, the reverse of Pixel, so the cell {r, c + 1, 0.9} lies one column to the
// right of the pixel {c, r}.
struct SetCell
{
  int row;
  int col;
  double clearance;
};

// A 15 x 15 mask and clearance grid with the given cells set.
struct Window
{
  // Cells must lie inside size x size. Mask and clearance are written together, and cells not
  // listed stay unset with clearance 0.0.
  explicit Window(const std::vector<SetCell> & cells, int size = 15)
  : mask(size, size, 0), distance(size, size, 0.0)
  {
    for (const SetCell & cell : cells) {
      mask(cell.row, cell.col) = 1;
      distance(cell.row, cell.col) = cell.clearance;
    }
  }
  kr::Grid<std::uint8_t> mask;
  kr::Grid<double> distance;
};

// Lets a failed comparison print row and column, and lets a plain Pixel be compared with an
// optional one, since it converts to the parameter type.
std::string text(const std::optional<Pixel> & pixel)
{
  return pixel ? "(" + std::to_string(pixel->row) + ", " + std::to_string(pixel->col) + ")" : "absent";
}

}  // namespace

TEST(Snapping, NearestPixelInTheWindow)
{
  struct Case
  {
    const char * what;
    std::vector<SetCell> cells;
    Pixel request;  // {col, row}
    int radius;
    std::optional<Pixel> with_clearance;  // nearest_mask_pixel with the clearance grid
  };
  // The centre of the 15 x 15 grid: with radius 3 the window covers rows and columns 4 to 10 and
  // is not cut by a border.
  const int r = 7;
  const int c = 7;
  // Distance decides first and clearance only breaks ties: (r + 1, c + 1) at squared distance 2
  // beats (r, c + 2) at 4 despite clearance 0.1 against 0.9. The window is a square, not a disc:
  // (r + 3, c + 3) at squared distance 18 is found, (r + 4, c) at 16 is not. For the request (-2,
  // -2) the window runs from -5 to 1, which leaves rows and columns 0 and 1 to search.
  const std::vector<Case> cases = {
    {"set request stays although a neighbour is clearer", {{r, c, 0.1}, {r, c + 1, 0.9}}, {c, r},
      3, Pixel{c, r}},
    {"greater clearance wins an equal distance", {{r, c - 1, 0.30}, {r, c + 1, 0.45}}, {c, r}, 3,
      Pixel{c + 1, r}},
    {"equal clearance: first in row-major order", {{r, c - 1, 0.4}, {r, c + 1, 0.4}}, {c, r}, 3,
      Pixel{c - 1, r}},
    {"equal clearance above and below: the upper one", {{r - 1, c, 0.4}, {r + 1, c, 0.4}}, {c, r},
      3, Pixel{c, r - 1}},
    {"diagonal neighbour beats distance 4 whatever the clearance",
      {{r + 1, c + 1, 0.1}, {r, c + 2, 0.9}}, {c, r}, 3, Pixel{c + 1, r + 1}},
    {"only the square window counts", {{r + 4, c, 0.9}, {r + 3, c + 3, 0.1}}, {c, r}, 3,
      Pixel{c + 3, r + 3}},
    {"nothing in the window", {{r + 4, c, 0.9}}, {c, r}, 3, std::nullopt},
    {"window at (0, 0) cut at the border", {{3, 3, 0.1}}, {0, 0}, 3, Pixel{3, 3}},
    {"window at (0, 0) ends at row and column 3", {{4, 0, 0.1}, {0, 4, 0.1}}, {0, 0}, 3,
      std::nullopt},
    {"a request outside the grid searches the part inside", {{0, 0, 0.1}}, {-2, -2}, 3,
      Pixel{0, 0}},
  };
  for (const Case & tc : cases) {
    const Window w(tc.cells);
    EXPECT_EQ(
      text(kt::nearest_mask_pixel(tc.request.row, tc.request.col, w.mask, &w.distance, tc.radius)),
      text(tc.with_clearance)) << tc.what;
    // The ridge snap gives the same pixel, or the request itself when the window is empty.
    EXPECT_EQ(
      text(kt::nearest_raw_ridge_pixel(tc.request.row, tc.request.col, w.mask, w.distance, tc.radius)),
      text(tc.with_clearance.value_or(tc.request))) << tc.what;
  }
}

TEST(Snapping, WithoutClearanceTheFirstInRowMajorOrder)
{
  // All three cells are one step away, and without a clearance grid the 0.9 at (7, 8) carries no
  // weight; row 6 is reached before row 7.
  const Window w({{7, 6, 0.1}, {7, 8, 0.9}, {6, 7, 0.1}});
  EXPECT_EQ(text(kt::nearest_mask_pixel(7, 7, w.mask)), "(6, 7)");
  // With (6, 7) gone both candidates share row 7, so the smaller column wins until the clearance
  // grid is passed as well.
  const Window side({{7, 6, 0.1}, {7, 8, 0.9}});
  EXPECT_EQ(text(kt::nearest_mask_pixel(7, 7, side.mask)), "(7, 6)");
  EXPECT_EQ(text(kt::nearest_mask_pixel(7, 7, side.mask, &side.distance)), "(7, 8)");
}

namespace
{

// A 30 x 30 ridge grid on a map of resolution 0.1 whose origin is (1.0, -2.0).
const kt::MapGeometry kMap{0.1, kr::MapOrigin{1.0, -2.0}, 30, 30};

}  // namespace

// The cases probe two windows around the request, offsets up to 3 and up to 12. For the request at
// row 10, column 12, the cells in columns 22 and 2 are both 10 away, so clearance 0.5 beats 0.2,
// and (24, 24) is 14 rows off and out of reach. In the last case column 23 is 13 from column 10,
// one too many.
TEST(NodePlacement, SnapsOntoTheRidges)
{
  struct Case
  {
    const char * what;
    std::vector<SetCell> ridges;
    Pixel request;
    std::optional<Pixel> node_pixel;  // absent: -1 and nothing appended
  };
  const std::vector<Case> cases = {
    {"ridge pixel kept", {{10, 10, 0.35}, {10, 11, 0.9}}, {10, 10}, Pixel{10, 10}},
    {"within 3 pixels", {{12, 12, 0.35}}, {10, 10}, Pixel{12, 12}},
    {"outside 7 x 7, inside 25 x 25: the nearest, clearance breaking ties",
      {{10, 22, 0.2}, {10, 2, 0.5}, {24, 24, 0.9}}, {12, 10}, Pixel{2, 10}},
    {"nothing in 25 x 25", {{10, 23, 0.5}}, {10, 10}, std::nullopt},
  };
  for (const Case & tc : cases) {
    const Window w(tc.ridges, 30);
    // Two nodes are there beforehand, so a success has to return 2, the size before the append,
    // and a failure has to leave the size at 2.
    std::vector<kt::GraphNode> nodes(2);
    const std::int64_t idx = kt::add_node_at_raw_pixel(
      nodes, "sample_4", kt::kSampleType, tc.request.row, tc.request.col, w.mask, w.distance, kMap);
    if (!tc.node_pixel) {
      EXPECT_EQ(idx, -1) << tc.what;
      EXPECT_EQ(nodes.size(), 2u) << tc.what;
      continue;
    }
    ASSERT_EQ(idx, 2) << tc.what;
    // Fatal, since the reference to nodes[2] is only valid with a third node.
    ASSERT_EQ(nodes.size(), 3u);
    const kt::GraphNode & node = nodes[2];
    EXPECT_EQ(node.name, "sample_4");
    EXPECT_EQ(node.type, "sample");
    EXPECT_EQ(node.img_x, tc.node_pixel->col) << tc.what;
    EXPECT_EQ(node.img_y, tc.node_pixel->row) << tc.what;
    EXPECT_EQ(node.clearance_m, w.distance(tc.node_pixel->row, tc.node_pixel->col)) << tc.what;
    EXPECT_DOUBLE_EQ(node.x, 1.0 + tc.node_pixel->col * 0.1) << tc.what;
    // Image rows count downwards and map y upwards, hence 29 - row: pixel row 12 lies at -2.0 + 17
    // * 0.1 = -0.3.
    EXPECT_DOUBLE_EQ(node.y, -2.0 + (29 - tc.node_pixel->row) * 0.1) << tc.what;
    EXPECT_FALSE(node.degree || node.trace_x || node.trace_y || node.theta || node.merge_weight ||
      node.merged_node_count) << tc.what;
  }
}

TEST(NodePlacement, OptionalFieldsAndImageRows)
{
  // Ridge cells on the first and the last row pin both ends of the row-to-y conversion.
  const Window w({{0, 4, 0.2}, {29, 4, 0.3}}, 30);
  std::vector<kt::GraphNode> nodes;
  // The two trailing arguments fill the degree and the trace pixel; Pixel{9, 7} is column 9, row
  // 7.
  ASSERT_EQ(kt::add_node_at_raw_pixel(nodes, "endpoint_1", kt::kEndpointType, 0, 4, w.mask,
    w.distance, kMap, 1, Pixel{9, 7}), 0);
  ASSERT_EQ(kt::add_node_at_raw_pixel(nodes, "endpoint_2", kt::kEndpointType, 29, 4, w.mask,
    w.distance, kMap), 1);
  EXPECT_EQ(nodes[0].degree, 1);
  EXPECT_EQ(nodes[0].trace_y, 7);
  EXPECT_EQ(nodes[0].trace_x, 9);
  EXPECT_DOUBLE_EQ(nodes[0].y, -2.0 + 29 * 0.1);  // row 0 is the top of the map
  EXPECT_DOUBLE_EQ(nodes[1].y, -2.0);
  EXPECT_FALSE(nodes[1].degree);
  // Two requests for one pixel make two nodes.
  EXPECT_EQ(kt::add_node_at_raw_pixel(nodes, "again", kt::kEndpointType, 0, 4, w.mask, w.distance,
    kMap), 2);
}

namespace
{

kt::GraphNode node_at(double x, double y)
{
  kt::GraphNode node;
  node.x = x;
  node.y = y;
  return node;
}

}  // namespace

// An edge keeps the orientation in which it was first requested, while SeenEdges holds the pair
// with the smaller index first: (4, 2) is stored as 4 to 2 under the key {2, 4}, and the later (2,
// 4) meets that key and adds nothing.
TEST(StraightEdges, OncePerPairInTheFirstOrientation)
{
  struct Case
  {
    const char * what;
    std::vector<std::pair<std::int64_t, std::int64_t>> requests;
    std::vector<kt::GraphEdge> edges;
    std::vector<kt::NodePair> seen;
  };
  // Nodes 2 and 4 are 5 m apart, 0 and 1 stand on one spot.
  const std::vector<kt::GraphNode> nodes = {
    node_at(1.0, 1.0), node_at(1.0, 1.0), node_at(0.0, 0.0), node_at(7.0, 7.0), node_at(3.0, 4.0)};
  const std::vector<Case> cases = {
    {"(4, 2) then (2, 4)", {{4, 2}, {2, 4}}, {{4, 2, 5.0}}, {{2, 4}}},
    {"self pair", {{3, 3}}, {}, {}},
    {"distance 0", {{0, 1}}, {}, {}},
    {"distance 0 does not block a later pair", {{0, 1}, {1, 2}}, {{1, 2, std::hypot(1.0, 1.0)}},
      {{1, 2}}},
  };
  for (const Case & tc : cases) {
    // Both containers live through all requests of one case, because a repeat is recognised
    // through seen, and start empty for the next case.
    std::vector<kt::GraphEdge> edges;
    kt::SeenEdges seen;
    for (const auto & [a, b] : tc.requests) {
      kt::add_straight_edge(edges, nodes, a, b, seen);
    }
    EXPECT_EQ(edges, tc.edges) << tc.what;
    // Refused requests, self pairs and pairs at distance 0, leave no key behind.
    EXPECT_EQ(seen, kt::SeenEdges(tc.seen.begin(), tc.seen.end())) << tc.what;
  }
}

// A stored pixel counts only if it lies inside the grid and on the trace; otherwise the search
// runs around the image pixel, and without one there is no result. From (5, 8) the cell (5, 5) is
// 3 columns away and (5, 14) is 6, so the answer shows which way was taken.
TEST(NodeTracePixel, StoredPixelOrTheSearchAroundTheImagePixel)
{
  // Trace pixels at (5, 5) and (5, 14); the image pixel of every node below is (5, 8).
  const Window trace({{5, 5, 0.2}, {5, 14, 0.1}}, 20);
  struct Case
  {
    const char * what;
    std::optional<Pixel> stored;  // trace_x / trace_y
    bool image_fields;
    std::optional<Pixel> expected;
  };
  const std::vector<Case> cases = {
    {"stored pixel on the trace, without image fields", Pixel{14, 5}, false, Pixel{14, 5}},
    {"stored pixel on the trace wins over a nearer one", Pixel{14, 5}, true, Pixel{14, 5}},
    {"stored pixel off the trace: search around the image pixel", Pixel{9, 5}, true, Pixel{5, 5}},
    {"stored row negative", Pixel{5, -1}, true, Pixel{5, 5}},
    {"stored column beyond the grid", Pixel{20, 5}, true, Pixel{5, 5}},
    {"no stored pixel", std::nullopt, true, Pixel{5, 5}},
    {"neither", std::nullopt, false, std::nullopt},
    {"stored pixel off the trace and no image fields", Pixel{9, 5}, false, std::nullopt},
  };
  for (const Case & tc : cases) {
    kt::GraphNode node;
    if (tc.stored) {
      node.trace_x = tc.stored->col;
      node.trace_y = tc.stored->row;
    }
    if (tc.image_fields) {
      node.img_x = 8;
      node.img_y = 5;
    }
    EXPECT_EQ(text(kt::get_node_trace_pixel(node, trace.mask, trace.distance)), text(tc.expected))
      << tc.what;
  }
  kt::GraphNode far;
  far.img_x = 8;
  // Row 32 minus 12 is row 20, one past the last row of the grid, so the search window holds no
  // cell at all.
  far.img_y = 19 + 13;  // no trace pixel within 12 rows
  EXPECT_EQ(text(kt::get_node_trace_pixel(far, trace.mask, trace.distance)), "absent");
}

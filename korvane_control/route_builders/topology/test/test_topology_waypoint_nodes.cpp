/*
 * Checks the turning of raw waypoint entries into map nodes, and the building of edges between
 * such nodes. Entries go through one helper that fixes the map geometry and captures the warning
 * stream, so a test can compare both the nodes and the exact text written. The edge test needs no
 * image and feeds ready-made nodes straight to the edge builder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"
#include "korvane_topology/waypoint_nodes.hpp"

namespace kt = korvane_topology;
namespace kr = korvane_route_builders;
using korvane_common::Value;
using graph_test::names_of;
using graph_test::nodes_on_x;
using Edges = std::vector<kt::GraphEdge>;

namespace
{

// A 100 x 50 image at 0.05 m per pixel, origin (-2, 1).
constexpr double kResolution = 0.05;
const kr::MapOrigin kOrigin{-2.0, 1.0};
constexpr int kWidth = 100;
constexpr int kHeight = 50;

// Runs the conversion on the fixed map. The warning text is handed back only when the caller
// passes a string, whose old content is replaced; otherwise it is dropped.
std::vector<kt::GraphNode> convert(const std::vector<Value> & raw, std::string * warnings = nullptr)
{
  std::ostringstream err;
  std::vector<kt::GraphNode> nodes =
    kt::convert_waypoints_to_map_nodes(raw, kResolution, kOrigin, kWidth, kHeight, err);
  if (warnings != nullptr) {
    *warnings = err.str();
  }
  return nodes;
}

}  // namespace

TEST(TopologyWaypointNodes, OneEntry)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char * what;
    Value entry;
    double x, y;
    std::int64_t img_x, img_y;
    std::optional<double> theta;
  };
  // Expected x is -2 + px * 0.05 and expected y is 1 + (49 - py) * 0.05, since image rows count
  // down from the top while map y grows upwards: row 20 gives 1 + 29 * 0.05 = 2.45. Metres keep
  // the fraction of a pixel, but img_x and img_y are rounded with halves going to the even number,
  // so 12.5 gives 12 and -7.5 gives -8.
  const std::vector<Case> cases = {
    {"plain", Value{{"x", 10}, {"y", 20}}, -1.5, 2.45, 10, 20, std::nullopt},
    {"missing x and y: pixel (0, 0)", Value::object(), -2.0, 3.45, 0, 0, std::nullopt},
    {"x as the text 12.5", Value{{"x", "12.5"}, {"y", 49}}, -1.375, 1.0, 12, 49, std::nullopt},
    {"2.5 gives 2, 3.5 gives 4", Value{{"x", 2.5}, {"y", 3.5}}, -1.875, 3.275, 2, 4,
      std::nullopt},
    {"outside: clamped x/y, unclamped img", Value{{"x", -7.5}, {"y", 60.5}}, -2.0, 1.0, -8, 60,
      std::nullopt},
    {"theta 90", Value{{"x", 0}, {"y", 49}, {"theta", 90}}, -2.0, 1.0, 0, 49, 90.0},
    {"theta as a numeric text", Value{{"x", 0}, {"y", 49}, {"theta", "-1.5"}}, -2.0, 1.0, 0, 49,
      -1.5},
    {"theta abc dropped", Value{{"x", 0}, {"y", 49}, {"theta", "abc"}}, -2.0, 1.0, 0, 49,
      std::nullopt},
    {"theta nan dropped", Value{{"x", 0}, {"y", 49}, {"theta", nan}}, -2.0, 1.0, 0, 49,
      std::nullopt},
    {"true counts 1", Value{{"x", true}, {"y", 49}}, -1.95, 1.0, 1, 49, std::nullopt},
  };
  for (const Case & tc : cases) {
    std::string warnings;
    const std::vector<kt::GraphNode> nodes = convert({tc.entry}, &warnings);
    ASSERT_EQ(nodes.size(), 1u) << tc.what;
    const kt::GraphNode & n = nodes[0];
    EXPECT_EQ(n.name, "waypoint_1") << tc.what;
    EXPECT_EQ(n.type, "waypoint") << tc.what;
    EXPECT_DOUBLE_EQ(n.x, tc.x) << tc.what;
    EXPECT_DOUBLE_EQ(n.y, tc.y) << tc.what;
    EXPECT_EQ(n.img_x, tc.img_x) << tc.what;
    EXPECT_EQ(n.img_y, tc.img_y) << tc.what;
    // Theta passes through in the unit it was given: 90 stays 90.0.
    EXPECT_EQ(n.theta, tc.theta) << tc.what;
    EXPECT_FALSE(n.clearance_m || n.degree || n.merge_weight) << tc.what;
    // This holds for the dropped thetas too: a bad theta costs the node its heading, without a
    // warning.
    EXPECT_EQ(warnings, "") << tc.what;
  }
  // A pixel too far out for 64 bits saturates.
  const std::vector<kt::GraphNode> far = convert({Value{{"x", 1e300}, {"y", -1e300}}});
  EXPECT_EQ(far[0].img_x, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(far[0].img_y, std::numeric_limits<std::int64_t>::min());
  // The map position is clamped to the last column, 99, even though img_x keeps the saturated
  // value.
  EXPECT_DOUBLE_EQ(far[0].x, -2.0 + 99 * kResolution);
}

TEST(TopologyWaypointNodes, UnreadableEntriesAreSkippedWithTheirPosition)
{
  struct Case
  {
    const char * what;
    Value bad;
  };
  // A key that is present but null makes the entry unreadable, whereas a missing key counts as 0.
  const std::vector<Case> cases = {
    {"x no number", Value{{"x", "abc"}, {"y", 1}}},
    {"y null", Value{{"x", 1}, {"y", nullptr}}},
    {"x a list", Value{{"x", Value::array({1})}}},
    {"not a mapping", Value::array({1, 2})},
    {"a bare number", Value(3)},
    {"x NaN", Value{{"x", std::numeric_limits<double>::quiet_NaN()}, {"y", 1}}},
    {"y infinite", Value{{"x", 1}, {"y", "inf"}}},
  };
  for (const Case & tc : cases) {
    std::string warnings;
    const std::vector<kt::GraphNode> nodes =
      convert({Value{{"x", 1}}, Value{{"name", 7}, {"x", 2}}, tc.bad, Value{{"x", 4}}}, &warnings);
    // The position counts from 1 over the raw entries, and the whole text is compared, so a second
    // warning would fail too.
    EXPECT_EQ(warnings, "WARNING: skipping waypoint 3; could not read x/y fields\n") << tc.what;
    // A skipped entry still uses up its number, so the fourth entry is waypoint_4, and the numeric
    // name 7 becomes text.
    EXPECT_EQ(names_of(nodes), (std::vector<std::string>{"waypoint_1", "7", "waypoint_4"}))
      << tc.what;
  }
  // Three unnamed entries, the second unreadable.
  EXPECT_EQ(names_of(convert({Value::object(), Value{{"y", "?"}}, Value::object()})),
    (std::vector<std::string>{"waypoint_1", "waypoint_3"}));
}

TEST(TopologyWaypointNodes, AllFreeEdges)
{
  struct Case
  {
    const char * what;
    std::vector<kt::GraphNode> nodes;
    Edges expected;
  };
  // Each pair is expected once, lower index first, with its distance as the weight: nodes at 1 and
  // 3 give {1, 2, 2.0}. A pair at the same spot gets no edge, so 0 and 1 stay unlinked in the last
  // case.
  const std::vector<Case> cases = {
    {"no node", {}, {}},
    {"one node", nodes_on_x({1.0}), {}},
    {"three nodes", nodes_on_x({0.0, 1.0, 3.0}), {{0, 1, 1.0}, {0, 2, 3.0}, {1, 2, 2.0}}},
    {"coincident waypoints", nodes_on_x({0.0, 0.0, 2.0}), {{0, 2, 2.0}, {1, 2, 2.0}}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kt::build_all_free_waypoint_edges(tc.nodes), tc.expected) << tc.what;
  }
}

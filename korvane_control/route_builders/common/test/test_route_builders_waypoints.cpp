/*
 * Tests the way of waypoints from a YAML file into the route graph: reading the entries,
 * converting pixel positions to map coordinates, and linking the resulting nodes to the grid
 * nodes. The reading tests write each text to a temporary folder, while most of the others build
 * their input directly. Warnings go to a stream passed in by the caller, so each test can check
 * both the result and the exact or leading text of what was reported. Throughout, bad input costs
 * at most the entry or the list concerned and is told in one line, without an exception.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_route_builders/waypoints.hpp"

namespace kr = korvane_route_builders;
using korvane_common::Value;

namespace
{

// Gives each test a fresh temporary folder, removed with its contents afterwards.
class WaypointFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the X characters in place, so this must be a writable array and the final
    // name is read back from it.
    char pattern[] = "/tmp/route_builders_waypoints_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override
  {
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Every call writes to the same path, so a new text replaces the previous one and just one file
  // exists at a time.
  std::string write(const std::string & text)
  {
    const std::string path = dir_ + "/site.points.yaml";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

// Builds a node of the grid type. The integration test uses it for waypoints too, so there the
// list a node is passed in decides its role, not its type.
kr::NodeRecord at(double x, double y, const char * name = "grid")
{
  kr::NodeRecord node;
  node.name = name;
  node.x = x;
  node.y = y;
  node.type = kr::kGridNodeType;
  return node;
}

// Nine levels of ten aliases each: a holds 10 scalars, b 100, and i would hold 10 to the power of
// 9 once expanded, from a text of a few hundred characters.
const std::string kAliasBomb =
  "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\nc: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\ne: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\ng: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\nh: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\ni: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]\n";

}  // namespace

TEST_F(WaypointFileTest, LoadsTheEntriesAsRead)
{
  struct Case
  {
    const char * what;
    std::string yaml;
    Value expected;  // the entries
    bool warns;
  };
  // Entries come back untouched: 10 stays an integer, '12.5' stays text and a missing y is not
  // filled in. Defaults and number parsing belong to the conversion step.
  const std::vector<Case> cases = {
    {"two entries", "waypoints:\n  - {name: A, x: 10, y: 20}\n  - {name: B, x: '12.5'}\nother: 1\n",
      Value::array({Value{{"name", "A"}, {"x", 10}, {"y", 20}}, Value{{"name", "B"}, {"x", "12.5"}}}),
      false},
    {"no waypoints key", "points: []\n", Value::array(), false},
    {"empty document", "", Value::array(), false},
    {"top level is a list", "- a\n- b\n", Value::array(), false},
    {"waypoints is null", "waypoints:\n", Value::array(), false},
    {"waypoints is a mapping", "waypoints: {a: 1}\n", Value::array(), false},
    {"invalid YAML", "waypoints: [\n", Value::array(), true},
    {"two documents", "waypoints: []\n---\nwaypoints: []\n", Value::array(), true},
    // Nested anchors that would grow into a billion nodes.
    {"alias bomb", kAliasBomb + "waypoints: *i\n", Value::array(), true},
  };
  for (const Case & tc : cases) {
    const std::string path = write(tc.yaml);
    std::ostringstream err;
    const std::vector<Value> entries = kr::load_waypoints(path, err);
    // The entries are wrapped into one array value so that they compare directly with the expected
    // one.
    EXPECT_EQ(Value(entries), tc.expected) << tc.what;
    if (tc.warns) {
      const std::string text = err.str();
      // rfind from position 0 tests for a prefix. The reason after the path is left open; the
      // count below requires the whole warning to be a single line.
      EXPECT_EQ(text.rfind("WARNING: failed to load waypoints " + path + ": ", 0), 0u) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    } else {
      EXPECT_EQ(err.str(), "") << tc.what;
    }
  }
  std::ostringstream err;
  // A missing file and a folder both count as having no waypoints, without a warning.
  EXPECT_TRUE(kr::load_waypoints(dir_ + "/none.points.yaml", err).empty());
  EXPECT_TRUE(kr::load_waypoints(dir_, err).empty());  // a folder
  EXPECT_EQ(err.str(), "");
}

TEST_F(WaypointFileTest, TellsAFileWithoutAWaypointListFromNoWaypoints)
{
  struct Case
  {
    const char * yaml;
    const char * problem;
    std::size_t entries;
  };
  // A missing 'waypoints' key is fine, but a key with nothing behind it is a problem. The problem
  // text names the kind of value found, so a caller can tell a misshapen file from one that has no
  // waypoints.
  const Case cases[] = {
    {"waypoints:\n  - {name: A}\n", "", 1},
    {"waypoints: []\n", "", 0},
    {"points: []\n", "", 0},
    {"waypoints: [\n", "", 0},  // unreadable: a warning, no problem
    {"", "the document is empty, not a mapping", 0},
    {"- a\n- b\n", "the document is a list, not a mapping", 0},
    {"just text\n", "the document is a text, not a mapping", 0},
    {"waypoints:\n", "'waypoints' is empty, not a list", 0},
    {"waypoints: {a: 1}\n", "'waypoints' is a mapping, not a list", 0},
    {"waypoints: 3\n", "'waypoints' is a number, not a list", 0},
  };
  for (const Case & tc : cases) {
    std::ostringstream err;
    const kr::WaypointFile file = kr::read_waypoint_file(write(tc.yaml), err);
    EXPECT_EQ(file.problem, tc.problem) << tc.yaml;
    EXPECT_EQ(file.entries.size(), tc.entries) << tc.yaml;
    // The two reports are separate: just the unreadable text writes to the stream, and a misshapen
    // document is told through the problem field alone.
    EXPECT_EQ(err.str().empty(), std::string(tc.yaml) != "waypoints: [\n") << tc.yaml;
  }
  std::ostringstream err;
  EXPECT_EQ(kr::read_waypoint_file(dir_ + "/none.points.yaml", err).problem, "");
}

TEST(Waypoints, ConvertsPixelsToMapFrameOrSkipsWithAWarning)
{
  // 100 x 100 pixels at 0.5 m, origin (-2, -3).
  const kr::MapOrigin origin{-2.0, -3.0};
  struct Case
  {
    const char * what;
    Value entry;
    Value name;       // null when the entry is skipped
    double x;
    double y;
    std::string warning;
  };
  // Columns run from the origin, rows from the bottom: x = -2 + 0.5 * column and y = -3 + 0.5 *
  // (99 - row). So column 10, row 20 gives 3.0 and 36.5. Positions outside the image are clamped
  // to 0 to 99 first, so -5 and 500 become column 0 and row 99. Null, false, empty text and an
  // empty list count as 0, but a list with an element is refused.
  const std::vector<Case> cases = {
    {"plain", Value{{"name", "A"}, {"x", 10}, {"y", 20}}, "A", 3.0, 36.5, ""},
    {"no x", Value{{"name", "A"}, {"y", 20}}, "A", -2.0, 36.5, ""},
    {"x as text", Value{{"name", "A"}, {"x", "12.5"}, {"y", 99}}, "A", 4.25, -3.0, ""},
    {"empty values count as 0", Value{{"name", "A"}, {"x", nullptr}, {"y", false}}, "A", -2.0,
      46.5, ""},
    {"more empty values", Value{{"name", "A"}, {"x", ""}, {"y", Value::array()}}, "A", -2.0, 46.5,
      ""},
    {"no name", Value{{"x", 1}, {"y", 99}}, "unnamed", -1.5, -3.0, ""},
    {"a number as name stays a number", Value{{"name", 7}, {"x", 1}, {"y", 99}}, 7, -1.5, -3.0, ""},
    {"outside the image", Value{{"name", "A"}, {"x", -5}, {"y", 500.0}}, "A", -2.0, -3.0, ""},
    {"x not a number", Value{{"name", "B"}, {"x", "abc"}}, nullptr, 0, 0,
      "WARNING: could not convert waypoint 'B': could not convert string to float: 'abc'\n"},
    {"not a mapping", Value("just text"), nullptr, 0, 0,
      "WARNING: could not convert waypoint 'unnamed': "},
    {"a list as coordinate", Value{{"name", "C"}, {"x", Value::array({1})}}, nullptr, 0, 0,
      "WARNING: could not convert waypoint 'C': "},
    // NaN and the infinities would reach the route graph file.
    {"NaN coordinate", Value{{"name", "D"}, {"y", std::nan("")}}, nullptr, 0, 0,
      "WARNING: could not convert waypoint 'D': "},
    {"infinite text", Value{{"name", "E"}, {"x", "inf"}}, nullptr, 0, 0,
      "WARNING: could not convert waypoint 'E': "},
    {"name shown as text", Value{{"name", nullptr}, {"x", "?"}}, nullptr, 0, 0,
      "WARNING: could not convert waypoint 'None': "},
  };
  for (const Case & tc : cases) {
    std::ostringstream err;
    const std::vector<kr::NodeRecord> nodes = kr::convert_waypoints_to_map_frame(
      {tc.entry}, 0.5, origin, 100, 100, err);
    // An empty warning marks the cases that must convert; the others must give no node and one
    // warning line.
    if (tc.warning.empty()) {
      ASSERT_EQ(nodes.size(), 1u) << tc.what << ": " << err.str();
      EXPECT_EQ(nodes[0].name, tc.name) << tc.what;
      EXPECT_EQ(nodes[0].x, tc.x) << tc.what;
      EXPECT_EQ(nodes[0].y, tc.y) << tc.what;
      EXPECT_EQ(nodes[0].type, std::string("waypoint")) << tc.what;
      EXPECT_EQ(err.str(), "") << tc.what;
    } else {
      EXPECT_TRUE(nodes.empty()) << tc.what;
      const std::string text = err.str();
      // Compared as a prefix, because several cases leave the reason after the name open.
      EXPECT_EQ(text.rfind(tc.warning, 0), 0u) << tc.what << ": " << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << tc.what << ": " << text;
    }
  }

  // A bad entry is left out; the others keep their order.
  std::ostringstream err;
  const auto nodes = kr::convert_waypoints_to_map_frame(
    {Value{{"name", "A"}}, Value{{"name", "B"}, {"x", "abc"}}, Value{{"name", "C"}}}, 0.5, origin,
    100, 100, err);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].name, "A");
  EXPECT_EQ(nodes[1].name, "C");
}

// Waypoints are appended after the grid nodes, so a waypoint's index is the number of grid nodes
// plus its place in the list. Each linked pair gives two edges of equal length, waypoint to grid
// node first.
TEST(Waypoints, IntegrationLinksEveryGridNodeInRangeAndSight)
{
  const auto always = [](const kr::MapPoint &, const kr::MapPoint &) {return true;};

  // The range is inclusive: (1.0, 2.0) to (0.4, 1.2) is exactly 1.0.
  auto linked = kr::integrate_waypoints({at(0.4, 1.2)}, {at(1.0, 2.0, "W")}, 1.0, always);
  ASSERT_EQ(linked.waypoint_edges.size(), 2u);
  // With one grid node the waypoint has index 1. The triple holds the start index, the end index
  // and the length.
  EXPECT_EQ(linked.waypoint_edges[0], (kr::EdgeTriple{1, 0, 1.0}));
  EXPECT_EQ(linked.waypoint_edges[1], (kr::EdgeTriple{0, 1, 1.0}));

  // On the spot of a grid node: length 0.
  linked = kr::integrate_waypoints({at(3, 3)}, {at(3, 3, "W")}, 1.0, always);
  ASSERT_EQ(linked.waypoint_edges.size(), 2u);
  // A zero length is no reason to drop the pair: both edges are still made.
  EXPECT_EQ(linked.waypoint_edges[0].length_m, 0.0);

  // Three grid nodes, two waypoints: indices 3 and 4; waypoint 3's edges first, grid nodes in
  // index order; only pairs within range are checked, the waypoint passed first.
  std::vector<std::pair<kr::MapPoint, kr::MapPoint>> checked;
  // Stands in for the line-of-sight test: it records each pair it is asked about and refuses any
  // line that ends at (0.5, 0).
  const auto blocked_to_second = [&](const kr::MapPoint & from, const kr::MapPoint & to) {
      checked.emplace_back(from, to);
      return !(to.x == 0.5 && to.y == 0.0);
    };
  const std::vector<kr::NodeRecord> grid = {at(0, 0), at(0.5, 0), at(5, 5)};
  const std::vector<kr::NodeRecord> waypoints = {at(0.25, 0, "P"), at(0.9, 0, "Q")};
  linked = kr::integrate_waypoints(grid, waypoints, 1.0, blocked_to_second);
  ASSERT_EQ(linked.all_nodes.size(), 5u);
  EXPECT_EQ(linked.all_nodes[3].name, "P");
  EXPECT_EQ(linked.all_nodes[4].name, "Q");
  // P is 0.25 from both near grid nodes, Q is 0.9 and 0.4 away. All four pairs are in range, but
  // the two that end at (0.5, 0) are refused, which leaves two pairs and so four edges.
  const std::vector<kr::EdgeTriple> expected = {
    {3, 0, 0.25}, {0, 3, 0.25}, {4, 0, 0.9}, {0, 4, 0.9}};
  EXPECT_EQ(linked.waypoint_edges, expected);
  ASSERT_EQ(checked.size(), 4u);  // (5, 5) is out of range of both and never checked
  EXPECT_EQ(checked[0].first.x, 0.25);
  EXPECT_EQ(checked[0].second.x, 0.0);

  // Waypoints are never linked to each other; without waypoints nothing changes.
  linked = kr::integrate_waypoints({}, {at(0, 0, "A"), at(0.1, 0, "B")}, 1.0, always);
  EXPECT_EQ(linked.all_nodes.size(), 2u);
  EXPECT_TRUE(linked.waypoint_edges.empty());
  linked = kr::integrate_waypoints(grid, {}, 1.0, always);
  EXPECT_EQ(linked.all_nodes.size(), 3u);
  EXPECT_TRUE(linked.waypoint_edges.empty());
}

// An integer too large for 64 bits is a real coordinate like any other; only the entry that
// cannot become a real is left out, never the file.
TEST_F(WaypointFileTest, HugeIntegerCoordinatesAreKept)
{
  // The first value exceeds 64 bits but fits a double. The second exceeds even the largest double,
  // about 1.8e308, so it has no real value to clamp.
  const std::string path = write(
    "waypoints:\n"
    "  - {name: far, x: 99999999999999999999999999, y: 3}\n"
    "  - {name: beyond, x: 10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000, y: 3}\n"
    "  - {name: near, x: 2, y: 3}\n");
  std::ostringstream err;
  const std::vector<Value> raw = kr::load_waypoints(path, err);
  // Reading keeps all three entries; the one that cannot become a real is dropped later, by the
  // conversion.
  ASSERT_EQ(raw.size(), 3u);
  const std::vector<kr::NodeRecord> nodes =
    kr::convert_waypoints_to_map_frame(raw, 0.5, kr::MapOrigin{-2.0, -3.0}, 100, 100, err);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].name, "far");
  // Column 99 gives -2 + 0.5 * 99 = 47.5.
  EXPECT_DOUBLE_EQ(nodes[0].x, 47.5);  // clamped to the last column
  EXPECT_EQ(nodes[1].name, "near");
  // Reading and conversion share this stream, so the exact match also shows that reading gave no
  // warning.
  EXPECT_EQ(err.str(),
    "WARNING: could not convert waypoint 'beyond': int too large to convert to float\n");
}

/*
 * Checks how a route graph is read from GeoJSON text and how routes are planned on the result.
 * Small helpers paste raw JSON together, so a test can put a malformed value exactly where a rule
 * looks. The fixture writes each text to a numbered file in its temporary folder and reads it back
 * from there. A test then looks at the error text of the load, at the nodes, connections and paths
 * of the loaded graph, or at the differences between two readers of the same file. That last
 * comparison needs no expected result written by hand, which is what allows random documents to be
 * checked too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "path_length.hpp"
#include "sample_site_graph.hpp"
#include "scatter_fixtures.hpp"
#include "tree_route_graph.hpp"
#ifdef KORVANE_HAVE_BOOST_GRAPH
#include "bgl_reference.hpp"
#endif

namespace rf = korvane_route_follower;
using rf::Position;

namespace
{

// Both arguments are pasted in unquoted, so the caller decides the JSON type: 7.9 gives a number,
// "\"7\"" gives a text, and "{}" puts a mapping where the coordinates belong.
std::string point(const std::string & id, const std::string & coordinates)
{
  return R"({"type": "Feature", "properties": {"id": )" + id +
         R"(, "name": "n"}, "geometry": {"type": "Point", "coordinates": )" + coordinates + "}}";
}

// Numbers go through a default stream, which keeps six significant digits: 0.5 arrives intact, but
// 1.2345678 would be written as 1.23457. Cases that need more digits or odd spellings use the text
// overload.
std::string point(long id, double x, double y)
{
  std::ostringstream coords;
  coords << "[" << x << ", " << y << "]";
  return point(std::to_string(id), coords.str());
}

// Takes the members without their braces. The coordinates are the same for every line, whatever
// nodes it joins, so expected path lengths must come from length_m alone.
std::string line(const std::string & properties)
{
  return R"({"type": "Feature", "properties": {)" + properties +
         R"(}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}})";
}

// Only for finite lengths: a stream prints NaN and infinity as nan and inf, not as the NaN and
// Infinity that the cases spell. Those go through the text overload.
std::string line(long from, long to, double length)
{
  std::ostringstream properties;
  properties << "\"startid\": " << from << ", \"endid\": " << to << ", \"length_m\": " << length;
  return line(properties.str());
}

// An empty list gives an empty features array. The text ends in "]}", and the drawn documents rely
// on that when they damage a text near its end.
std::string collection(const std::vector<std::string> & features)
{
  std::string text = R"({"type": "FeatureCollection", "name": "t", "features": [)";
  for (std::size_t i = 0; i < features.size(); ++i) {
    text += (i ? ", " : "") + features[i];
  }
  return text + "]}";
}

// Each test writes its graph texts into a folder of its own.
class RouteGraphFiles : public ::testing::Test
{
protected:
  // The number in the name lets one test load several graphs without overwriting an earlier file.
  // Whatever the constructor throws passes through to the caller.
  rf::RouteGraph load(const std::string & text)
  {
    const std::string path = folder_ / ("graph" + std::to_string(count_++) + ".geojson");
    scatter_test::write_text(path, text);
    return rf::RouteGraph(path);
  }

  // The error text of a load that must fail, or "loaded" when it did not fail.
  std::string load_error(const std::string & text)
  {
    // Only the common error type is turned into text. Another exception type leaves the function
    // and fails the test, so a load that breaks in an unplanned way is not mistaken for a refusal.
    try {
      load(text);
    } catch (const korvane_common::Error & error) {
      return error.what();
    }
    return "loaded";
  }

  // How the streaming reader differs from the document-tree reader on a text ("" when not).
  std::string difference(const std::string & text)
  {
    // Writes a file of its own from the same counter, so a text can go through load_error and then
    // through here without the two sharing a path.
    const std::string path = folder_ / ("graph" + std::to_string(count_++) + ".geojson");
    scatter_test::write_text(path, text);
    return route_follower_test::tree_difference(path);
  }

  // The test framework builds a new fixture object for each test, so the folder and the counter
  // start afresh and tests can run in any order.
  scatter_test::TempFolder folder_;
  int count_ = 0;
};

// Keeps the order that the graph gives, so comparisons with a list check the order of the
// connections as well as their ends.
std::vector<rf::NodeId> neighbour_ids(const rf::RouteGraph & graph, rf::NodeId id)
{
  std::vector<rf::NodeId> ids;
  for (const auto & next : graph.neighbours(id)) {
    ids.push_back(next.id);
  }
  return ids;
}

}  // namespace

TEST_F(RouteGraphFiles, RefusedContentNamesTheCause)
{
  struct Case
  {
    std::string text;
    std::string error;  // a part of the error text
  };
  // Features are counted from zero, so a valid feature in front moves the failure to "feature 1".
  // Entries that stop after "'id': " check only which member is blamed and leave the wording of
  // the conversion error open.
  const std::vector<Case> cases = {
    {"[]", "not a JSON object"},
    {"3", "not a JSON object"},
    {R"({"features": null})", "'features' is not an array"},
    {R"({"features": 4})", "'features' is not an array"},
    {R"({"features": "abc"})", "'features' is not an array"},
    {R"({"features": {"a": 1}})", "'features' is not an array"},
    {collection({"3"}), "feature 0: not an object"},
    {collection({point(1, 0, 0), R"({"geometry": null})"}), "feature 1: 'geometry' is not an object"},
    {collection({R"({"geometry": [], "properties": null})"}), "feature 0: 'geometry' is not an object"},
    {collection({R"({"properties": null, "geometry": {"type": "Point", "coordinates": [0, 0]}})"}),
      "feature 0: 'properties' is not an object"},
    {collection({R"({"properties": "x", "geometry": {"type": "LineString"}})"}),
      "feature 0: 'properties' is not an object"},
    {collection({R"({"properties": {}, "geometry": {"type": "Point", "coordinates": [0, 0]}})"}),
      "feature 0: properties has no 'id'"},
    {collection({R"({"properties": {"id": 1}, "geometry": {"type": "Point"}})"}),
      "feature 0: geometry has no 'coordinates'"},
    {collection({point("1", "[0.5]")}), "feature 0: 'coordinates' holds fewer than two numbers"},
    {collection({point("1", "{}")}), "feature 0: 'coordinates' holds fewer than two numbers"},
    {collection({point("\"12.0\"", "[0, 0]")}),
      "feature 0: 'id': invalid literal for int() with base 10: '12.0'"},
    {collection({point("null", "[0, 0]")}), "feature 0: 'id': "},
    {collection({point("[1]", "[0, 0]")}), "feature 0: 'id': "},
    {collection({point("9223372036854775808", "[0, 0]")}), "feature 0: 'id': "},
    {collection({point("1e30", "[0, 0]")}), "feature 0: 'id': "},
    {collection({point("1", "[0, \"east\"]")}), "feature 0: y coordinate: "},
    {collection({point("1", "[NaN, 0]")}), "feature 0: coordinates are not finite"},
    {collection({point("1", "[0, Infinity]")}), "feature 0: coordinates are not finite"},
    {collection({point(1, 0, 0), line(R"("endid": 1, "length_m": 1.0)")}),
      "feature 1: properties has no 'startid'"},
    {collection({line(R"("startid": 1, "length_m": 1.0)")}), "feature 0: properties has no 'endid'"},
    {collection({line(R"("startid": 1, "endid": 2)")}), "feature 0: properties has no 'length_m'"},
    {collection({line(R"("startid": 1, "endid": 2, "length_m": null)")}), "feature 0: 'length_m': "},
    {collection({line(R"("startid": "a", "endid": 2, "length_m": 1)")}), "feature 0: 'startid': "},
    {collection({line(1, 2, -0.5)}), "feature 0: 'length_m' -0.5 is not a length"},
    {collection({line(R"("startid": 1, "endid": 2, "length_m": NaN)")}),
      "feature 0: 'length_m' nan is not a length"},
    {collection({line(R"("startid": 1, "endid": 2, "length_m": " nan ")")}),
      "feature 0: 'length_m' nan is not a length"},
    {collection({line(R"("startid": 1, "endid": 2, "length_m": Infinity)")}),
      "feature 0: 'length_m' inf is not a length"},
  };
  for (const Case & c : cases) {
    const std::string error = load_error(c.text);
    // A load that wrongly succeeds gives "loaded", which contains none of the expected parts, so
    // it fails here as well.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n gave: " << error;
  }
}

TEST_F(RouteGraphFiles, UnreadableFilesFailWithTheirTexts)
{
  EXPECT_THROW(load("{\"features\": ["), korvane_common::ValueError);
  // An empty file is a parse error, unlike the empty object {}, which loads as a graph without
  // nodes.
  EXPECT_THROW(load(""), korvane_common::ValueError);
  const std::string missing = folder_ / "missing.geojson";
  // Written as a try block because the text is checked along with the type. The failure line is
  // reached only if the constructor returns.
  try {
    rf::RouteGraph graph(missing);
    ADD_FAILURE() << "a missing file loaded";
  } catch (const korvane_common::FileError & error) {
    EXPECT_EQ(error.what(), "[Errno 2] No such file or directory: '" + missing + "'");
  }
  try {
    // On Linux a folder can be opened for reading and the failure shows only at the first read, so
    // this is a different case from the missing file. 2 and 21 are the Linux values of ENOENT and
    // EISDIR.
    rf::RouteGraph graph(folder_.path().string());
    ADD_FAILURE() << "a folder loaded";
  } catch (const korvane_common::FileError & error) {
    EXPECT_EQ(error.what(), "[Errno 21] Is a directory: '" + folder_.path().string() + "'");
  }
}

TEST_F(RouteGraphFiles, EmptyCollectionsHaveNoNodes)
{
  // An absent features member, an empty array, an empty mapping and an empty text all count as no
  // features. Their non-empty forms, such as "abc" or {"a": 1}, are refused, and so is null.
  for (const std::string text : {
      R"({})", R"({"features": []})", R"({"features": {}})", R"({"features": ""})",
      R"({"type": "FeatureCollection", "crs": 5, "name": null})"})
  {
    const rf::RouteGraph graph = load(text);
    EXPECT_EQ(graph.node_count(), 0u) << text;
    EXPECT_FALSE(graph._nearest(0.0, 0.0)) << text;
    // No nodes means no path at all, which is not the same as the empty path returned when start
    // and goal share a node.
    EXPECT_FALSE(graph.plan(0.0, 0.0, 1.0, 1.0)) << text;
  }
}

TEST_F(RouteGraphFiles, ReadsNodesAndConnections)
{
  // The last four features add nothing and raise no error: a Polygon may have null properties,
  // "point" in lower case is not a Point, and a missing geometry or a type that is not a text is
  // passed over.
  const rf::RouteGraph graph = load(collection({
    line(1, 2, 1.5),  // before its Points: still joins them
    point("1", "[0.5, -2.0, 7.0]"),  // a third coordinate is ignored
    point("\"7\"", "[\" 1.5 \", true]"),  // id text "7"; coordinates by number conversion
    point("7.9", "[3, 4]"),  // 7 again: the later position, the first place
    point("-7.9", "[9, 9]"),  // cut toward zero
    point("true", "[8, 8]"),  // true is id 1 again
    point(2, 1.0, 0.0),
    line(2, 99, 1.0),  // 99 is no Point: dropped
    line(R"("startid": "7", "endid": 2.2, "length_m": "2e-3")"),
    R"({"properties": null, "geometry": {"type": "Polygon", "coordinates": []}})",
    R"({"properties": {"id": "x"}, "geometry": {"type": "point", "coordinates": [0, 0]}})",
    R"({"properties": {"id": 50}})",
    R"({"properties": {"id": 51}, "geometry": {"type": 3}})",
  }));
  // The order is that of each id's first Point. The line at the top names 1 and 2 before any Point
  // does, but this gives them no place in the list.
  EXPECT_EQ(graph.node_ids(), (std::vector<rf::NodeId>{1, 7, -7, 2}));
  EXPECT_EQ(graph.position(1), (Position{8.0, 8.0}));
  EXPECT_EQ(graph.position(7), (Position{3.0, 4.0}));
  EXPECT_EQ(graph.position(-7), (Position{9.0, 9.0}));
  EXPECT_FALSE(graph.position(99));
  // Two of the three lines survive, 1 to 2 and 7 to 2, and each is entered at both of its ends: 2
  // * 2 = 4. The end 2.2 of the last line is cut to 2.
  EXPECT_EQ(graph.adjacency_entry_count(), 4u);
  EXPECT_EQ(neighbour_ids(graph, 1), (std::vector<rf::NodeId>{2}));
  EXPECT_EQ(neighbour_ids(graph, 2), (std::vector<rf::NodeId>{1, 7}));
  EXPECT_EQ(graph.neighbours(7).at(0).length, 2e-3);
  // An unknown id gives an empty list here, where position gives no value. Neither throws.
  EXPECT_TRUE(graph.neighbours(99).empty());
}

TEST_F(RouteGraphFiles, PlansShortestPaths)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> features;
    Position start, goal;
    // No value means that there is no route; an empty list means that start and goal have the same
    // nearest node, so there is nothing to drive.
    std::optional<std::vector<Position>> expected;
  };
  // A path leaves out the node nearest the start and ends at the node nearest the goal. In the
  // first case (-0.1, 0.1) is nearest to 1 and (2.2, 0) to 3, so the path holds the positions of 2
  // and 3 and neither of the given points.
  const std::vector<Case> cases = {
    {"chain 1, 2, 3",
      {point(1, 0, 0), point(2, 1, 0), point(3, 2, 0), line(1, 2, 1), line(2, 3, 1)},
      {-0.1, 0.1}, {2.2, 0}, std::vector<Position>{{1, 0}, {2, 0}}},
    {"same nearest node, no connections",
      {point(1, 0, 0), point(2, 5, 0)}, {0.2, 0}, {-0.3, 0.1}, std::vector<Position>{}},
    {"goal in another component",
      {point(1, 0, 0), point(2, 1, 0), point(3, 5, 0), line(1, 2, 1)}, {0, 0}, {5, 0},
      std::nullopt},
    {"one LineString 1 to 2, driven 2 to 1",
      {point(1, 0, 0), point(2, 1, 0), line(1, 2, 1)}, {1.1, 0}, {-0.1, 0},
      std::vector<Position>{{0, 0}}},
    {"one LineString 1 to 2, driven 1 to 2",
      {point(1, 0, 0), point(2, 1, 0), line(1, 2, 1)}, {0, 0}, {1, 0},
      std::vector<Position>{{1, 0}}},
    // 1.0 from 1 to 2 and 2.0 back; the detour over 3 is 1.5: the short length serves both ways.
    {"two directions with two lengths, forward",
      {point(1, 0, 0), point(2, 1, 0), point(3, 0.5, 1), line(1, 2, 1.0), line(2, 1, 2.0),
        line(1, 3, 0.75), line(3, 2, 0.75)},
      {0, 0}, {1, 0}, std::vector<Position>{{1, 0}}},
    {"two directions with two lengths, back",
      {point(1, 0, 0), point(2, 1, 0), point(3, 0.5, 1), line(1, 2, 1.0), line(2, 1, 2.0),
        line(1, 3, 0.75), line(3, 2, 0.75)},
      {1, 0}, {0, 0}, std::vector<Position>{{0, 0}}},
    // Both routes are 3 long. 3 is reached first (at 1) and records itself as 4's
    // predecessor; 2 (at 2) finds an equal length and changes nothing.
    {"equal paths keep the predecessor recorded first",
      {point(1, 0, 0), point(2, 1, -1), point(3, 1, 1), point(4, 2, 0), line(1, 2, 2),
        line(1, 3, 1), line(2, 4, 1), line(3, 4, 2)},
      {0, 0}, {2, 0}, std::vector<Position>{{1, 1}, {2, 0}}},
    // 2 and 3 both at 1; 3 comes first in the file and in 1's list, but 2 has the smaller id
    // and leaves the heap first, so 4 is reached through 2.
    {"equal heap distances expand the smaller id first",
      {point(1, 0, 0), point(3, 1, 1), point(2, 1, -1), point(4, 2, 0), line(1, 3, 1),
        line(1, 2, 1), line(3, 4, 1), line(2, 4, 1)},
      {0, 0}, {2, 0}, std::vector<Position>{{1, -1}, {2, 0}}},
    {"zero lengths and a loop",
      {point(1, 0, 0), point(2, 1, 0), point(3, 2, 0), line(1, 2, 0), line(2, 1, 0),
        line(2, 3, 0), line(3, 3, 0)},
      {0, 0}, {2, 0}, std::vector<Position>{{1, 0}, {2, 0}}},
    {"NaN start", {point(1, 0, 0), point(2, 1, 0), line(1, 2, 1)}, {std::nan(""), 0}, {1, 0},
      std::nullopt},
    {"NaN goal", {point(1, 0, 0), point(2, 1, 0), line(1, 2, 1)}, {0, 0}, {1, std::nan("")},
      std::nullopt},
  };
  for (const Case & c : cases) {
    const rf::RouteGraph graph = load(collection(c.features));
    const auto path = graph.plan(c.start.x, c.start.y, c.goal.x, c.goal.y);
    // Must stop the test on a mismatch, because the comparison below dereferences the expected
    // path whenever a path was found.
    ASSERT_EQ(path.has_value(), c.expected.has_value()) << c.what;
    if (path) {
      EXPECT_EQ(*path, *c.expected) << c.what;
    }
  }
}

// plan_between takes the nodes themselves: the same route as plan from points nearest them,
// and unknown ids give nothing. nodes_within lists nodes nearest first, ties in file order.
TEST_F(RouteGraphFiles, PlansBetweenGivenNodesAndListsNearbyNodes)
{
  const rf::RouteGraph graph = load(collection({
    point(7, 0, 0), point(3, 1, 0), point(9, 2, 0), point(4, 5, 5), point(5, -1, 0),
    line(7, 3, 1), line(3, 9, 1)}));
  // From 7 over 3 to 9: the position of 7 itself, (0, 0), is left out, as in plan.
  EXPECT_EQ(graph.plan_between(7, 9), (std::vector<Position>{{1, 0}, {2, 0}}));
  EXPECT_EQ(graph.plan_between(7, 9), graph.plan(0, 0, 2, 0));
  EXPECT_EQ(graph.plan_between(9, 7), (std::vector<Position>{{1, 0}, {0, 0}}));
  // Node 4 has no connection, yet the route to itself exists and is empty; the next line shows
  // that reaching it from 7 gives no value.
  EXPECT_EQ(graph.plan_between(4, 4), std::vector<Position>{});
  EXPECT_FALSE(graph.plan_between(7, 4));
  // An unknown id is tried first as the goal and then as the start, since each end is looked up
  // separately.
  EXPECT_FALSE(graph.plan_between(7, 8));
  EXPECT_FALSE(graph.plan_between(8, 7));

  std::vector<rf::NodeId> ids;
  // The radius is inclusive: 3 and 5 lie exactly 1.0 away and are listed. The node at the centre
  // is listed too, at distance 0.
  for (const auto & near : graph.nodes_within(0, 0, 1.0)) {
    ids.push_back(near.id);
  }
  // 3 and 5 are both 1 m away; 3 comes first in the file.
  EXPECT_EQ(ids, (std::vector<rf::NodeId>{7, 3, 5}));
  // Node 9 is 0.1 away and 3 is 0.9 away; 7, at 1.9, is out of reach. The nearer node comes first
  // although 3 precedes it in the file.
  const auto within = graph.nodes_within(1.9, 0, 1.0);
  ASSERT_EQ(within.size(), 2u);
  EXPECT_EQ(within[0].id, 9);
  EXPECT_EQ(within[0].position, (Position{2, 0}));
  // Compared with a tolerance because 1.9 has no exact binary form, so 2 - 1.9 is not exactly 0.1.
  EXPECT_NEAR(within[0].distance, 0.1, 1e-12);
  EXPECT_EQ(within[1].id, 3);
  // Every comparison with NaN is false, so even a radius of 100 must find nothing.
  EXPECT_TRUE(graph.nodes_within(std::nan(""), 0, 100.0).empty());
  EXPECT_TRUE(graph.nodes_within(20, 20, 1.0).empty());
}

TEST_F(RouteGraphFiles, NearestTieGoesToTheFirstPoint)
{
  const rf::RouteGraph graph = load(collection({
    point(5, 1, 0), point(2, -1, 0), point(9, 0, 1), point(5, 1, 0)}));
  // All three nodes are 1 away from the origin. 5 wins by its place in the file, not by its id,
  // since 2 is smaller.
  EXPECT_EQ(graph._nearest(0.0, 0.0), 5);
  EXPECT_EQ(graph._nearest(0.0, 0.9), 9);
  EXPECT_FALSE(graph._nearest(std::nan(""), 0.0));
  // A repeated id keeps its first place, so it still wins the tie with 2 after moving.
  const rf::RouteGraph moved = load(collection({
    point(5, 7, 7), point(2, -1, 0), point(5, 1, 0)}));
  EXPECT_EQ(moved._nearest(0.0, 0.0), 5);
}

// The file as the free-space builder writes it for the bundled site.
TEST_F(RouteGraphFiles, PlansOnTheBuildersGraph)
{
  // The builder writes the file and also reports its counts of points and lines and its waypoint
  // ids, so the loaded graph is checked against the writer's own figures.
  const auto site = route_follower_test::write_sample_site_graph(folder_ / "site.geojson");
  ASSERT_EQ(site.error, "");
  const rf::RouteGraph graph(site.path);
  // A copy that is not const, because operator[] cannot be called on a const map.
  auto waypoint = site.waypoint;
  EXPECT_EQ(graph.node_count(), site.points);
  // Twice the number of lines means that each line was kept in both directions; one with an
  // unknown end would have been dropped and made the count too low.
  EXPECT_EQ(graph.adjacency_entry_count(), 2 * site.lines);
  // Must come before the lookups: operator[] would insert a missing name with a default id instead
  // of failing.
  ASSERT_TRUE(waypoint.count("entrance") && waypoint.count("store"));

  const rf::NodeId from = waypoint["entrance"];
  const rf::NodeId to = waypoint["store"];
  const Position start = *graph.position(from);
  const Position goal = *graph.position(to);
  const auto path = graph.plan(start.x, start.y, goal.x, goal.y);
  ASSERT_TRUE(path);
  ASSERT_GT(path->size(), 2u);
  ASSERT_EQ(path->back(), goal);
  // Every step is a connection of the file.
  rf::NodeId at = -1;
  // Walks the path from the start node along the graph's connections. It gives no length if a step
  // has no connection, and it leaves the node it ended on in `at`, to be compared with the goal.
  const auto length = route_follower_test::path_length(graph, from, *path, &at);
  ASSERT_TRUE(length) << "the plan leaves the file's connections";
  EXPECT_EQ(at, to);
#ifdef KORVANE_HAVE_BOOST_GRAPH
  route_follower_test::BglReference reference(graph);
  // Lengths are compared, not paths, since two searches may choose different routes of equal
  // length. The tolerance allows for sums formed in another order.
  EXPECT_NEAR(*length, reference.distance(from, to), 1e-9);
#endif
}

// Where the tree reader saw the whole document at once, the streaming reader sees members in
// the order of the text: repeated members, rules that could both fail, and the parse error
// that outranks any rule.
TEST_F(RouteGraphFiles, ReadsAsTheDocumentTreeReaderRead)
{
  const std::string p1 = point(1, 0, 0);
  const std::string p2 = point(2, 1, 0);
  // A bare member without enclosing braces, so that a case can put it before, after or twice among
  // the other members of a feature.
  const std::string geometry_point = R"("geometry": {"type": "Point", "coordinates": [0, 0]})";
  struct Case
  {
    const char * what;
    std::string text;
    std::string error;  // the expected error text; empty when the graph loads
  };
  // A marker, not an expected text: the loop replaces it with what the parser itself says about
  // the document.
  const std::string kParseError = "the parser's description";
  // Together the cases fix which rule speaks when several are broken: geometry, then properties,
  // then for a Point the id, x, y and the finite test, and for a LineString startid, endid and
  // length. The order in the text does not matter: {"length_m": -1, "startid": []} is blamed on
  // startid. The case at the end of the 64-bit range has ids where adding one to the previous id
  // would overflow, since 9223372036854775807 is followed by the smallest value.
  const std::vector<Case> cases = {
    {"a later features member replaces an earlier one",
      R"({"features": 3, "features": [)" + p1 + "]}", ""},
    {"an earlier features member is replaced",
      R"({"features": [)" + p1 + R"(], "features": 3})", "'features' is not an array"},
    {"a failing feature is replaced with its features member",
      R"({"features": [{"geometry": null}], "features": [)" + p2 + "]}", ""},
    {"a later non-empty mapping for features",
      R"({"features": {}, "features": {"a": []}})", "'features' is not an array"},
    {"a later geometry replaces the Point",
      "{\"features\": [{" + geometry_point + R"(, "geometry": null}]})",
      "feature 0: 'geometry' is not an object"},
    {"a later geometry makes the feature a Point",
      R"({"features": [{"geometry": 5, "properties": {"id": 3}, )" + geometry_point + "}]}",
      ""},
    {"a later properties member drops the id",
      R"({"features": [{"properties": {"id": 1}, "properties": {"name": "a"}, )" +
      geometry_point + "}]}", "feature 0: properties has no 'id'"},
    {"the later id", R"({"features": [{"properties": {"id": 1, "id": "x"}, )" +
      geometry_point + "}]}",
      "feature 0: 'id': invalid literal for int() with base 10: 'x'"},
    {"the later type", R"({"features": [{"geometry": {"type": "Point", "type": "LineString"}}]})",
      "feature 0: properties has no 'startid'"},
    {"the later coordinates",
      R"({"features": [{"properties": {"id": 1}, "geometry": {"type": "Point", )"
      R"("coordinates": [1, 2], "coordinates": [1]}}]})",
      "feature 0: 'coordinates' holds fewer than two numbers"},
    {"the properties rule before the coordinates rule",
      R"({"features": [{"geometry": {"type": "Point"}, "properties": null}]})",
      "feature 0: 'properties' is not an object"},
    {"the id before the coordinates, the text order aside",
      R"({"features": [{"geometry": {"coordinates": "x", "type": "Point"}, )"
      R"("properties": {"id": null}}]})",
      "feature 0: 'id': int() argument must be a string or a real number, not None"},
    {"x before y", collection({point("1", R"(["a", "b"])")}),
      "feature 0: x coordinate: could not convert string to float: 'a'"},
    {"y converted before the finite test", collection({point("1", R"([NaN, "b"])")}),
      "feature 0: y coordinate: could not convert string to float: 'b'"},
    {"startid before the length", collection({line(R"("length_m": -1, "startid": [])")}),
      "feature 0: 'startid': int() argument must be a string or a real number, not []"},
    {"endid before the missing length", collection({line(R"("startid": 1)")}),
      "feature 0: properties has no 'endid'"},
    {"the geometry rule before the properties rule",
      R"({"features": [{"properties": 1, "geometry": 2}]})",
      "feature 0: 'geometry' is not an object"},
    {"another geometry type is skipped whatever its properties",
      R"({"features": [{"properties": 1, "geometry": {"type": "Polygon"}}, )" + p1 + "]}", ""},
    {"the first failing feature", collection({p1, "[]", R"({"geometry": null})"}),
      "feature 1: not an object"},
    {"a parse error after a failing feature", collection({"7", p1}) + " x", kParseError},
    {"a parse error in a document that is no object", "[1, 2", kParseError},
    {"members of other members are not read",
      R"({"extra": {"features": 3}, "features": [{"x": {"geometry": null}, "properties": )"
      R"({"more": {"id": []}, "id": 4}, )" + geometry_point + "}]}", ""},
    {"an array of features inside features", "{\"features\": [[" + p1 + "]]}",
      "feature 0: not an object"},
    {"a mapping for coordinates", collection({point("1", R"({"0": 1, "1": 2})")}),
      "feature 0: 'coordinates' holds fewer than two numbers"},
    {"ids that run on by one through the end of the 64-bit range",
      collection({point("9223372036854775806", "[0, 0]"), point("9223372036854775807", "[1, 0]"),
        point("-9223372036854775808", "[2, 0]"),
        line("\"startid\": 9223372036854775807, \"endid\": -9223372036854775808, "
        "\"length_m\": 1"), line(1, -9223372036854775807, 1)}), ""},
    {"ids that run on by one, a repeat among them",
      collection({point(5, 0, 0), point(6, 1, 0), point(5, 2, 0), line(5, 6, 1), line(4, 5, 1),
        line(6, 7, 1)}), ""},
    {"numbers as Python reads them",
      collection({point("\"1_000\"", "[-0.0, \"  1e-2 \"]"), point("2e0", "[1, 2]"),
        point("\" -7 \"", "[123456789012345678901234567890, -0]"),
        line(R"("startid": 1000.9, "endid": "-7", "length_m": true)"), line(2, 1000, 0.5)}), ""},
    {"an id beyond 64 bits", collection({point("18446744073709551615", "[0, 0]")}),
      "feature 0: 'id': integer out of range: 18446744073709551615"},
    {"a literal in a text is no number", collection({point("1", R"(["NaN", 0])")}),
      "feature 0: coordinates are not finite"},
  };
  for (const Case & c : cases) {
    std::string expected = c.error.empty() ? "loaded" : c.error;
    // Taking the text from the parser avoids repeating its wording here. If the parser accepted
    // the document, the marker would stay in place and match no error, so the case would fail.
    if (c.error == kParseError) {
      try {
        korvane_common::parse_json(c.text);
      } catch (const korvane_common::ValueError & error) {
        expected = error.what();
      }
    }
    // The whole text must match here, not a part of it, because the cases are about which of
    // several possible errors is reported.
    EXPECT_EQ(load_error(c.text), expected) << c.what;
    EXPECT_EQ(difference(c.text), "") << c.what;
  }
}

// A list or mapping where a number belongs is named by its printed form, built from the
// events: nested, with texts quoted as printed, a repeated key in its first place with the
// later value.
TEST_F(RouteGraphFiles, NamesAContainerWhereANumberBelongsByItsPrintedForm)
{
  struct Case
  {
    std::string feature;
    std::string error;
  };
  const std::vector<Case> cases = {
    {point(R"({"a": 1, "b": [2, {"c": 3.5}], "a": {"d": null}})", "[0, 0]"),
      "feature 0: 'id': int() argument must be a string or a real number, not "
      "{'a': {'d': None}, 'b': [2, {'c': 3.5}]}"},
    {point("1", R"([[1, [true, "it's"]], 0])"),
      "feature 0: x coordinate: float() argument must be a string or a real number, not "
      "[1, [True, \"it's\"]]"},
    {point("1", R"([0, {"\u00e9\t": [NaN, -Infinity, 1e308, -0.0, []]}])"),
      "feature 0: y coordinate: float() argument must be a string or a real number, not "
      "{'\u00e9\\t': [nan, -inf, 1e+308, -0.0, []]}"},
    {line(R"("startid": 1, "endid": 2, "length_m": {"k": [[[[{}]]]], "k": {}})"),
      "feature 0: 'length_m': float() argument must be a string or a real number, not "
      "{'k': {}}"},
  };
  for (const Case & c : cases) {
    const std::string text = collection({c.feature});
    EXPECT_EQ(load_error(text), c.error) << c.feature;
    // The tree reader builds its printed form from a finished document, so agreement here checks
    // the form built from events against a second source.
    EXPECT_EQ(difference(text), "") << c.feature;
  }
}

// Documents drawn from the pieces that the rules look at, and from pieces that break them,
// read by both readers.
TEST_F(RouteGraphFiles, DrawnDocumentsReadAsTheTreeReaderRead)
{
  // The fixed seed repeats the same documents on each run. Only the engine's numbers are set by
  // the C++ standard; the distributions and the shuffle may differ between standard libraries, and
  // so may the documents.
  std::mt19937 engine(58);
  // The engine is captured by reference, so each draw moves the one shared sequence on; adding or
  // removing a draw changes every later document. The list must not be empty, or size() - 1 would
  // wrap around.
  const auto pick = [&engine](const std::vector<std::string> & pieces) {
      return pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(engine)];
    };
  // Many spellings fall on few ids: 2.5 is cut to 2, true is 1 and the text "3" is 3. Repeated
  // nodes and lines that find their ends therefore turn up among random picks.
  const std::vector<std::string> ids = {"1", "2", "3", "2", "\"3\"", "2.5", "true", "-1", "null",
    "[1]", "{\"a\": 1}", "\"x\"", "1e30", "18446744073709551615", "NaN"};
  const std::vector<std::string> numbers = {"0", "1.5", "-2", "\"3\"", "\" 1e-2 \"", "true",
    "null", "NaN", "Infinity", "-Infinity", "[]", "{}", "\"east\"", "1e400", "-0.0"};
  const std::vector<std::string> types = {"\"Point\"", "\"LineString\"", "\"Polygon\"",
    "\"point\"", "3", "null"};
  const auto member = [&](const std::string & key, const std::string & value) {
      return "\"" + key + "\": " + value;
    };
  // Takes the list by value, so the shuffle works on a copy. When a key occurs twice, the shuffle
  // also decides which of the two comes later and so counts.
  const auto object = [&](std::vector<std::string> members) {
      std::shuffle(members.begin(), members.end(), engine);
      std::string text = "{";
      for (std::size_t i = 0; i < members.size(); ++i) {
        text += (i ? ", " : "") + members[i];
      }
      return text + "}";
    };
  // Draws from 0 to 99 and compares with less-than, so chance(3) is true for 0, 1 and 2: three in
  // a hundred.
  const auto chance = [&engine](int percent) {
      return std::uniform_int_distribution<int>(0, 99)(engine) < percent;
    };
  const auto feature = [&]() -> std::string {
      if (chance(3)) {
        return pick({"3", "[]", "null", "\"Feature\""});
      }
      std::vector<std::string> geometry, properties, members;
      if (!chance(10)) {
        geometry.push_back(member("type", pick(types)));
      }
      if (!chance(10)) {
        // The bracket stays open until the list is used below, so that a second number can still
        // be added.
        std::string coordinates = "[" + pick(numbers);
        if (!chance(10)) {
          coordinates += ", " + pick(numbers);
        }
        geometry.push_back(member("coordinates", chance(5) ? "{}" : coordinates + "]"));
      }
      // Ids for both feature types are drawn without looking at the type, so a Point may carry
      // startid and a LineString may lack it.
      for (const char * key : {"id", "startid", "endid"}) {
        if (!chance(8)) {
          properties.push_back(member(key, pick(ids)));
        }
      }
      if (!chance(8)) {
        properties.push_back(member("length_m", pick(numbers)));
      }
      // Adds a second id or length_m next to the one that is usually there, with a value from the
      // other list, to exercise repeated members.
      if (chance(10)) {
        properties.push_back(member(pick({"id", "length_m"}), pick(numbers)));
      }
      if (!chance(5)) {
        members.push_back(member("geometry", chance(4) ? pick({"null", "[]", "1"}) :
          object(geometry)));
      }
      if (!chance(5)) {
        members.push_back(member("properties", chance(4) ? pick({"null", "\"\""}) :
          object(properties)));
      }
      // This second geometry has a type but no coordinates. If the shuffle puts it last, it
      // replaces the full one, and a Point then fails for want of coordinates.
      if (chance(5)) {
        members.push_back(member("geometry", object({member("type", pick(types))})));
      }
      members.push_back(member("type", "\"Feature\""));
      return object(members);
    };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> features;
    const int count = std::uniform_int_distribution<int>(0, 8)(engine);
    for (int i = 0; i < count; ++i) {
      features.push_back(feature());
    }
    std::string text = collection(features);
    if (chance(5)) {
      // The comma lands one to eight characters before the end. One before the end gives "],}", a
      // parse error, but further in it can fall inside a text such as "Fea,ture" and leave the
      // document valid. The fixed opening of a collection is longer than eight characters, so the
      // position cannot go below zero.
      text.insert(text.size() - std::uniform_int_distribution<std::size_t>(1, 8)(engine), ",");
    }
    const std::string found = difference(text);
    EXPECT_EQ(found, "") << text;
    // Stops at the first difference, so that the output shows one document and not hundreds.
    if (!found.empty()) {
      break;
    }
  }
}

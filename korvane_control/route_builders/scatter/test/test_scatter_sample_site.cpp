/*
 * Runs the builder once on the bundled sample site and checks the written GeoJSON as a graph
 * rather than as text. One pass over the features collects nodes, positions and edges and checks
 * numbering, order and lengths; later passes over what was collected check that edges run both
 * ways and that waypoints are connected. The first pass relies on nodes coming before edges, so it
 * stops as soon as that order is broken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "route_graph_reach.hpp"
#include "scatter_fixtures.hpp"

namespace ks = korvane_scatter;

// The bundled site: the written file must be a usable route graph. The node spacing is 0.4 m
// to keep the run short under the sanitizers (at 0.2 m the file has some 137 000 edges).
TEST(ScatterSampleSite, WrittenGraphIsConsistent)
{
  scatter_test::TempFolder folder;
  const std::string site = KORVANE_SAMPLE_SITE_DIR;
  const std::string output = folder / "site.geojson";
  // A fixed seed, so that a failure can be repeated.
  ks::RandomEngine engine(2024);
  std::ostringstream out;
  std::ostringstream err;
  const int status = ks::run_scatter_route_builder(
    {"--map-yaml", site + "/sample_site.yaml", "--waypoints", site + "/sample_site.points.yaml",
      "--output", output, "--min-node-distance", "0.4"},
    out, err, engine);
  ASSERT_EQ(status, 0) << err.str();
  EXPECT_EQ(err.str().find("WARNING"), std::string::npos) << err.str();

  const auto document = korvane_common::parse_json(scatter_test::read_text(output));
  std::map<long, bool> node_is_waypoint;
  std::map<long, std::pair<double, double>> position;
  std::map<std::pair<long, long>, double> edges;
  std::set<long> connected;
  long next_id = 0;
  bool seen_waypoint_edge = false;
  for (const auto & feature : document["features"]) {
    const auto & properties = feature["properties"];
    // Nodes and edges share one numbering without gaps: each id equals the feature's place in the
    // file.
    ASSERT_EQ(properties["id"].get<long>(), next_id++);
    if (feature["geometry"]["type"] == "Point") {
      ASSERT_TRUE(edges.empty()) << "a node after the edges";
      const long id = properties["id"].get<long>();
      node_is_waypoint[id] = properties["is_waypoint"].get<bool>();
      const auto & xy = feature["geometry"]["coordinates"];
      position[id] = {xy[0].get<double>(), xy[1].get<double>()};
      continue;
    }
    ASSERT_EQ(feature["geometry"]["type"], "LineString");
    ASSERT_TRUE(properties.contains("length_m"));
    ASSERT_TRUE(properties["length_m"].is_number());
    const long from = properties["startid"].get<long>();
    const long to = properties["endid"].get<long>();
    EXPECT_TRUE(node_is_waypoint.count(from) && node_is_waypoint.count(to))
      << "edge " << from << "->" << to << " names a missing node";
    EXPECT_NE(from, to);
    // count is used because operator[] would add a missing node at (0, 0) and hide the fault
    // behind a wrong length.
    if (position.count(from) && position.count(to)) {
      // Lengths and coordinates are each rounded to the millimetre.
      const double dx = position[from].first - position[to].first;
      const double dy = position[from].second - position[to].second;
      // Rounding moves each coordinate by up to 0.0005 m, so dx and dy by up to 0.001 m each and
      // their hypotenuse by about 0.0014 m. With 0.0005 m for the length itself that makes about
      // 0.0019 m, within the 0.0025 m allowed.
      EXPECT_NEAR(properties["length_m"].get<double>(), std::hypot(dx, dy), 0.0025);
      EXPECT_LE(properties["length_m"].get<double>(), 5.0);
    }
    // emplace reports false when the same ordered pair is already there. The opposite direction is
    // another key and does not count as a duplicate.
    EXPECT_TRUE(edges.emplace(std::make_pair(from, to), properties["length_m"].get<double>()).second)
      << "edge " << from << "->" << to << " listed twice";
    // The grid edges come first, the waypoint edges after them.
    const bool waypoint_edge = node_is_waypoint[from] || node_is_waypoint[to];
    EXPECT_TRUE(waypoint_edge || !seen_waypoint_edge) << "grid edge after a waypoint edge";
    seen_waypoint_edge = seen_waypoint_edge || waypoint_edge;
    connected.insert(from);
    connected.insert(to);
  }
  for (const auto & [ends, length] : edges) {
    const auto back = edges.find({ends.second, ends.first});
    // Has to be an ASSERT, as the next line reads through the iterator. The two lengths are
    // compared exactly, because both directions must carry the same written number.
    ASSERT_NE(back, edges.end()) << "edge " << ends.first << "->" << ends.second << " one-way";
    EXPECT_EQ(back->second, length);
  }
  std::size_t waypoints = 0;
  for (const auto & [id, is_waypoint] : node_is_waypoint) {
    if (is_waypoint) {
      ++waypoints;
      EXPECT_TRUE(connected.count(id)) << "waypoint node " << id << " has no edge";
    }
  }
  // Fixes the number of waypoints in the sample site, so that the loop above cannot pass by
  // finding none.
  EXPECT_EQ(waypoints, 9u);
  // Having an edge is not enough, since a waypoint could sit in a small part apart from the rest.
  // The list of cut off waypoints must be empty too.
  EXPECT_EQ(route_builders_test::cut_off_waypoints(document), std::vector<std::string>{});
  // A lower bound only: the exact number of nodes depends on sampling, but a nearly empty graph
  // would make the checks above mean little.
  EXPECT_GT(node_is_waypoint.size(), 100u);
}

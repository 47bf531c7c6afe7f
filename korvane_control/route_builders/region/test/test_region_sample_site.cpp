/*
 * Runs the route builder end to end on the bundled sample site, once plain and once with trimming,
 * then parses the GeoJSON it wrote. The expected waypoint names and the inflated map are prepared
 * once from the site's own input files and shared by both runs. One walk over the features checks
 * numbering, order and clear lines while it collects nodes, edges and neighbours. The checks after
 * the walk need those collections complete: matching names, reachable waypoints, two-way edges and
 * dead ends.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_region/map_input.hpp"
#include "korvane_region/polylines.hpp"
#include "korvane_region/region_route_builder.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "route_graph_reach.hpp"
#include "scatter_fixtures.hpp"

namespace kg = korvane_region;
namespace kr = korvane_route_builders;

// The bundled site, with and without trimming: the written file must be a usable route
// graph holding every waypoint once.
TEST(RegionSampleSite, WrittenGraphIsConsistent)
{
  const std::string site = KORVANE_SAMPLE_SITE_DIR;
  const auto waypoint_file =
    korvane_common::parse_yaml(scatter_test::read_text(site + "/sample_site.points.yaml"));
  // A multiset keeps repeated names, so a waypoint written twice, or a shared name written once
  // too few, makes the final comparison fail.
  std::multiset<std::string> waypoint_names;
  for (const auto & entry : waypoint_file["waypoints"]) {
    waypoint_names.insert(entry["name"].get<std::string>());
  }
  // With no names here, a graph without waypoints would pass the name comparison.
  ASSERT_FALSE(waypoint_names.empty());
  // The map as the builder inflates it at its default clearance, to sample every edge on.
  std::ostringstream ignored;
  const auto description = kg::load_map_yaml(site + "/sample_site.yaml", ignored);
  ASSERT_TRUE(description);
  const auto occupancy = kg::load_occupancy_grid(description->image_path,
      description->free_thresh, description->occupied_thresh, description->negate, ignored);
  ASSERT_TRUE(occupancy);
  // The arguments below give no clearance, so 0.26 has to follow the builder's default; otherwise
  // the edges are judged on a different map from the one they were planned on.
  const kr::Grid<float> inflated =
    kr::inflate_obstacles(occupancy->cells, description->resolution, 0.26, ignored);
  const kr::LineCheck clear(
    inflated, description->resolution, kr::map_origin(description->origin));
  const auto point_of = [](const korvane_common::Value & coordinates) {
      return kr::MapPoint{coordinates[0].get<double>(), coordinates[1].get<double>()};
    };

  for (const bool prune_leaves : {false, true}) {
    SCOPED_TRACE(prune_leaves ? "--prune-leaves" : "no trimming");
    scatter_test::TempFolder folder;
    const std::string output = folder / "site.geojson";
    std::vector<std::string> args = {"--map-yaml", site + "/sample_site.yaml", "--waypoints",
      site + "/sample_site.points.yaml", "--output", output};
    if (prune_leaves) {
      args.push_back("--prune-leaves");
    }
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(kg::run_region_route_builder(args, out, err), 0) << err.str();
    EXPECT_EQ(err.str().find("WARNING"), std::string::npos) << err.str();

    const auto document = korvane_common::parse_json(scatter_test::read_text(output));
    std::map<long, bool> is_waypoint;
    std::multiset<std::string> written_waypoints;
    std::map<std::pair<long, long>, double> edges;
    std::map<long, std::set<long>> neighbours;
    long next_id = 0;
    for (const auto & feature : document["features"]) {
      const auto & properties = feature["properties"];
      // Nodes and edges share one numbering without gaps, in file order: after nodes 0 to 4 the
      // first edge must have id 5.
      ASSERT_EQ(properties["id"].get<long>(), next_id++);
      if (feature["geometry"]["type"] == "Point") {
        ASSERT_TRUE(edges.empty()) << "a node after the edges";
        is_waypoint[properties["id"].get<long>()] = properties["is_waypoint"].get<bool>();
        if (properties["is_waypoint"].get<bool>()) {
          written_waypoints.insert(properties["name"].get<std::string>());
        }
        continue;
      }
      const long from = properties["startid"].get<long>();
      const long to = properties["endid"].get<long>();
      // No edge crosses a blocked cell: not the corridors, not the waypoints' links.
      const auto & ends = feature["geometry"]["coordinates"];
      EXPECT_TRUE(clear(point_of(ends[0]), point_of(ends[1])))
        << from << "->" << to;
      // Relies on nodes coming first: both ends must already have been read as nodes by the time
      // an edge names them.
      ASSERT_TRUE(is_waypoint.count(from) && is_waypoint.count(to)) << from << "->" << to;
      // The key is directed, so 3->5 and 5->3 are two entries and only a repeat of the same
      // direction fails.
      EXPECT_TRUE(edges.emplace(std::make_pair(from, to), properties["length_m"].get<double>())
        .second) << from << "->" << to << " listed twice";
      // Sets make the return edge count once: a node joined only by 4->7 and 7->4 has a single
      // neighbour.
      neighbours[from].insert(to);
      neighbours[to].insert(from);
    }
    EXPECT_EQ(written_waypoints, waypoint_names);
    EXPECT_EQ(route_builders_test::cut_off_waypoints(document), std::vector<std::string>{});
    for (const auto & [ends, length] : edges) {
      const auto back = edges.find({ends.second, ends.first});
      ASSERT_NE(back, edges.end()) << ends.first << "->" << ends.second << " one-way";
      EXPECT_EQ(back->second, length);
    }
    for (const auto & [id, waypoint] : is_waypoint) {
      // Every node reaches a waypoint; a waypoint has its connection.
      EXPECT_FALSE(neighbours[id].empty()) << "node " << id << " has no edge";
      // Waypoints are exempt, since a route may end at one even after trimming.
      if (prune_leaves && !waypoint) {
        EXPECT_GE(neighbours[id].size(), 2u) << "node " << id << " is a dead end";
      }
    }
  }
}

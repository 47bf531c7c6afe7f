// The route graph that the free-space builder writes for the bundled sample site, with the
// node ids of its named waypoints.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "korvane_common/json_reader.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"

namespace route_follower_test
{

struct SampleSiteGraph
{
  std::string path;
  std::size_t points = 0;
  std::size_t lines = 0;
  std::map<std::string, korvane_route_follower::NodeId> waypoint;
  // An empty text after a successful run, else the builder's error lines.
  std::string error;
};

// Runs the builder with a fixed seed into `output` and reads the written features back.
inline SampleSiteGraph write_sample_site_graph(const std::string & output)
{
  const std::string site = KORVANE_SAMPLE_SITE_DIR;
  SampleSiteGraph graph;
  graph.path = output;
  korvane_scatter::RandomEngine engine(7);
  std::ostringstream out;
  std::ostringstream err;
  if (korvane_scatter::run_scatter_route_builder(
      {"--map-yaml", site + "/sample_site.yaml", "--waypoints", site + "/sample_site.points.yaml",
        "--output", output, "--min-node-distance", "0.4"},
      out, err, engine) != 0)
  {
    graph.error = err.str().empty() ? "the builder failed" : err.str();
    return graph;
  }
  const auto document = korvane_common::read_json_file(output);
  for (const auto & feature : document["features"]) {
    if (feature["geometry"]["type"] == "Point") {
      ++graph.points;
      if (feature["properties"]["is_waypoint"].get<bool>()) {
        graph.waypoint[feature["properties"]["name"].get<std::string>()] =
          feature["properties"]["id"].get<korvane_route_follower::NodeId>();
      }
    } else {
      ++graph.lines;
    }
  }
  return graph;
}

}  // namespace route_follower_test

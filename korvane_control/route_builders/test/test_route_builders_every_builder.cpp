// What all four route graph builders do alike: the refusal of a map resolution that places no
// pixel, and the report of waypoints that no route joins.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "every_builder.hpp"
#include "korvane_common/json_reader.hpp"
#include "route_graph_reach.hpp"
#include "scatter_fixtures.hpp"

namespace
{

using route_builders_test::Builder;
using route_builders_test::builders;

// Two closed rooms of 28 x 28 px at 0.05 m side by side, a wall between them and no door.
std::vector<std::string> two_rooms()
{
  std::vector<std::string> rows(30, "#" + std::string(28, '.') + "#" + std::string(28, '.') + "#");
  rows.front() = rows.back() = std::string(59, '#');
  return rows;
}

std::size_t part_count(const korvane_common::Value & document)
{
  std::vector<std::size_t> part;
  for (const auto & feature : document["features"]) {
    if (feature["geometry"]["type"] == "Point") {
      part.push_back(part.size());
    }
  }
  const auto root = [&](std::size_t node) {
      while (part[node] != node) {
        node = part[node];
      }
      return node;
    };
  std::size_t parts = part.size();
  for (const auto & feature : document["features"]) {
    if (feature["geometry"]["type"] == "LineString") {
      const std::size_t a = root(feature["properties"]["startid"].get<std::size_t>());
      const std::size_t b = root(feature["properties"]["endid"].get<std::size_t>());
      if (a != b) {
        part[a] = b;
        --parts;
      }
    }
  }
  return parts;
}

}  // namespace

TEST(EveryRouteBuilder, RefusesAResolutionThatPlacesNoPixel)
{
  const struct
  {
    const char * yaml;
    const char * shown;
  } resolutions[] = {{"-0.05", "-0.05"}, {"0", "0.0"}, {"1e-300", "1e-300"}, {".nan", "nan"}};
  for (const Builder & builder : builders()) {
    for (const auto & resolution : resolutions) {
      SCOPED_TRACE(std::string(builder.name) + ", resolution " + resolution.yaml);
      scatter_test::TempFolder folder;
      scatter_test::write_pgm(folder / "site.pgm", two_rooms());
      scatter_test::write_text(
        folder / "site.yaml", std::string("image: site.pgm\nresolution: ") + resolution.yaml +
        "\norigin: [0.0, 0.0, 0.0]\n");
      scatter_test::write_text(
        folder / "site.points.yaml", "waypoints:\n  - {name: a, x: 5, y: 5}\n");
      std::ostringstream out;
      std::ostringstream err;
      EXPECT_EQ(builder.run({"--map-yaml", folder / "site.yaml", "--waypoints",
          folder / "site.points.yaml"}, out, err), 1);
      EXPECT_EQ(
        err.str(), std::string("ERROR: map resolution must be a positive finite number, got ") +
        resolution.shown + "\n");
      EXPECT_FALSE(std::filesystem::exists(folder / "site.geojson"));
    }
  }
}

TEST(EveryRouteBuilder, ReportsWaypointsThatNoRouteJoins)
{
  // East, alone in its closed room, gets its edges there (the free-space sampler starts again
  // in the room its first sample could not reach); the graph falls into two parts, the west
  // room's and the east room's.
  for (const Builder & builder : builders()) {
    SCOPED_TRACE(builder.name);
    scatter_test::TempFolder folder;
    scatter_test::write_pgm(folder / "site.pgm", two_rooms());
    scatter_test::write_text(
      folder / "site.yaml", "image: site.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\n");
    scatter_test::write_text(
      folder / "site.points.yaml",
      "waypoints:\n  - {name: west, x: 15, y: 15}\n  - {name: east, x: 44, y: 15}\n");
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(builder.run({"--map-yaml", folder / "site.yaml", "--waypoints",
        folder / "site.points.yaml"}, out, err), 0) << err.str();
    // The file is written as ever; the route graph in it leaves east cut off.
    const auto document =
      korvane_common::parse_json(scatter_test::read_text(folder / "site.geojson"));
    EXPECT_EQ(route_builders_test::cut_off_waypoints(document), std::vector<std::string>{"east"});
    korvane_common::Value east_id;
    bool east_has_edge = false;
    for (const auto & feature : document["features"]) {
      const auto & properties = feature["properties"];
      if (feature["geometry"]["type"] == "Point" && properties["name"] == "east") {
        east_id = properties["id"];
      } else if (feature["geometry"]["type"] == "LineString") {
        east_has_edge = east_has_edge || properties["startid"] == east_id;
      }
    }
    EXPECT_TRUE(east_has_edge);
    EXPECT_EQ(part_count(document), 2u);
    const std::string text = err.str();
    const std::string warning =
      "WARNING: 1 of 2 waypoints have no edge or no route from 'west': 'east'\n"
      "route_graph_parts = 2\n";
    ASSERT_GE(text.size(), warning.size()) << text;
    EXPECT_EQ(text.substr(text.size() - warning.size()), warning) << text;
    EXPECT_EQ(text.find("WARNING"), text.size() - warning.size()) << "one WARNING line: " << text;
  }
}

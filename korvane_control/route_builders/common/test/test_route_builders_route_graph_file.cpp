#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_route_builders/route_graph_file.hpp"

namespace kr = korvane_route_builders;
using korvane_common::Value;

namespace
{

kr::NodeRecord node(Value name, double x, double y, std::optional<std::string> type)
{
  kr::NodeRecord record;
  record.name = std::move(name);
  record.x = x;
  record.y = y;
  record.type = std::move(type);
  record.img_x = 3;  // never written
  record.clearance_m = 0.5;
  return record;
}

// Two grid nodes joined both ways and a waypoint linked to the first. The values show the
// rounding: -0.0625 lies half-way and goes to the even -0.062, -0.0001 becomes -0.0, and an
// edge of 0.9996 m is written as 1.0.
const std::vector<kr::NodeRecord> kNodes = {
  node("grid_0", 2.5, -0.25, std::string("grid")),
  node("grid_1", -0.0625, 1.0, std::string("grid")),
  node("K\xc3\xbc" "che", 2.0, -0.0001, std::string("waypoint")),
};
const std::vector<kr::EdgeTriple> kEdges = {
  {0, 1, 2.6}, {1, 0, 2.6}, {2, 0, 0.9996}, {0, 2, 0.9996}};

const char * const kExpectedText = R"({
  "type": "FeatureCollection",
  "name": "site_collision_aware_graph",
  "crs": {
    "type": "name",
    "properties": {
      "name": "urn:ogc:def:crs:EPSG::3857"
    }
  },
  "features": [
    {
      "type": "Feature",
      "properties": {
        "id": 0,
        "name": "grid_0",
        "is_waypoint": false,
        "type": "grid"
      },
      "geometry": {
        "type": "Point",
        "coordinates": [
          2.5,
          -0.25
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 1,
        "name": "grid_1",
        "is_waypoint": false,
        "type": "grid"
      },
      "geometry": {
        "type": "Point",
        "coordinates": [
          -0.062,
          1.0
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 2,
        "name": "K\u00fcche",
        "is_waypoint": true,
        "type": "waypoint"
      },
      "geometry": {
        "type": "Point",
        "coordinates": [
          2.0,
          -0.0
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 3,
        "startid": 0,
        "endid": 1,
        "length_m": 2.6
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            2.5,
            -0.25
          ],
          [
            -0.062,
            1.0
          ]
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 4,
        "startid": 1,
        "endid": 0,
        "length_m": 2.6
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            -0.062,
            1.0
          ],
          [
            2.5,
            -0.25
          ]
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 5,
        "startid": 2,
        "endid": 0,
        "length_m": 1.0
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            2.0,
            -0.0
          ],
          [
            2.5,
            -0.25
          ]
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 6,
        "startid": 0,
        "endid": 2,
        "length_m": 1.0
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            2.5,
            -0.25
          ],
          [
            2.0,
            -0.0
          ]
        ]
      }
    }
  ]
})";

class RouteGraphFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/route_builders_graph_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override
  {
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string dir_;
};

}  // namespace

TEST(RouteGraphDocument, SmallGraphLayoutByteForByte)
{
  const Value doc = kr::build_geojson(kNodes, kEdges, "site_collision_aware_graph");
  EXPECT_EQ(kr::route_graph_text(doc), kExpectedText);
  // The records keep their full precision.
  EXPECT_EQ(kNodes[1].x, -0.0625);
}

TEST(RouteGraphDocument, EdgeCases)
{
  const Value empty = kr::build_geojson({}, {}, "g");
  EXPECT_EQ(
    kr::route_graph_text(empty),
    "{\n  \"type\": \"FeatureCollection\",\n  \"name\": \"g\",\n  \"crs\": {\n"
    "    \"type\": \"name\",\n    \"properties\": {\n"
    "      \"name\": \"urn:ogc:def:crs:EPSG::3857\"\n    }\n  },\n  \"features\": []\n}");

  // Without a type: "unknown" and not a waypoint. A name the waypoint file wrote as a number
  // stays a number. Edge ids continue after the node ids.
  const Value doc = kr::build_geojson(
    {node("a", 0, 0, std::nullopt), node(12, 1, 1, std::string("waypoint")),
      node("c", 2, 2, std::string("grid")), node("d", 3, 3, std::string("grid"))},
    {{0, 3, 0.0}}, "g");
  const Value & features = doc["features"];
  ASSERT_EQ(features.size(), 5u);
  EXPECT_EQ(features[0]["properties"]["type"], "unknown");
  EXPECT_EQ(features[0]["properties"]["is_waypoint"], false);
  EXPECT_EQ(features[1]["properties"]["name"], 12);
  EXPECT_EQ(features[1]["properties"]["is_waypoint"], true);
  EXPECT_EQ(features[4]["properties"]["id"], 4);
  EXPECT_EQ(features[4]["properties"]["length_m"], 0.0);
  EXPECT_TRUE(features[4]["properties"]["length_m"].is_number_float());
  EXPECT_FALSE(features[0]["properties"].contains("img_x"));

  EXPECT_THROW(kr::build_geojson({node("a", 0, 0, std::nullopt)}, {{0, 1, 1.0}}, "g"),
    std::out_of_range);
}

TEST_F(RouteGraphFileTest, WritesAndReadsBack)
{
  const Value doc = kr::build_geojson(kNodes, kEdges, "site_collision_aware_graph");
  const std::string path = dir_ + "/site.geojson";
  std::ofstream(path) << "an older, longer file that must be replaced entirely";
  kr::write_route_graph_file(path, doc);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, kExpectedText);

  // A folder in the file's place, and a value JSON has no place for, are reported.
  ::mkdir((dir_ + "/taken.geojson").c_str(), 0700);
  EXPECT_THROW(kr::write_route_graph_file(dir_ + "/taken.geojson", doc), korvane_common::Error);
  const Value with_nan = kr::build_geojson({node(std::nan(""), 0, 0, std::nullopt)}, {}, "g");
  EXPECT_THROW(kr::write_route_graph_file(dir_ + "/nan.geojson", with_nan),
    korvane_common::ValueError);
}

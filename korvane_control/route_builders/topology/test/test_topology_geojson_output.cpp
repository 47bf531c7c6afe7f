/*
 * Pins the exact text that build_geojson makes from graph nodes and edges, and how
 * write_geojson_file stores it. A small fixture graph goes through the builder and is compared
 * byte for byte with a stored document, then written to a scratch folder and read back against the
 * same text. A larger graph is parsed again to check ids and directions. The rest feeds in graphs
 * and paths that must fail, by exception from the builder and by a false return with an error line
 * from the writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_topology/geojson_output.hpp"
#include "topology_fixtures.hpp"

namespace kt = korvane_topology;

namespace
{

// Sets just the four members that the tests vary, so degree, clearance_m and theta keep their
// defaults unless a test assigns them. The fixture relies on this to get nodes whose optional
// properties are absent from the output.
kt::GraphNode node(const std::string & name, double x, double y, const std::string & type)
{
  kt::GraphNode n;
  n.name = name;
  n.x = x;
  n.y = y;
  n.type = type;
  return n;
}

// A junction with every optional member, a waypoint with a heading only and a node without a
// type; 1/16 and 3/16 lie exactly halfway between two millimetres, -0.0001 rounds to -0.0.
std::vector<kt::GraphNode> fixture_nodes()
{
  kt::GraphNode junction = node("junction_0", -0.0001, 0.0625, "junction");
  junction.degree = 3;
  junction.clearance_m = 2.0;
  // -pi/2 is about -1.5708, which comes out as -1.571: angles are rounded to three decimals like
  // the coordinates.
  junction.theta = -M_PI / 2;
  junction.img_x = 4;  // pixel and trace fields are never written
  junction.trace_x = 4;
  junction.trace_y = 5;
  kt::GraphNode waypoint = node("\xc3\xa9", 2.0, 0.1875, "waypoint");
  waypoint.theta = 0.5;
  return {junction, waypoint, node("n", 10.25, -3.5, "")};
}

// The stored lengths differ from the distances between the points: they are written as stored.
const std::vector<kt::GraphEdge> kFixtureEdges = {{0, 1, 1.0 / 16}, {2, 0, 3.0 / 16}};

const char * const kFixtureText = R"({
  "type": "FeatureCollection",
  "name": "caf\u00e9_voronoi_markers",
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
        "name": "junction_0",
        "type": "junction",
        "degree": 3,
        "clearance_m": 2.0,
        "theta": -1.571,
        "is_waypoint": false
      },
      "geometry": {
        "type": "Point",
        "coordinates": [
          -0.0,
          0.062
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 1,
        "name": "\u00e9",
        "type": "waypoint",
        "theta": 0.5,
        "is_waypoint": true
      },
      "geometry": {
        "type": "Point",
        "coordinates": [
          2.0,
          0.188
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 2,
        "name": "n",
        "type": "unknown",
        "is_waypoint": false
      },
      "geometry": {
        "type": "Point",
        "coordinates": [
          10.25,
          -3.5
        ]
      }
    },
    {
      "type": "Feature",
      "properties": {
        "id": 3,
        "startid": 0,
        "endid": 1,
        "length_m": 0.062
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            -0.0,
            0.062
          ],
          [
            2.0,
            0.188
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
        "length_m": 0.062
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            2.0,
            0.188
          ],
          [
            -0.0,
            0.062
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
        "length_m": 0.188
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            10.25,
            -3.5
          ],
          [
            -0.0,
            0.062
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
        "length_m": 0.188
      },
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            -0.0,
            0.062
          ],
          [
            10.25,
            -3.5
          ]
        ]
      }
    }
  ]
})";

// With no nodes and no edges the features array stays on one line as [], while the name and crs
// members are still written.
const char * const kEmptyText = R"({
  "type": "FeatureCollection",
  "name": "_voronoi_markers",
  "crs": {
    "type": "name",
    "properties": {
      "name": "urn:ogc:def:crs:EPSG::3857"
    }
  },
  "features": []
})";

TEST(TopologyGeojson, DocumentTextOfBuiltGraphs)
{
  const kt::RouteGraphDocument built =
    kt::build_geojson(fixture_nodes(), kFixtureEdges, "caf\xc3\xa9_voronoi_markers");
  EXPECT_EQ(built.text, kFixtureText);
  // Three nodes plus two features for each of the two edges: 3 + 2 * 2 = 7.
  EXPECT_EQ(built.feature_count, 7u);

  const kt::RouteGraphDocument empty = kt::build_geojson({}, {}, "_voronoi_markers");
  EXPECT_EQ(empty.text, kEmptyText);
  EXPECT_EQ(empty.feature_count, 0u);
}

TEST(TopologyGeojson, EdgeIdsFollowTheNodesInPairs)
{
  // Ten nodes: the first edge gives features 10 (3 to 7) and 11 (7 to 3), the second 12, 13.
  std::vector<kt::GraphNode> nodes;
  for (int i = 0; i < 10; ++i) {
    // Spacing the nodes 0.5 apart makes the start point reveal the node index: node 3 lies at 1.5
    // and node 7 at 3.5, so a swapped direction shows up in the coordinates too.
    nodes.push_back(node("sample_" + std::to_string(i), i * 0.5, 0.0, "sample"));
  }
  // The length 2.0004 must come back as 2.0 after rounding to three decimals, while 4.5 passes
  // unchanged.
  const kt::RouteGraphDocument document =
    kt::build_geojson(nodes, {{3, 7, 2.0004}, {9, 0, 4.5}}, "g");
  const korvane_common::Value parsed = korvane_common::parse_json(document.text);
  const auto & features = parsed.at("features");
  ASSERT_EQ(features.size(), document.feature_count);
  // An assertion that ends the test, because the loop below indexes features up to 13. The count
  // is 10 nodes + 2 * 2 edge features.
  ASSERT_EQ(features.size(), 14u);
  struct Expected
  {
    std::size_t feature;
    std::int64_t startid;
    std::int64_t endid;
    double length;
    double start_x;
  };
  for (const Expected & e : {Expected{10, 3, 7, 2.0, 1.5}, Expected{11, 7, 3, 2.0, 3.5},
      Expected{12, 9, 0, 4.5, 4.5}, Expected{13, 0, 9, 4.5, 0.0}})
  {
    SCOPED_TRACE(e.feature);
    const auto & feature = features[e.feature];
    EXPECT_EQ(
      feature.at("properties").at("id").get<std::int64_t>(), static_cast<std::int64_t>(e.feature));
    EXPECT_EQ(feature.at("properties").at("startid").get<std::int64_t>(), e.startid);
    EXPECT_EQ(feature.at("properties").at("endid").get<std::int64_t>(), e.endid);
    EXPECT_EQ(feature.at("properties").at("length_m").get<double>(), e.length);
    // The first [0] picks the start point of the line and the second its x value.
    EXPECT_EQ(
      feature.at("geometry").at("coordinates")[0][0].get<double>(), e.start_x);
  }
}

TEST(TopologyGeojson, InputsThatHaveNoDocument)
{
  const std::vector<kt::GraphNode> nodes = fixture_nodes();
  // Three nodes make 0 to 2 the valid indices, so 3 is the first one past the end; the next check
  // covers the negative side.
  EXPECT_THROW(kt::build_geojson(nodes, {{0, 3, 1.0}}, "g"), std::out_of_range);
  EXPECT_THROW(kt::build_geojson(nodes, {{-1, 0, 1.0}}, "g"), std::out_of_range);
  // JSON has no spelling for NaN or infinity, so a non-finite coordinate or edge length is refused
  // instead of being written.
  EXPECT_THROW(
    kt::build_geojson({node("a", NAN, 0.0, "sample")}, {}, "g"), korvane_common::ValueError);
  EXPECT_THROW(kt::build_geojson(nodes, {{0, 1, INFINITY}}, "g"), korvane_common::ValueError);
  // A lone 0xff byte is not valid UTF-8 and therefore cannot be turned into a JSON string.
  EXPECT_THROW(kt::build_geojson({node("\xff", 0, 0, "sample")}, {}, "g"),
    korvane_common::ValueError);
}

using TopologyGeojsonFile = topology_test::ScratchFolder;

TEST_F(TopologyGeojsonFile, WrittenFileHoldsTheDocument)
{
  const kt::RouteGraphDocument document =
    kt::build_geojson(fixture_nodes(), kFixtureEdges, "caf\xc3\xa9_voronoi_markers");
  const std::string path = dir_ + "/site.geojson";
  std::ostringstream err;
  ASSERT_TRUE(kt::write_geojson_file(document, path, err));
  // Success leaves the error stream untouched, so a caller can print it without checking first.
  EXPECT_EQ(err.str(), "");
  const std::string text = read(path);
  EXPECT_EQ(text, kFixtureText);
  EXPECT_EQ(text.back(), '}');

  // Writes the much shorter empty document over the first one. If the old content were not
  // replaced as a whole, its tail would remain and the comparison would fail.
  ASSERT_TRUE(kt::write_geojson_file(kt::build_geojson({}, {}, "_voronoi_markers"), path, err));
  EXPECT_EQ(read(path), kEmptyText);
}

TEST_F(TopologyGeojsonFile, FailedWriteIsOneErrorLine)
{
  const kt::RouteGraphDocument document = kt::build_geojson(fixture_nodes(), kFixtureEdges, "g");
  // Two paths that cannot be opened as a file for writing: the scratch folder itself, and a file
  // inside a folder that does not exist.
  for (const std::string & path : {dir_, dir_ + "/missing/site.geojson"}) {
    SCOPED_TRACE(path);
    std::ostringstream err;
    EXPECT_FALSE(kt::write_geojson_file(document, path, err));
    const std::string line = err.str();
    // rfind with position 0 tests for a prefix only; the rest of the message depends on the cause
    // and is left open.
    EXPECT_EQ(line.rfind("ERROR: failed to write/validate GeoJSON: ", 0), 0u) << line;
    // The first newline must also be the last character, which means exactly one line. On an empty
    // string both sides would be npos, so the prefix check above is needed as well.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
  // A document that does not parse is refused, and an existing graph stays as it was.
  const std::string path = write("site.geojson", "old graph");
  std::ostringstream err;
  // The text breaks off inside the features array. Both this call and the path are otherwise
  // usable, so the refusal can only come from the content.
  EXPECT_FALSE(kt::write_geojson_file(kt::RouteGraphDocument{"{\"features\": [", 0}, path, err));
  EXPECT_EQ(err.str().rfind("ERROR: failed to write/validate GeoJSON: ", 0), 0u);
  EXPECT_EQ(read(path), "old graph");
}

}  // namespace

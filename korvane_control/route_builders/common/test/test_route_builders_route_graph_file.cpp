/*
 * Checks how node records and edge triples become GeoJSON text and how that text reaches the disk.
 * The document tests compare text from route_graph_text, or the pieces from write_route_graph,
 * with expected bytes or with what parse_json reads back. The file tests work in a temporary
 * folder and look at the path afterwards: its content, its mode, its kind and what else lies
 * beside it. Both groups share the small graph kNodes and kEdges, whose exact text is
 * kExpectedText, so a change of layout, rounding or escaping has to be made there too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_route_builders/route_graph_file.hpp"

namespace kr = korvane_route_builders;
using korvane_common::Value;

namespace
{

// Fills a record the way a builder would, with img_x and clearance_m set to values that can be
// told apart from empty ones. Neither appears in kExpectedText, and EdgeCases looks for img_x by
// name, so a field that slips into the output is noticed.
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
// Each triple is start index, end index and length, the indices counting into kNodes. The lengths
// are not the distances between the nodes (0 and 1 lie about 2.85 m apart, not 2.6), which shows
// that the writer takes the length it is given.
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

// GoogleTest builds a new fixture object for each test, so each one gets a folder of its own. The
// tests that list the folder rely on this: they expect to find exactly the names they made
// themselves.
class RouteGraphFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // six X characters in place.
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
  EXPECT_EQ(kr::route_graph_text(kNodes, kEdges, "site_collision_aware_graph"), kExpectedText);
  // The records keep their full precision.
  EXPECT_EQ(kNodes[1].x, -0.0625);
}

TEST(RouteGraphDocument, EdgeCases)
{
  // An empty feature list stays on one line as [], with no line break between the brackets.
  EXPECT_EQ(
    kr::route_graph_text({}, {}, "g"),
    "{\n  \"type\": \"FeatureCollection\",\n  \"name\": \"g\",\n  \"crs\": {\n"
    "    \"type\": \"name\",\n    \"properties\": {\n"
    "      \"name\": \"urn:ogc:def:crs:EPSG::3857\"\n    }\n  },\n  \"features\": []\n}");

  // Without a type: "unknown" and not a waypoint. A name the waypoint file wrote as a number
  // or a list stays one. Edge ids continue after the node ids. Coordinates too large for
  // three decimals to matter keep their shortest form.
  const std::vector<kr::NodeRecord> nodes = {
    node("a", 0, 0, std::nullopt), node(12, 1, 1, std::string("waypoint")),
    node(Value::array({1, "x"}), 2, 2, std::string("grid")),
    node("d", 1e10 + 0.0004, -2.5e16, std::string("grid"))};
  // Node 3 is the last of four, so this edge gets id 4 and stands at features[4]. Its length is
  // zero to see how a whole number is written.
  const std::vector<kr::EdgeTriple> edges = {{0, 3, 0.0}};
  const std::string text = kr::route_graph_text(nodes, edges, "g");
  const Value doc = korvane_common::parse_json(text);
  const Value & features = doc["features"];
  ASSERT_EQ(features.size(), kr::route_graph_feature_count(nodes, edges));
  EXPECT_EQ(features[0]["properties"]["type"], "unknown");
  EXPECT_EQ(features[0]["properties"]["is_waypoint"], false);
  EXPECT_EQ(features[1]["properties"]["name"], 12);
  EXPECT_EQ(features[1]["properties"]["is_waypoint"], true);
  EXPECT_EQ(features[2]["properties"]["name"], Value::array({1, "x"}));
  // A list used as a name is laid out over several lines at the depth where it stands, like the
  // rest of the document.
  EXPECT_NE(text.find("\"name\": [\n          1,\n          \"x\"\n        ],"),
    std::string::npos);
  // 1e10 + 0.0004 loses its fraction at three decimals but keeps the .0, while -2.5e16 is written
  // with an exponent.
  EXPECT_NE(text.find("10000000000.0,\n          -2.5e+16\n"), std::string::npos);
  EXPECT_EQ(features[4]["properties"]["id"], 4);
  EXPECT_EQ(features[4]["properties"]["length_m"], 0.0);
  // The comparison with 0.0 would also hold for an integer 0, so the kind is tested apart: the
  // length must be written with its decimal point.
  EXPECT_TRUE(features[4]["properties"]["length_m"].is_number_float());
  EXPECT_FALSE(features[0]["properties"].contains("img_x"));

  // With one node the valid indices end at 0, so an edge to 1 must throw rather than be written
  // with a dangling id.
  EXPECT_THROW(kr::route_graph_text({node("a", 0, 0, std::nullopt)}, {{0, 1, 1.0}}, "g"),
    std::out_of_range);
}

TEST(RouteGraphDocument, FullPrecisionCoordinatesKeepLengthsAtThreeDecimals)
{
  const std::vector<kr::NodeRecord> nodes = {
    node("a", 0.1 + 0.2, -9.0, std::string("grid")),
    node("b", 0.4, 0.9450000000000001, std::string("grid"))};
  // The length has more than three decimals so that the full form can be seen to shorten it to
  // 0.566 while leaving the coordinates alone.
  const std::vector<kr::EdgeTriple> edges = {{0, 1, 0.5656854249492381}};
  const std::string full = kr::route_graph_text(
    nodes, edges, "g", kr::CoordinatePrecision::kFull);
  EXPECT_NE(full.find("0.30000000000000004,\n          -9.0\n"), std::string::npos) << full;
  EXPECT_NE(full.find("0.4,\n          0.9450000000000001\n"), std::string::npos) << full;
  EXPECT_NE(full.find("\"length_m\": 0.566\n"), std::string::npos) << full;
  // The deeper indentation is that of a LineString, so this finds the edge's copy of the
  // coordinates, not the node's own Point.
  EXPECT_NE(full.find("[\n            0.30000000000000004,\n            -9.0\n          ]"),
    std::string::npos) << full;
  const std::string rounded = kr::route_graph_text(nodes, edges, "g");
  EXPECT_NE(rounded.find("0.3,\n          -9.0\n"), std::string::npos) << rounded;
  EXPECT_NE(rounded.find("0.4,\n          0.945\n"), std::string::npos) << rounded;
  // Only the coordinates differ between the two forms.
  EXPECT_EQ(korvane_common::parse_json(full)["features"][2]["properties"],
    korvane_common::parse_json(rounded)["features"][2]["properties"]);
}

// What a reader of the file gets for a coordinate is what the builders test their segments
// on: the text each precision writes, parsed back, is written_coordinate of the value.
TEST(RouteGraphDocument, WrittenCoordinatesAreWhatTheFileReadsBackAs)
{
  // A fixed seed, so that a failing value comes up again on the next run.
  std::mt19937_64 engine(93);
  // Picked by hand for the places where rounding is delicate: 7 * 0.05 comes out just above 0.35,
  // 0.0625 and -0.0625 lie exactly half-way between two thousandths, and 1e-4 rounds away to zero
  // on either side.
  std::vector<double> values = {0.35000000000000003, 7 * 0.05, 0.0625, -0.0625, 1e-4, -1e-4,
    0.0005, -12.3456789, 999999999.9995, 1e9 + 0.0625, 4.5e15, -0.0};
  std::uniform_real_distribution<double> metres(-2000.0, 2000.0);
  std::uniform_int_distribution<int> pixel(0, 40000);
  for (int k = 0; k < 2000; ++k) {
    values.push_back(metres(engine));
    // Map positions of pixels: origin plus a multiple of a resolution.
    values.push_back(-10.0 + pixel(engine) * 0.05);
    values.push_back(-3.275 + pixel(engine) * 0.025);
  }
  for (const kr::CoordinatePrecision precision :
    {kr::CoordinatePrecision::kMillimetres, kr::CoordinatePrecision::kFull})
  {
    const bool full = precision == kr::CoordinatePrecision::kFull;
    for (const double value : values) {
      std::string text;
      if (full) {
        kr::append_full_double(text, value);
      } else {
        kr::append_millimetres(text, value);
      }
      // The doubles must be equal, not just close, since a segment tested on a slightly different
      // number could fall into another cell. Equality does not tell -0.0 from 0.0; the sign is
      // covered by the byte-for-byte test.
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), kr::written_coordinate(value, precision))
        << text << (full ? " in full" : " in millimetres");
    }
  }
  EXPECT_EQ(kr::written_coordinate(0.35000000000000003, kr::CoordinatePrecision::kFull),
    0.35000000000000003);
  EXPECT_EQ(kr::written_coordinate(0.35000000000000003, kr::CoordinatePrecision::kMillimetres),
    0.35);
}

// A graph whose text spans many pieces reads back whole, in order.
TEST(RouteGraphDocument, LargeGraphStreamsInPieces)
{
  std::vector<kr::NodeRecord> nodes;
  for (int i = 0; i < 100; ++i) {
    nodes.push_back(node("grid_" + std::to_string(i), i * 0.1, -i * 0.2, std::string("grid")));
  }
  std::vector<kr::EdgeTriple> edges;
  // All ordered pairs, a node with itself included, give 10000 edges after the 100 nodes. The
  // length a * 0.001 + b names its own pair, so an edge out of place would show.
  for (std::size_t a = 0; a < nodes.size(); ++a) {
    for (std::size_t b = 0; b < nodes.size(); ++b) {
      edges.push_back({a, b, a * 0.001 + b});
    }
  }
  std::size_t pieces = 0;
  std::string text;
  // Each piece is appended during the call, so nothing here depends on how long the view stays
  // valid afterwards.
  kr::write_route_graph(nodes, edges, "big", [&](std::string_view piece) {
      ++pieces;
      text += piece;
    });
  EXPECT_GT(pieces, 2u);
  EXPECT_EQ(text, kr::route_graph_text(nodes, edges, "big"));
  const Value doc = korvane_common::parse_json(text);
  ASSERT_EQ(doc["features"].size(), nodes.size() + edges.size());
  const Value & last = doc["features"].back()["properties"];
  // The last id is 100 + 10000 - 1 = 10099, and the last pair (99, 99) has the length 0.099 + 99 =
  // 99.099.
  EXPECT_EQ(last["id"], nodes.size() + edges.size() - 1);
  EXPECT_EQ(last["length_m"], 99.099);
}

// Returns the raw bytes. A file that cannot be opened gives an empty string, not an error, so
// comparing with a non-empty text also shows that the file is there.
std::string file_text(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(RouteGraphFileTest, WritesReadsBackAndReplacesWhole)
{
  const std::string path = dir_ + "/site.geojson";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // mode is set and the graph is written.
  std::ofstream(path) << "an older, longer file that must be replaced entirely";
  ::chmod(path.c_str(), 0640);
  kr::write_route_graph_file(path, kNodes, kEdges, "site_collision_aware_graph");
  EXPECT_EQ(file_text(path), kExpectedText);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits. The mode 0640 was set on the earlier file, so the
  // replacement has to take it over.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // Through a symbolic link the file it points to is replaced; the link stays.
  const std::string link = dir_ + "/link.geojson";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  kr::write_route_graph_file(link, {}, {}, "g");
  EXPECT_EQ(file_text(path), kr::route_graph_text({}, {}, "g"));
  // lstat looks at the link itself; stat would follow it and report a regular file even with the
  // link intact.
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A failure leaves the earlier file as it was and no temporary file behind.
TEST_F(RouteGraphFileTest, FailuresLeaveTheOldFile)
{
  const std::string path = dir_ + "/site.geojson";
  std::ofstream(path) << "the earlier graph";
  // The name is a number that JSON has no form for. It fails as a ValueError, as the infinite
  // coordinate below does, whereas the edge to the absent node 9 fails as std::out_of_range.
  const std::vector<kr::NodeRecord> bad_name = {node(std::nan(""), 0, 0, std::nullopt)};
  EXPECT_THROW(kr::write_route_graph_file(path, bad_name, {}, "g"), korvane_common::ValueError);
  const std::vector<kr::NodeRecord> bad_x = {node("a", INFINITY, 0, std::nullopt)};
  EXPECT_THROW(kr::write_route_graph_file(path, bad_x, {}, "g"), korvane_common::ValueError);
  EXPECT_THROW(kr::write_route_graph_file(path, kNodes, {{0, 9, 1.0}}, "g"), std::out_of_range);
  EXPECT_EQ(file_text(path), "the earlier graph");
  // ls -A lists dot files as well, so a leftover temporary file with a hidden name would make the
  // output differ from the single expected name.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "')\" = site.geojson").c_str()), 0);

  // A folder in the file's place, and a folder that does not exist.
  ::mkdir((dir_ + "/taken.geojson").c_str(), 0700);
  try {
    kr::write_route_graph_file(dir_ + "/taken.geojson", kNodes, kEdges, "g");
    ADD_FAILURE() << "a folder was overwritten";
  } catch (const korvane_common::FileError & e) {
    // The whole message is compared, including the error number, the system's wording and the
    // quoted path.
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir_ + "/taken.geojson'");
  }
  EXPECT_THROW(
    kr::write_route_graph_file(dir_ + "/missing/site.geojson", kNodes, kEdges, "g"),
    korvane_common::FileError);
}

TEST_F(RouteGraphFileTest, CheckRefusesTextThatDoesNotParse)
{
  const std::string path = dir_ + "/x.json";
  // Besides a cut-off object, the refused texts are a second value after the first, NaN, an empty
  // file and a byte that is not valid UTF-8. White space around a value is accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
    {"{\"a\": [1, 2.5, \"\\u00fc\", null, true]}", true},
    {"  [] \n", true},
    {"{\"a\": 1", false},
    {"[1] [2]", false},
    {"[NaN]", false},
    {"", false},
    {"[\"\xff\"]", false},
  };
  for (const auto & [text, valid] : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (valid) {
      EXPECT_NO_THROW(korvane_common::check_json_file(path)) << text;
    } else {
      EXPECT_THROW(korvane_common::check_json_file(path), korvane_common::ValueError) << text;
    }
  }
  // A path that cannot be read as a file, absent or a folder, is a FileError, kept apart from the
  // ValueError for bad text.
  EXPECT_THROW(korvane_common::check_json_file(dir_ + "/none.json"), korvane_common::FileError);
  EXPECT_THROW(korvane_common::check_json_file(dir_), korvane_common::FileError);
}

// A FIFO takes the text where it is, and nothing is read back from it (a reader has it);
// a socket is refused before anything is written, and both stay what they were.
TEST_F(RouteGraphFileTest, FifoInPlaceSocketRefused)
{
  const std::string fifo = dir_ + "/pipe.geojson";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader's end open first, so that the writer's open does not wait; the small text
  // fits the pipe's buffer, so one thread does both.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  kr::write_route_graph_file(fifo, kNodes, kEdges, "site_collision_aware_graph");
  std::string received;
  char buffer[4096];
  // Once the writer has closed its end, read returns 0 and the loop ends. If it were still open,
  // the non-blocking read would return -1 instead of hanging the test.
  for (ssize_t n; (n = ::read(reader, buffer, sizeof(buffer))) > 0; ) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  EXPECT_EQ(received, kExpectedText);
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  const std::string socket_path = dir_ + "/socket.geojson";
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero
  // that the memcpy below copies too.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind creates the socket's entry in the folder, and that entry stays after the descriptor is
  // closed, so the writer meets a socket nobody listens on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
  ::close(fd);
  try {
    kr::write_route_graph_file(socket_path, kNodes, kEdges, "g");
    ADD_FAILURE() << "a socket was written";
  } catch (const korvane_common::NotRegularFileError & e) {
    EXPECT_EQ(std::string(e.what()), "output path " + socket_path + " is not a regular file");
  }
  ASSERT_EQ(::stat(socket_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The FIFO and the socket are the two names expected; a third would be a temporary file left
  // behind.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "' | wc -l)\" = 2").c_str()), 0);
}

TEST(RouteGraphFile, WriteFailureLines)
{
  std::ostringstream err;
  // This error's text is a complete sentence, so the prefix is left out. The FileError below gets
  // its prefix in front.
  kr::print_write_failure(
    err, "failed to write/validate GeoJSON: ", korvane_common::NotRegularFileError("out/s"));
  kr::print_write_failure(
    err, "failed to write GeoJSON: ", korvane_common::FileError("[Errno 13] Permission denied: "
    "'x'", 13));
  EXPECT_EQ(err.str(), "ERROR: output path out/s is not a regular file\n"
    "ERROR: failed to write GeoJSON: [Errno 13] Permission denied: 'x'\n");
}

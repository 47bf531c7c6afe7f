/*
 * Writes a route graph as indented GeoJSON, with nodes as Point features followed by edges as
 * LineString features. A feature is put together by append calls in a fixed order: its start, its
 * property keys with their values, then a point or line ending that closes it. GraphWriter gathers
 * this text and hands it to a sink in pieces, so a large graph need not be held as one string.
 * Coordinates are turned into text once, and a node and its edges share that text. Files are
 * written through a replacing file that is committed last.
 */
#include "korvane_route_builders/route_graph_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/json_writer.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/value.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{
namespace
{

using korvane_common::Value;

// The text is handed on in pieces of about this size.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

const korvane_common::JsonLayout & file_layout()
{
  static const korvane_common::JsonLayout layout = korvane_common::indented_layout();
  return layout;
}

// JSON has no number for NaN or infinity, so such a value stops the writing with an exception.
void refuse_non_finite(double value)
{
  if (!std::isfinite(value)) {
    throw korvane_common::ValueError(
      "Out of range float values are not JSON compliant: " + korvane_common::double_text(value));
  }
}

template<typename Integer>
void append_decimal(std::string & out, Integer value)
{
  // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// Meant for one call of write: the coordinate texts are not cleared, so in a second call the node
// ids would point at the first graph's coordinates. The sink is held by reference and must outlive
// the writer.
class GraphWriter
{
public:
  GraphWriter(const TextSink & sink, CoordinatePrecision precision)
  : sink_(sink), coordinates_(precision)
  {
    // The extra room lets the feature that crosses the piece size fit without a reallocation, if
    // it is not too long.
    out_.reserve(kPieceSize + 4096);
  }

  void write(
    const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
    const std::string & graph_name)
  {
    const bool has_features = !nodes.empty() || !edges.empty();
    append_collection_start(out_, graph_name);
    append_features_start(out_, has_features);
    coordinates_.reserve(nodes.size());
    // Done ahead of the features because an edge may name any node. A coordinate that is not
    // finite therefore throws before the sink has received anything.
    for (const NodeRecord & node : nodes) {
      coordinates_.add(node.x, node.y);
    }
    bool first = true;
    for (std::size_t id = 0; id < nodes.size(); ++id) {
      append_feature_start(out_, first);
      first = false;
      node_feature(nodes[id], id);
      piece_done();
    }
    // Edge ids go on from the node ids: with 3 nodes, numbered 0 to 2, the first edge gets id 3.
    std::size_t id = nodes.size();
    for (const EdgeTriple & edge : edges) {
      append_feature_start(out_, first);
      first = false;
      edge_feature(edge, id++);
      piece_done();
    }
    append_collection_end(out_, has_features);
    flush();
  }

private:
  void node_feature(const NodeRecord & node, std::size_t id)
  {
    // A node without a type is no waypoint, and its type is written as "unknown".
    const bool is_waypoint = node.type && *node.type == kWaypointNodeType;
    append_property_key(out_, "id", true);
    append_integer(out_, std::uint64_t{id});
    append_property_key(out_, "name", false);
    korvane_common::append_json(out_, node.name, file_layout(), 4);
    append_property_key(out_, "is_waypoint", false);
    out_ += is_waypoint ? "true" : "false";
    append_property_key(out_, "type", false);
    append_json_string(out_, node.type.value_or("unknown"));
    append_point_end(out_, coordinates_, id);
  }

  void edge_feature(const EdgeTriple & edge, std::size_t id)
  {
    // Checked before any of the feature is written.
    if (edge.from >= coordinates_.size() || edge.to >= coordinates_.size()) {
      throw std::out_of_range("route graph edge names a node that does not exist");
    }
    append_property_key(out_, "id", true);
    append_integer(out_, std::uint64_t{id});
    append_property_key(out_, "startid", false);
    append_integer(out_, std::uint64_t{edge.from});
    append_property_key(out_, "endid", false);
    append_integer(out_, std::uint64_t{edge.to});
    append_property_key(out_, "length_m", false);
    append_millimetres(out_, edge.length_m);
    append_line_end(out_, coordinates_, edge.from, edge.to);
  }

  void piece_done()
  {
    if (out_.size() >= kPieceSize) {
      flush();
    }
  }

  void flush()
  {
    // The sink must use or copy the text during the call, since the buffer is then emptied for the
    // next piece.
    sink_(out_);
    out_.clear();
  }

  const TextSink & sink_;
  std::string out_;
  CoordinateTexts coordinates_;  // x then y of every node, as written
};

}  // namespace

// Below 1e9 the rounded value has at most 12 significant digits, so its shortest text is its
// fixed 3-decimal text (printf's exact rounding, ties to even, as round_decimals uses) without
// trailing zeros, one digit kept after the point: the same text as
// double_text(round_decimals(value, 3)), without the round trip through a decimal parse.
// Larger values and non-finite ones take the general path.
void append_millimetres(std::string & out, double value)
{
  // NaN fails this comparison too, and so reaches the refusal below.
  if (std::fabs(value) < 1e9) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 3);
    const char * end = res.ptr;
    // "1.500" is cut to "1.5", and "2.000" to "2.0", because the zero right after the point stays.
    while (end[-1] == '0' && end[-2] != '.') {
      --end;
    }
    out.append(buf, static_cast<std::size_t>(end - buf));
    return;
  }
  refuse_non_finite(value);
  out += korvane_common::double_text(korvane_common::round_decimals(value, 3));
}

// Gives the number that the file will hold, so that a line can be checked at its written position:
// 1.23456 becomes 1.235 unless full precision is asked for.
double written_coordinate(double value, CoordinatePrecision precision)
{
  if (precision == CoordinatePrecision::kFull) {
    return value;
  }
  return korvane_common::round_decimals(value, 3);
}

void append_full_double(std::string & out, double value)
{
  refuse_non_finite(value);
  out += korvane_common::double_text(value);
}

void append_integer(std::string & out, std::uint64_t value)
{
  append_decimal(out, value);
}

void append_integer(std::string & out, std::int64_t value)
{
  append_decimal(out, value);
}

void append_json_string(std::string & out, const std::string & text)
{
  // Node names are mostly plain words ("sample_12"): printable ASCII without a quote or a
  // backslash is its own JSON text, so only other names take the JSON writer's escaping.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes of non-ASCII UTF-8 text fail this test whether char is signed or not.
        return c >= ' ' && c <= '~' && c != '"' && c != '\\';
      });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  korvane_common::append_json(out, Value(text), file_layout(), 0);
}

// Stops right after the "features" key, so append_features_start has to come next.
void append_collection_start(std::string & out, const std::string & graph_name)
{
  out += "{\n  \"type\": \"FeatureCollection\",\n  \"name\": ";
  append_json_string(out, graph_name);
  out +=
    ",\n  \"crs\": {\n    \"type\": \"name\",\n    \"properties\": {\n"
    "      \"name\": \"urn:ogc:def:crs:EPSG::3857\"\n    }\n  },\n  \"features\": ";
}

// An empty list is opened and closed at once. append_collection_end needs the same flag, or the
// bracket would be missing or closed twice.
void append_features_start(std::string & out, bool has_features)
{
  out += has_features ? "[" : "[]";
}

void append_collection_end(std::string & out, bool has_features)
{
  out += has_features ? "\n  ]\n}" : "\n}";
}

// The comma is written before a later feature rather than after an earlier one, so none is left
// after the last. The properties object stays open for the keys that follow.
void append_feature_start(std::string & out, bool first_feature)
{
  out += first_feature ? "\n    {\n      \"type\": \"Feature\",\n      \"properties\": {" :
    ",\n    {\n      \"type\": \"Feature\",\n      \"properties\": {";
}

// The key is copied without escaping, so it must not need any; the caller appends the value next.
void append_property_key(std::string & out, std::string_view key, bool first_property)
{
  out += first_property ? "\n        \"" : ",\n        \"";
  out += key;
  out += "\": ";
}

// Two texts are stored per node, x first: node 3 has entries 6 and 7.
void CoordinateTexts::add(double x, double y)
{
  const auto append_coordinate =
    precision_ == CoordinatePrecision::kFull ? append_full_double : append_millimetres;
  texts_.emplace_back();
  append_coordinate(texts_.back(), x);
  texts_.emplace_back();
  append_coordinate(texts_.back(), y);
}

// Closes the properties, then writes the geometry and closes the feature. The node's coordinates
// must have been added before.
void append_point_end(std::string & out, const CoordinateTexts & coordinates, std::size_t node)
{
  out +=
    "\n      },\n      \"geometry\": {\n        \"type\": \"Point\",\n"
    "        \"coordinates\": [\n          ";
  out += coordinates.x(node);
  out += ",\n          ";
  out += coordinates.y(node);
  out += "\n        ]\n      }\n    }";
}

void append_line_end(
  std::string & out, const CoordinateTexts & coordinates, std::size_t from, std::size_t to)
{
  // Tested here as well because this function can be called without GraphWriter. Nothing of the
  // ending is appended when it throws, but the properties already in the text remain.
  if (from >= coordinates.size() || to >= coordinates.size()) {
    throw std::out_of_range("route graph edge names a node that does not exist");
  }
  out +=
    "\n      },\n      \"geometry\": {\n        \"type\": \"LineString\",\n"
    "        \"coordinates\": [\n          [\n            ";
  out += coordinates.x(from);
  out += ",\n            ";
  out += coordinates.y(from);
  out += "\n          ],\n          [\n            ";
  out += coordinates.x(to);
  out += ",\n            ";
  out += coordinates.y(to);
  out += "\n          ]\n        ]\n      }\n    }";
}

void write_route_graph(
  const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
  const std::string & graph_name, const TextSink & sink, CoordinatePrecision precision)
{
  GraphWriter(sink, precision).write(nodes, edges, graph_name);
}

std::string route_graph_text(
  const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
  const std::string & graph_name, CoordinatePrecision precision)
{
  std::string text;
  write_route_graph(
    nodes, edges, graph_name, [&text](std::string_view piece) {text += piece;}, precision);
  return text;
}

void write_route_graph_file(
  const std::string & path, const std::vector<NodeRecord> & nodes,
  const std::vector<EdgeTriple> & edges, const std::string & graph_name,
  CoordinatePrecision precision, ReadBack read_back)
{
  write_route_graph_file(
    path, [&](const TextSink & sink) {write_route_graph(nodes, edges, graph_name, sink, precision);},
    read_back);
}

void write_route_graph_file(
  const std::string & path, const TextProducer & write_text, ReadBack read_back)
{
  // The order matters: the file is closed before it is read back, and an exception from the
  // producer, the close or the check skips the commit.
  korvane_common::ReplacingFile file(path);
  write_text([&file](std::string_view piece) {file.write(piece);});
  file.close();
  // With a check, the file must read back before it may replace the old one; the check
  // builds nothing. What went to a device or FIFO cannot be read back.
  if (read_back == ReadBack::kCheck && !file.in_place()) {
    korvane_common::check_json_file(file.temporary_path());
  }
  file.commit();
}

// The failure text is joined directly to the error's message, so it must bring its own separator.
// The error for a path that is not a regular file is printed without it.
void print_write_failure(
  std::ostream & err, const std::string & failure, const korvane_common::Error & error)
{
  if (dynamic_cast<const korvane_common::NotRegularFileError *>(&error) != nullptr) {
    print_error(err, error.what());
  } else {
    print_error(err, failure + error.what());
  }
}

}  // namespace korvane_route_builders

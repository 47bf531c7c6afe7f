#include "korvane_route_builders/route_graph_file.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/json_writer.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/value.hpp"

namespace korvane_route_builders
{
namespace
{

using korvane_common::Value;

// The text is handed on in pieces of about this size.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// double_text(round_decimals(value, 3)), the written form of a coordinate or a length,
// without the round trip through a decimal parse. Below 1e9 the rounded value has at most 12
// significant digits, so its shortest text is its fixed 3-decimal text (printf's exact
// rounding, ties to even, as round_decimals uses) without trailing zeros, one digit kept
// after the point. Larger values and non-finite ones take the general path.
void append_rounded(std::string & out, double value)
{
  if (std::fabs(value) < 1e9) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 3);
    const char * end = res.ptr;
    while (end[-1] == '0' && end[-2] != '.') {
      --end;
    }
    out.append(buf, static_cast<std::size_t>(end - buf));
    return;
  }
  if (!std::isfinite(value)) {
    throw korvane_common::ValueError(
      "Out of range float values are not JSON compliant: " + korvane_common::double_text(value));
  }
  out += korvane_common::double_text(korvane_common::round_decimals(value, 3));
}

// A coordinate in its shortest round-trip text, as the JSON writer writes doubles.
void append_full(std::string & out, double value)
{
  if (!std::isfinite(value)) {
    throw korvane_common::ValueError(
      "Out of range float values are not JSON compliant: " + korvane_common::double_text(value));
  }
  out += korvane_common::double_text(value);
}

void append_integer(std::string & out, std::size_t value)
{
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

class GraphWriter
{
public:
  GraphWriter(const TextSink & sink, CoordinatePrecision precision)
  : sink_(sink), precision_(precision)
  {
    out_.reserve(kPieceSize + 4096);
  }

  void write(
    const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
    const std::string & graph_name)
  {
    out_ += "{\n  \"type\": \"FeatureCollection\",\n  \"name\": ";
    korvane_common::append_json(out_, Value(graph_name), layout_, 1);
    out_ +=
      ",\n  \"crs\": {\n    \"type\": \"name\",\n    \"properties\": {\n"
      "      \"name\": \"urn:ogc:def:crs:EPSG::3857\"\n    }\n  },\n  \"features\": ";
    if (nodes.empty() && edges.empty()) {
      out_ += "[]\n}";
      flush();
      return;
    }
    out_ += "[";
    // Every edge repeats the coordinates of its two nodes: make their texts once.
    const auto append_coordinate =
      precision_ == CoordinatePrecision::kFull ? append_full : append_rounded;
    coordinates_.reserve(2 * nodes.size());
    for (const NodeRecord & node : nodes) {
      coordinates_.emplace_back();
      append_coordinate(coordinates_.back(), node.x);
      coordinates_.emplace_back();
      append_coordinate(coordinates_.back(), node.y);
    }
    bool first = true;
    for (std::size_t id = 0; id < nodes.size(); ++id) {
      separate(first);
      node_feature(nodes[id], id);
      piece_done();
    }
    std::size_t id = nodes.size();
    for (const EdgeTriple & edge : edges) {
      separate(first);
      edge_feature(nodes, edge, id++);
      piece_done();
    }
    out_ += "\n  ]\n}";
    flush();
  }

private:
  void separate(bool & first)
  {
    out_ += first ? "\n    {\n      \"type\": \"Feature\",\n      \"properties\": {\n" :
      ",\n    {\n      \"type\": \"Feature\",\n      \"properties\": {\n";
    first = false;
  }

  void node_feature(const NodeRecord & node, std::size_t id)
  {
    const bool is_waypoint = node.type && *node.type == kWaypointNodeType;
    out_ += "        \"id\": ";
    append_integer(out_, id);
    out_ += ",\n        \"name\": ";
    korvane_common::append_json(out_, node.name, layout_, 4);
    out_ += is_waypoint ? ",\n        \"is_waypoint\": true,\n        \"type\": " :
      ",\n        \"is_waypoint\": false,\n        \"type\": ";
    korvane_common::append_json(out_, Value(node.type.value_or("unknown")), layout_, 4);
    out_ +=
      "\n      },\n      \"geometry\": {\n        \"type\": \"Point\",\n"
      "        \"coordinates\": [\n          ";
    out_ += coordinates_[2 * id];
    out_ += ",\n          ";
    out_ += coordinates_[2 * id + 1];
    out_ += "\n        ]\n      }\n    }";
  }

  void edge_feature(
    const std::vector<NodeRecord> & nodes, const EdgeTriple & edge, std::size_t id)
  {
    if (edge.from >= nodes.size() || edge.to >= nodes.size()) {
      throw std::out_of_range("route graph edge names a node that does not exist");
    }
    out_ += "        \"id\": ";
    append_integer(out_, id);
    out_ += ",\n        \"startid\": ";
    append_integer(out_, edge.from);
    out_ += ",\n        \"endid\": ";
    append_integer(out_, edge.to);
    out_ += ",\n        \"length_m\": ";
    append_rounded(out_, edge.length_m);
    out_ +=
      "\n      },\n      \"geometry\": {\n        \"type\": \"LineString\",\n"
      "        \"coordinates\": [\n          [\n            ";
    out_ += coordinates_[2 * edge.from];
    out_ += ",\n            ";
    out_ += coordinates_[2 * edge.from + 1];
    out_ += "\n          ],\n          [\n            ";
    out_ += coordinates_[2 * edge.to];
    out_ += ",\n            ";
    out_ += coordinates_[2 * edge.to + 1];
    out_ += "\n          ]\n        ]\n      }\n    }";
  }

  void piece_done()
  {
    if (out_.size() >= kPieceSize) {
      flush();
    }
  }

  void flush()
  {
    sink_(out_);
    out_.clear();
  }

  const TextSink & sink_;
  const CoordinatePrecision precision_;
  const korvane_common::JsonLayout layout_ = korvane_common::indented_layout();
  std::string out_;
  std::vector<std::string> coordinates_;  // x then y of every node, as written
};

}  // namespace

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
  korvane_common::ReplacingFile file(path);
  write_route_graph(
    nodes, edges, graph_name, [&file](std::string_view piece) {file.write(piece);}, precision);
  file.close();
  // With a check, the file must read back before it may replace the old one; the check
  // builds nothing.
  if (read_back == ReadBack::kCheck) {
    korvane_common::check_json_file(file.temporary_path());
  }
  file.commit();
}

}  // namespace korvane_route_builders

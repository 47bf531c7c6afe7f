// The route graph as the document-tree reader read it: the whole file parsed by
// read_json_file, then every rule over the tree. The streaming RouteGraph must give the same
// nodes, lists and error texts; tests and the fuzz target compare the two.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_route_follower/route_graph.hpp"

namespace route_follower_test
{

// Builds a plain graph from a route file as the reference, then looks for the first point where
// the streaming RouteGraph departs from it. Loading takes two passes: the features in file order
// fill the nodes and a waiting list of lines, then the lines become neighbour entries, so a line
// may stand before its nodes in the file. The helpers stop the load by throwing with the feature's
// index, and read_tree_graph turns that into a stored text. The comparison then weighs text
// against text, or graph against graph.
struct TreeGraph
{
  std::vector<korvane_route_follower::NodeId> ids;  // in first-occurrence order
  std::map<korvane_route_follower::NodeId, korvane_route_follower::Position> positions;
  // A node that no line joins has no entry here, rather than an empty list.
  std::map<korvane_route_follower::NodeId, std::vector<korvane_route_follower::Neighbour>>
  lists;
  std::string error;  // what() of the failure; empty when the graph loaded
};

namespace tree_detail
{

using korvane_common::Value;
using korvane_common::ValueError;

// Being noreturn lets the value-returning helpers end a catch block with it. Features count from
// zero, so the first one reads "feature 0: ...".
[[noreturn]] inline void fail(std::size_t feature, const std::string & what)
{
  throw ValueError("feature " + std::to_string(feature) + ": " + what);
}

// The result refers into `object` and lives only as long as the parsed tree.
inline const Value & required(const Value & object, const char * key, std::size_t feature,
  const char * where)
{
  const auto found = object.find(key);
  if (found == object.end()) {
    fail(feature, std::string(where) + " has no '" + key + "'");
  }
  return *found;
}

inline std::int64_t integer(const Value & props, const char * key, std::size_t feature)
{
  // Looked up outside the try: the error for a missing key already names the feature and would
  // otherwise get that prefix twice.
  const Value & value = required(props, key, feature, "properties");
  try {
    return korvane_common::to_integer(value);
  } catch (const ValueError & error) {
    fail(feature, std::string("'") + key + "': " + error.what());
  }
}

inline double number(const Value & value, std::size_t feature, const char * what)
{
  try {
    return korvane_common::to_number(value);
  } catch (const ValueError & error) {
    fail(feature, std::string(what) + ": " + error.what());
  }
}

// A missing member reads as an empty object: without a geometry the feature is skipped, without
// properties the first required key fails. The empty value is static because a reference to it is
// returned.
inline const Value & object_member(const Value & feature, const char * key, std::size_t index)
{
  static const Value empty = Value::object();
  const auto found = feature.find(key);
  if (found == feature.end()) {
    return empty;
  }
  if (!found->is_object()) {
    fail(index, std::string("'") + key + "' is not an object");
  }
  return *found;
}

// A missing type, or one that is not a string, is no match rather than an error.
inline bool is_geometry(const Value & geom, const char * type)
{
  const auto found = geom.find("type");
  return found != geom.end() && found->is_string() &&
         found->get_ref<const std::string &>() == type;
}

inline void load(const std::string & path, TreeGraph & graph)
{
  using korvane_route_follower::NodeId;
  using korvane_route_follower::Position;
  const Value data = korvane_common::read_json_file(path);
  static const Value no_features = Value::array();
  if (!data.is_object()) {
    throw ValueError("the route graph is not a JSON object");
  }
  const Value * features = &no_features;
  const auto found = data.find("features");
  if (found != data.end()) {
    // An empty object or empty string counts as no features and loads an empty graph; null, a
    // number or anything non-empty fails.
    if (found->is_array()) {
      features = &*found;
    } else if (!((found->is_object() && found->empty()) ||
      (found->is_string() && found->get_ref<const std::string &>().empty())))
    {
      throw ValueError("'features' is not an array");
    }
  }
  struct Line
  {
    NodeId start, end;
    double length;
  };
  std::vector<Line> lines;
  for (std::size_t index = 0; index < features->size(); ++index) {
    const Value & feature = (*features)[index];
    if (!feature.is_object()) {
      fail(index, "not an object");
    }
    const Value & geom = object_member(feature, "geometry", index);
    const bool point = is_geometry(geom, "Point");
    // Decided before the properties are looked at, so a feature of another geometry is skipped
    // even when its properties are malformed.
    if (!point && !is_geometry(geom, "LineString")) {
      continue;
    }
    const Value & props = object_member(feature, "properties", index);
    if (point) {
      // The order of these checks decides which error a feature with several faults gives, and
      // that text is compared.
      const NodeId id = integer(props, "id", index);
      const Value & coords = required(geom, "coordinates", index, "geometry");
      if (!coords.is_array() || coords.size() < 2) {
        fail(index, "'coordinates' holds fewer than two numbers");
      }
      const Position at{number(coords[0], index, "x coordinate"),
        number(coords[1], index, "y coordinate")};
      if (!std::isfinite(at.x) || !std::isfinite(at.y)) {
        fail(index, "coordinates are not finite");
      }
      // A repeated id keeps its first place but takes the last position: points 7, 3, 7 give ids
      // 7, 3, with 7 at the later coordinates.
      if (graph.positions.count(id) == 0) {
        graph.ids.push_back(id);
      }
      graph.positions[id] = at;
    } else {
      Line line{};
      line.start = integer(props, "startid", index);
      line.end = integer(props, "endid", index);
      line.length = number(required(props, "length_m", index, "properties"), index,
          "'length_m'");
      // Zero is a valid length.
      if (!std::isfinite(line.length) || line.length < 0.0) {
        fail(index, "'length_m' " + korvane_common::double_text(line.length) +
          " is not a length");
      }
      lines.push_back(line);
    }
  }
  for (const Line & line : lines) {
    // A line with an unknown end is dropped without an error. Otherwise it counts both ways: 1 to
    // 2 of length 4 adds {2, 4} to node 1 and {1, 4} to node 2, in file order.
    if (graph.positions.count(line.start) && graph.positions.count(line.end)) {
      graph.lists[line.start].push_back({line.end, line.length});
      graph.lists[line.end].push_back({line.start, line.length});
    }
  }
}

}  // namespace tree_detail

inline TreeGraph read_tree_graph(const std::string & path)
{
  TreeGraph graph;
  try {
    tree_detail::load(path, graph);
  } catch (const korvane_common::Error & error) {
    // The load may have stopped halfway, so the nodes gathered until then are discarded.
    graph = TreeGraph();
    graph.error = error.what();
  }
  return graph;
}

// How a streaming load differs from the tree reader's on the same file: empty when they agree
// on the error text, or on every node, position and list.
inline std::string tree_difference(const std::string & path)
{
  const TreeGraph tree = read_tree_graph(path);
  std::string error;
  try {
    const korvane_route_follower::RouteGraph graph(path);
    if (!tree.error.empty()) {
      return "the tree reader failed (" + tree.error + "), the streaming reader loaded";
    }
    if (graph.node_ids() != tree.ids) {
      return "node ids differ";
    }
    // The ids are equal by now, so this covers the nodes of both graphs.
    for (const auto id : tree.ids) {
      const auto at = graph.position(id);
      const auto & expected = tree.positions.at(id);
      // Compared bit for bit: NaN never reaches a position, and -0.0 must stay -0.0.
      if (!at || std::signbit(at->x) != std::signbit(expected.x) ||
        std::signbit(at->y) != std::signbit(expected.y) || !(*at == expected))
      {
        return "the position of node " + std::to_string(id) + " differs";
      }
      const auto list = graph.neighbours(id);
      const auto found = tree.lists.find(id);
      const std::vector<korvane_route_follower::Neighbour> none;
      const auto & expected_list = found == tree.lists.end() ? none : found->second;
      // Order and count matter too: the four-iterator form is false for lists of different
      // lengths.
      const bool same = std::equal(list.begin(), list.end(), expected_list.begin(),
          expected_list.end(), [](const auto & a, const auto & b) {
            return a.id == b.id && a.length == b.length;
          });
      if (!same) {
        return "the list of node " + std::to_string(id) + " differs";
      }
    }
    return "";
  } catch (const korvane_common::Error & e) {
    error = e.what();
  }
  // Also reached when only the streaming reader failed; the tree's text is then empty.
  if (error != tree.error) {
    return "the streaming reader failed with \"" + error + "\", the tree reader " +
           (tree.error.empty() ? "loaded" : "with \"" + tree.error + "\"");
  }
  return "";
}

}  // namespace route_follower_test

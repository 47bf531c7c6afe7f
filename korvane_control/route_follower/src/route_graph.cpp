#include "korvane_route_follower/route_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/number_text.hpp"

namespace korvane_route_follower
{
namespace
{

using korvane_common::Value;
using korvane_common::ValueError;

constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

struct RawConnection
{
  NodeId start;
  NodeId end;
  double length;
};

// Load failures name the feature by its index in `features`.
[[noreturn]] void fail(std::size_t feature, const std::string & what)
{
  throw ValueError("feature " + std::to_string(feature) + ": " + what);
}

const Value & required_member(
  const Value & object, const char * key, std::size_t feature, const char * where)
{
  const auto found = object.find(key);
  if (found == object.end()) {
    fail(feature, std::string(where) + " has no '" + key + "'");
  }
  return *found;
}

NodeId integer_member(const Value & props, const char * key, std::size_t feature)
{
  const Value & value = required_member(props, key, feature, "properties");
  try {
    return korvane_common::to_integer(value);
  } catch (const ValueError & error) {
    fail(feature, std::string("'") + key + "': " + error.what());
  }
}

double number_item(const Value & value, std::size_t feature, const char * what)
{
  try {
    return korvane_common::to_number(value);
  } catch (const ValueError & error) {
    fail(feature, std::string(what) + ": " + error.what());
  }
}

// "properties" and "geometry" stand in as empty objects when missing; present, they must be
// objects.
const Value & object_member(const Value & feature, const char * key, std::size_t index)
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

// The collection's features. An empty object or an empty text there counts as no features.
const Value & feature_list(const Value & data)
{
  static const Value empty = Value::array();
  if (!data.is_object()) {
    throw ValueError("the route graph is not a JSON object");
  }
  const auto found = data.find("features");
  if (found == data.end()) {
    return empty;
  }
  if (found->is_array()) {
    return *found;
  }
  if ((found->is_object() && found->empty()) ||
    (found->is_string() && found->get_ref<const std::string &>().empty()))
  {
    return empty;
  }
  throw ValueError("'features' is not an array");
}

bool is_geometry(const Value & geom, const char * type)
{
  const auto found = geom.find("type");
  return found != geom.end() && found->is_string() &&
         found->get_ref<const std::string &>() == type;
}

}  // namespace

RouteGraph::RouteGraph(const std::string & path)
{
  const Value data = korvane_common::read_json_file(path);
  const Value & features = feature_list(data);

  // Points and connections in file order; the nodes are built once all features are read.
  std::vector<std::pair<NodeId, Position>> points;
  std::vector<RawConnection> connections;
  for (std::size_t index = 0; index < features.size(); ++index) {
    const Value & feature = features[index];
    if (!feature.is_object()) {
      fail(index, "not an object");
    }
    const Value & geom = object_member(feature, "geometry", index);
    const bool point = is_geometry(geom, "Point");
    if (!point && !is_geometry(geom, "LineString")) {
      continue;
    }
    const Value & props = object_member(feature, "properties", index);
    if (point) {
      const NodeId id = integer_member(props, "id", index);
      const Value & coords = required_member(geom, "coordinates", index, "geometry");
      if (!coords.is_array() || coords.size() < 2) {
        fail(index, "'coordinates' holds fewer than two numbers");
      }
      const Position at{
        number_item(coords[0], index, "x coordinate"),
        number_item(coords[1], index, "y coordinate")};
      // A node at no finite place would hand NaN or infinite targets to the controller.
      if (!std::isfinite(at.x) || !std::isfinite(at.y)) {
        fail(index, "coordinates are not finite");
      }
      points.emplace_back(id, at);
    } else {
      RawConnection connection{};
      connection.start = integer_member(props, "startid", index);
      connection.end = integer_member(props, "endid", index);
      connection.length = number_item(
        required_member(props, "length_m", index, "properties"), index, "'length_m'");
      // A negative length would let the search improve a node for ever on a two-way
      // connection; NaN compares with nothing.
      if (std::isnan(connection.length) || connection.length < 0.0) {
        fail(index, "'length_m' " + korvane_common::double_text(connection.length) +
          " is not a length");
      }
      connections.push_back(connection);
    }
  }

  // Dense indices in first-occurrence order; a repeated id keeps its first place and takes
  // the later position.
  std::vector<std::pair<NodeId, std::uint32_t>> by_id;
  by_id.reserve(points.size());
  for (const auto & [id, at] : points) {
    (void)at;
    by_id.emplace_back(id, kNoIndex);
  }
  std::sort(
    by_id.begin(), by_id.end(),
    [](const auto & a, const auto & b) {return a.first < b.first;});
  by_id.erase(
    std::unique(
      by_id.begin(), by_id.end(),
      [](const auto & a, const auto & b) {return a.first == b.first;}),
    by_id.end());
  auto slot = [&by_id](NodeId id) -> std::pair<NodeId, std::uint32_t> & {
      return *std::lower_bound(
        by_id.begin(), by_id.end(), id,
        [](const auto & entry, NodeId key) {return entry.first < key;});
    };
  if (by_id.size() >= kNoIndex) {
    throw ValueError("the route graph has too many nodes");
  }
  ids_.reserve(by_id.size());
  positions_.reserve(by_id.size());
  for (const auto & [id, at] : points) {
    auto & entry = slot(id);
    if (entry.second == kNoIndex) {
      entry.second = static_cast<std::uint32_t>(ids_.size());
      ids_.push_back(id);
      positions_.push_back(at);
    } else {
      positions_[entry.second] = at;
    }
  }
  by_id_ = std::move(by_id);

  // Connections join both ends once every Point is known, in the order of the file; one
  // whose end is no Point is dropped.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined;
  joined.reserve(connections.size());
  std::vector<std::uint32_t> degree(ids_.size() + 1, 0);
  for (const RawConnection & connection : connections) {
    const auto a = index_of(connection.start);
    const auto b = index_of(connection.end);
    if (!a || !b) {
      joined.emplace_back(kNoIndex, kNoIndex);
      continue;
    }
    joined.emplace_back(*a, *b);
    ++degree[*a];
    ++degree[*b];
  }
  first_neighbour_.assign(ids_.size() + 1, 0);
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    first_neighbour_[i + 1] = first_neighbour_[i] + degree[i];
  }
  neighbour_.resize(first_neighbour_.back());
  length_.resize(first_neighbour_.back());
  std::vector<std::uint32_t> fill(first_neighbour_.begin(), first_neighbour_.end() - 1);
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const auto [a, b] = joined[i];
    if (a == kNoIndex) {
      continue;
    }
    neighbour_[fill[a]] = b;
    length_[fill[a]++] = connections[i].length;
    neighbour_[fill[b]] = a;
    length_[fill[b]++] = connections[i].length;
  }
}

std::optional<std::uint32_t> RouteGraph::index_of(NodeId id) const
{
  const auto found = std::lower_bound(
    by_id_.begin(), by_id_.end(), id,
    [](const auto & entry, NodeId key) {return entry.first < key;});
  if (found == by_id_.end() || found->first != id) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<std::uint32_t> RouteGraph::nearest_index(double x, double y) const
{
  std::optional<std::uint32_t> best;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    const double d = std::hypot(positions_[i].x - x, positions_[i].y - y);
    if (d < best_d) {
      best = static_cast<std::uint32_t>(i);
      best_d = d;
    }
  }
  return best;
}

std::optional<NodeId> RouteGraph::_nearest(double x, double y) const
{
  const auto index = nearest_index(x, y);
  if (!index) {
    return std::nullopt;
  }
  return ids_[*index];
}

std::optional<std::vector<Position>> RouteGraph::plan(
  double start_x, double start_y, double goal_x, double goal_y) const
{
  const auto start = nearest_index(start_x, start_y);
  const auto goal = nearest_index(goal_x, goal_y);
  if (!start || !goal) {
    return std::nullopt;
  }
  if (*start == *goal) {
    return std::vector<Position>{};
  }

  struct Entry
  {
    double distance;
    NodeId id;
    std::uint32_t index;
  };
  // std::push_heap keeps the greatest entry on top, so "greater" puts the least distance
  // there, and of equal distances the smaller id.
  const auto later = [](const Entry & a, const Entry & b) {
      return a.distance > b.distance || (a.distance == b.distance && a.id > b.id);
    };
  std::vector<double> dist(ids_.size(), std::numeric_limits<double>::infinity());
  std::vector<std::uint32_t> prev(ids_.size(), kNoIndex);
  std::vector<Entry> heap;
  dist[*start] = 0.0;
  heap.push_back({0.0, ids_[*start], *start});
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Entry top = heap.back();
    heap.pop_back();
    const std::uint32_t u = top.index;
    if (top.distance > dist[u]) {
      continue;  // a stale entry, superseded by a shorter one
    }
    if (u == *goal) {
      break;
    }
    for (std::uint32_t e = first_neighbour_[u]; e < first_neighbour_[u + 1]; ++e) {
      const std::uint32_t v = neighbour_[e];
      const double nd = top.distance + length_[e];
      if (nd < dist[v]) {
        dist[v] = nd;
        prev[v] = u;
        heap.push_back({nd, ids_[v], v});
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }
  if (prev[*goal] == kNoIndex) {
    return std::nullopt;
  }
  // The start gets no predecessor: no sum of non-negative lengths is below its 0.0.
  std::vector<Position> path;
  for (std::uint32_t at = *goal; prev[at] != kNoIndex; at = prev[at]) {
    path.push_back(positions_[at]);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::optional<Position> RouteGraph::position(NodeId id) const
{
  const auto index = index_of(id);
  if (!index) {
    return std::nullopt;
  }
  return positions_[*index];
}

std::vector<Neighbour> RouteGraph::neighbours(NodeId id) const
{
  std::vector<Neighbour> list;
  const auto index = index_of(id);
  if (index) {
    for (std::uint32_t e = first_neighbour_[*index]; e < first_neighbour_[*index + 1]; ++e) {
      list.push_back({ids_[neighbour_[e]], length_[e]});
    }
  }
  return list;
}

}  // namespace korvane_route_follower

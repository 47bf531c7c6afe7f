// The length of a planned path measured over the graph's own connections.
#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "korvane_route_follower/route_graph.hpp"

namespace route_follower_test
{

// Walks `path` from node `from`: each position must be a node joined to the one before it,
// and each step counts the shortest adjacency entry for that pair. Absent when a position is
// no node or a step no connection. `end` receives the id of the last node.
inline std::optional<double> path_length(
  const korvane_route_follower::RouteGraph & graph, korvane_route_follower::NodeId from,
  const std::vector<korvane_route_follower::Position> & path,
  korvane_route_follower::NodeId * end = nullptr)
{
  std::map<std::pair<double, double>, korvane_route_follower::NodeId> id_at;
  for (const auto id : graph.node_ids()) {
    const auto at = *graph.position(id);
    id_at[{at.x, at.y}] = id;
  }
  double length = 0.0;
  korvane_route_follower::NodeId at = from;
  for (const auto & next : path) {
    const auto found = id_at.find({next.x, next.y});
    if (found == id_at.end()) {
      return std::nullopt;
    }
    std::optional<double> step;
    for (const auto & entry : graph.neighbours(at)) {
      if (entry.id == found->second && (!step || entry.length < *step)) {
        step = entry.length;
      }
    }
    if (!step) {
      return std::nullopt;
    }
    length += *step;
    at = found->second;
  }
  if (end) {
    *end = at;
  }
  return length;
}

}  // namespace route_follower_test

// What a route follower can reach in a written route graph file, read the way the follower
// reads it: node features by their ids, edge features by "startid" and "endid".
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/value.hpp"

namespace route_builders_test
{

// The names of the waypoints, in file order, that have no edge or that no route joins to
// the first waypoint that has an edge (all of them when none has one).
inline std::vector<std::string> cut_off_waypoints(const korvane_common::Value & document)
{
  std::vector<std::size_t> waypoints;
  std::vector<std::string> names;
  std::vector<std::vector<std::size_t>> neighbours;
  for (const korvane_common::Value & feature : document["features"]) {
    const korvane_common::Value & properties = feature["properties"];
    if (feature["geometry"]["type"] == "Point") {
      neighbours.emplace_back();
      names.push_back(korvane_common::to_text(properties["name"]));
      if (properties["is_waypoint"].get<bool>()) {
        waypoints.push_back(properties["id"].get<std::size_t>());
      }
    } else {
      const auto from = properties["startid"].get<std::size_t>();
      const auto to = properties["endid"].get<std::size_t>();
      neighbours.at(from).push_back(to);
      neighbours.at(to).push_back(from);
    }
  }
  std::vector<char> reached(neighbours.size(), 0);
  const auto from = std::find_if(waypoints.begin(), waypoints.end(), [&](std::size_t w) {
        return !neighbours[w].empty();
      });
  if (from != waypoints.end()) {
    std::vector<std::size_t> queue{*from};
    reached[*from] = 1;
    for (std::size_t next = 0; next < queue.size(); ++next) {
      for (const std::size_t neighbour : neighbours[queue[next]]) {
        if (!reached[neighbour]) {
          reached[neighbour] = 1;
          queue.push_back(neighbour);
        }
      }
    }
  }
  std::vector<std::string> cut_off;
  for (const std::size_t waypoint : waypoints) {
    if (!reached[waypoint]) {
      cut_off.push_back(names[waypoint]);
    }
  }
  return cut_off;
}

}  // namespace route_builders_test

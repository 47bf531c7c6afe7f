// Node records and edge triples: the graph that the route graph builders hand from stage to
// stage and finally write into the route graph file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "korvane_common/value.hpp"

namespace korvane_route_builders
{

inline constexpr const char * kGridNodeType = "grid";
inline constexpr const char * kWaypointNodeType = "waypoint";

struct NodeRecord
{
  // The node's name as held: "grid_<n>" for sampled nodes; for waypoints whatever the
  // waypoint file gave (a text, or a number, boolean or null written there as such).
  korvane_common::Value name;
  // Map-frame position in metres, at full precision.
  double x = 0.0;
  double y = 0.0;
  // "grid", "waypoint", or absent (written as "unknown").
  std::optional<std::string> type;
  // Sampled nodes only: pixel column and row, and metres to the nearest blocked pixel.
  // None of them is written into the route graph file.
  std::optional<int> img_x;
  std::optional<int> img_y;
  std::optional<double> clearance_m;
};

// One directed edge: indices into the node list and the length in metres at full precision.
// Every connection is listed as (a, b, d) directly followed by (b, a, d).
struct EdgeTriple
{
  std::size_t from = 0;
  std::size_t to = 0;
  double length_m = 0.0;
};

inline bool operator==(const EdgeTriple & a, const EdgeTriple & b)
{
  return a.from == b.from && a.to == b.to && a.length_m == b.length_m;
}

}  // namespace korvane_route_builders

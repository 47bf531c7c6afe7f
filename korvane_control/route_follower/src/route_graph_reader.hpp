// The streaming reader of a GeoJSON route graph file, which RouteGraph builds its nodes and
// adjacency lists from.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "korvane_route_follower/route_graph.hpp"

namespace korvane_route_follower
{

// A LineString as read: the ids of its ends and its length.
struct RawConnection
{
  NodeId start;
  NodeId end;
  double length;
};

// The features of a route graph file, in file order.
struct RouteGraphFeatures
{
  std::vector<NodeId> ids;  // of the Points, repetitions included
  std::vector<Position> positions;  // of the Points, beside `ids`
  std::deque<RawConnection> connections;
};

// Reads the file at `path` in one streaming pass, without a document tree. Nodes are the
// Point features (property `id`, the first two `coordinates`, finite); connections the
// LineString features (`startid`, `endid`, a `length_m` that is no NaN and not negative);
// other features are passed over. A later "features" member replaces an earlier one.
// Throws korvane_common::FileError when the file cannot be read and korvane_common::ValueError
// when its content is no usable route graph, what() naming the cause (and the first feature
// that fails, by its index in `features`).
RouteGraphFeatures read_route_graph_features(const std::string & path);

}  // namespace korvane_route_follower

// Small route graphs for the region builder's graph tests: nodes at map points, two-way
// connections and a compact text of an edge list.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "korvane_route_builders/graph_records.hpp"

namespace region_test
{

namespace kr = korvane_route_builders;

inline kr::NodeRecord grid_node(double x, double y, const std::string & name = "g")
{
  kr::NodeRecord node;
  node.name = name;
  node.x = x;
  node.y = y;
  node.type = kr::kGridNodeType;
  return node;
}

inline kr::NodeRecord waypoint(const std::string & name, double x, double y)
{
  kr::NodeRecord node;
  node.name = name;
  node.x = x;
  node.y = y;
  node.type = kr::kWaypointNodeType;
  return node;
}

// (a, b, d) and (b, a, d), d the straight distance between the two nodes.
inline void connect(
  std::vector<kr::EdgeTriple> & edges, const std::vector<kr::NodeRecord> & nodes,
  std::size_t a, std::size_t b)
{
  const double d = std::hypot(nodes[b].x - nodes[a].x, nodes[b].y - nodes[a].y);
  edges.push_back({a, b, d});
  edges.push_back({b, a, d});
}

// "0>3 3>0 ..." in list order.
inline std::string edge_text(const std::vector<kr::EdgeTriple> & edges)
{
  std::string text;
  for (const kr::EdgeTriple & e : edges) {
    text += (text.empty() ? "" : " ") + std::to_string(e.from) + ">" + std::to_string(e.to);
  }
  return text;
}

}  // namespace region_test

// Small graphs for the tests of the topology builder's graph stages.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_topology/graph.hpp"

namespace korvane_topology
{

// gtest prints edges as (a, b, length) in failure messages.
inline void PrintTo(const GraphEdge & edge, std::ostream * out)
{
  *out << "(" << edge.a_idx << ", " << edge.b_idx << ", " << edge.length_m << ")";
}

}  // namespace korvane_topology

namespace graph_test
{

namespace kt = korvane_topology;

// A node at (x, y) of the given type, named "<type>_<label>" as the raw graph would.
inline kt::GraphNode node_at(double x, double y, const std::string & type = "sample",
  const std::string & name = "")
{
  kt::GraphNode node;
  node.name = name.empty() ? type + "_raw" : name;
  node.x = x;
  node.y = y;
  node.type = type;
  return node;
}

// Nodes on the x axis at the given positions, all of one type.
inline std::vector<kt::GraphNode> nodes_on_x(
  const std::vector<double> & xs, const std::string & type = "sample")
{
  std::vector<kt::GraphNode> nodes;
  for (double x : xs) {
    nodes.push_back(node_at(x, 0.0, type));
  }
  return nodes;
}

// Every field of two node records, optional presence included.
inline auto node_fields(const kt::GraphNode & n)
{
  return std::make_tuple(n.name, n.x, n.y, n.type, n.img_x, n.img_y, n.clearance_m, n.degree,
    n.trace_x, n.trace_y, n.theta, n.merge_weight, n.merged_node_count);
}

inline bool same_nodes(const std::vector<kt::GraphNode> & a, const std::vector<kt::GraphNode> & b)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (node_fields(a[i]) != node_fields(b[i])) {
      return false;
    }
  }
  return true;
}

inline std::vector<std::string> names_of(const std::vector<kt::GraphNode> & nodes)
{
  std::vector<std::string> names;
  for (const kt::GraphNode & node : nodes) {
    names.push_back(node.name);
  }
  return names;
}

inline double distance(const kt::GraphNode & a, const kt::GraphNode & b)
{
  return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace graph_test

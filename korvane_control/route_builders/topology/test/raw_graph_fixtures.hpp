// Node records as one line of text each, for comparing whole node sequences in tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "korvane_topology/graph.hpp"

namespace topology_test
{

// "name type (img_y, img_x)" and then " d=<degree>" and " t=(trace_y, trace_x)" when set.
inline std::string node_line(const korvane_topology::GraphNode & node)
{
  std::ostringstream out;
  out << node.name << ' ' << node.type << " (" << node.img_y.value_or(-99) << ", "
      << node.img_x.value_or(-99) << ')';
  if (node.degree) {
    out << " d=" << *node.degree;
  }
  if (node.trace_y || node.trace_x) {
    out << " t=(" << node.trace_y.value_or(-99) << ", " << node.trace_x.value_or(-99) << ')';
  }
  return out.str();
}

inline std::vector<std::string> node_lines(const std::vector<korvane_topology::GraphNode> & nodes)
{
  std::vector<std::string> lines;
  for (const korvane_topology::GraphNode & node : nodes) {
    lines.push_back(node_line(node));
  }
  return lines;
}

}  // namespace topology_test

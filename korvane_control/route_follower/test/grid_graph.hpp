// A large route graph file in the builders' own layout: a square grid of jittered nodes, each
// joined to its four neighbours, every connection written both ways as the builders write
// them.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "korvane_route_builders/route_graph_file.hpp"

namespace route_follower_test
{

// Node ids run row by row from 0, so the node at (row, col) has id row * side + col.
inline void write_grid_graph(const std::string & path, int side, double spacing = 0.25)
{
  namespace rb = korvane_route_builders;
  std::mt19937_64 engine(42);
  std::uniform_real_distribution<double> jitter(-0.3 * spacing, 0.3 * spacing);
  std::vector<rb::NodeRecord> nodes;
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      rb::NodeRecord node;
      node.name = "grid_" + std::to_string(nodes.size());
      node.x = col * spacing + jitter(engine);
      node.y = row * spacing + jitter(engine);
      node.type = rb::kGridNodeType;
      nodes.push_back(node);
    }
  }
  std::vector<rb::EdgeTriple> edges;
  auto join = [&](std::size_t a, std::size_t b) {
      const double length = std::hypot(nodes[a].x - nodes[b].x, nodes[a].y - nodes[b].y);
      edges.push_back({a, b, length});
      edges.push_back({b, a, length});
    };
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      const std::size_t here = static_cast<std::size_t>(row * side + col);
      if (col + 1 < side) {
        join(here, here + 1);
      }
      if (row + 1 < side) {
        join(here, here + static_cast<std::size_t>(side));
      }
    }
  }
  rb::write_route_graph_file(path, nodes, edges, "grid");
}

}  // namespace route_follower_test

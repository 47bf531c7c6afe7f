#include "korvane_skeleton/graph_edges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "korvane_skeleton/segment_check.hpp"

namespace korvane_skeleton
{
namespace kr = korvane_route_builders;

namespace
{

using CellKey = std::pair<std::int64_t, std::int64_t>;  // cell column, then cell row

struct CellKeyHash
{
  std::size_t operator()(const CellKey & key) const
  {
    const auto column = static_cast<std::uint64_t>(key.first);
    const auto row = static_cast<std::uint64_t>(key.second);
    return std::hash<std::uint64_t>()(column * 0x9E3779B97F4A7C15ull ^ row);
  }
};

}  // namespace

std::vector<kr::EdgeTriple> connect_graph_nodes(
  const std::vector<kr::NodeRecord> & nodes, const kr::Grid<float> & inflated_grid,
  double resolution, const kr::MapOrigin & origin, int img_width, int img_height,
  double max_edge_length_m)
{
  std::vector<kr::EdgeTriple> edges;
  if (nodes.size() < 2 || !(max_edge_length_m >= 0.0)) {
    return edges;
  }
  double min_x = nodes[0].x;
  double min_y = nodes[0].y;
  double extent = 0.0;
  for (const kr::NodeRecord & node : nodes) {
    min_x = std::min(min_x, node.x);
    min_y = std::min(min_y, node.y);
  }
  for (const kr::NodeRecord & node : nodes) {
    extent = std::max({extent, node.x - min_x, node.y - min_y});
  }
  // Two nodes in range lie in the same or neighbouring cells whenever a cell is at least the
  // maximum length wide; a wider cell only costs more distance tests. The lower bound keeps
  // the cell numbers within 64 bits.
  const double cell = std::max({max_edge_length_m, extent * 0x1p-40, 1e-300});
  // Nodes spread beyond the range of a double share one cell.
  const bool one_cell = !std::isfinite(extent);
  auto key_of = [&](const kr::NodeRecord & node) {
      if (one_cell) {
        return CellKey{0, 0};
      }
      return CellKey{
        static_cast<std::int64_t>(std::floor((node.x - min_x) / cell)),
        static_cast<std::int64_t>(std::floor((node.y - min_y) / cell))};
    };
  // Each cell's nodes in ascending order; a hashed lookup keeps the work per node constant,
  // so the pass grows with the node count alone.
  std::unordered_map<CellKey, std::vector<std::size_t>, CellKeyHash> by_cell;
  by_cell.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    by_cell[key_of(nodes[i])].push_back(i);
  }

  std::vector<std::size_t> partners;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const CellKey key = key_of(nodes[i]);
    partners.clear();
    for (std::int64_t dcx = -1; dcx <= 1; ++dcx) {
      for (std::int64_t dcy = -1; dcy <= 1; ++dcy) {
        const auto found = by_cell.find(CellKey{key.first + dcx, key.second + dcy});
        if (found == by_cell.end()) {
          continue;
        }
        const std::vector<std::size_t> & members = found->second;
        for (auto it = std::upper_bound(members.begin(), members.end(), i);
          it != members.end(); ++it)
        {
          partners.push_back(*it);
        }
      }
    }
    std::sort(partners.begin(), partners.end());
    const kr::MapPoint p1{nodes[i].x, nodes[i].y};
    for (const std::size_t j : partners) {
      const double dx = p1.x - nodes[j].x;
      const double dy = p1.y - nodes[j].y;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d <= max_edge_length_m &&
        is_collision_free(
          p1, kr::MapPoint{nodes[j].x, nodes[j].y}, inflated_grid, resolution, origin,
          img_width, img_height))
      {
        edges.push_back({i, j, d});
        edges.push_back({j, i, d});
      }
    }
  }
  return edges;
}

}  // namespace korvane_skeleton

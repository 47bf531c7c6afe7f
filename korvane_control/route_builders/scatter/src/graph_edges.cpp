#include "korvane_scatter/graph_edges.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "korvane_route_builders/segment_check.hpp"

namespace korvane_scatter
{
namespace kr = korvane_route_builders;

namespace
{

struct Cell
{
  std::int64_t x;
  std::int64_t y;
  bool operator==(const Cell & other) const {return x == other.x && y == other.y;}
};

struct CellHash
{
  std::size_t operator()(const Cell & cell) const
  {
    return std::hash<std::int64_t>()(cell.x * 0x9E3779B97F4A7C15ULL ^ cell.y);
  }
};

// Cell numbers are kept within +-2^62 so that they and their neighbours' numbers fit in 64
// bits; nodes that far out share the border cell, which keeps every near pair together.
std::int64_t cell_number(double position, double cell_size_m)
{
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  return static_cast<std::int64_t>(
    std::clamp(std::trunc(position / cell_size_m), -kLimit, kLimit));
}

// Truncation toward zero, not flooring: the cells next to each axis are twice as wide,
// which the 2-cell search around a node still covers.
Cell cell_of(double x, double y, double cell_size_m)
{
  return Cell{cell_number(x, cell_size_m), cell_number(y, cell_size_m)};
}

constexpr int kSearchCells = 2;

}  // namespace

std::vector<kr::EdgeTriple> connect_graph_nodes(
  const std::vector<kr::NodeRecord> & nodes, const kr::Grid<float> & inflated_grid,
  double resolution, const kr::MapOrigin & origin, int /*img_width*/, int /*img_height*/,
  double max_edge_length_m)
{
  std::vector<kr::EdgeTriple> edges;
  if (nodes.empty()) {
    return edges;
  }
  const kr::LineCheck check(inflated_grid, resolution, origin);
  // Every pair is tested between the nodes as the file holds them; each node's written
  // position is taken once.
  std::vector<kr::MapPoint> written(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    written[i] = check.written(kr::MapPoint{nodes[i].x, nodes[i].y});
  }
  const double cell_size_m = max_edge_length_m;
  std::unordered_map<Cell, std::vector<std::size_t>, CellHash> grid;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    grid[cell_of(nodes[i].x, nodes[i].y, cell_size_m)].push_back(i);
  }

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const kr::MapPoint p1{nodes[i].x, nodes[i].y};
    const Cell home = cell_of(p1.x, p1.y, cell_size_m);
    for (int dx = -kSearchCells; dx <= kSearchCells; ++dx) {
      for (int dy = -kSearchCells; dy <= kSearchCells; ++dy) {
        const auto found = grid.find(Cell{home.x + dx, home.y + dy});
        if (found == grid.end()) {
          continue;
        }
        for (const std::size_t j : found->second) {
          if (j <= i) {
            continue;
          }
          const kr::MapPoint p2{nodes[j].x, nodes[j].y};
          const double ddx = p1.x - p2.x;
          const double ddy = p1.y - p2.y;
          const double dist = std::sqrt(ddx * ddx + ddy * ddy);
          if (dist <= max_edge_length_m && check.written_clear(written[i], written[j])) {
            edges.push_back(kr::EdgeTriple{i, j, dist});
            edges.push_back(kr::EdgeTriple{j, i, dist});
          }
        }
      }
    }
  }
  return edges;
}

}  // namespace korvane_scatter

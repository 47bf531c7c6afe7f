#include "korvane_skeleton/graph_edges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "korvane_route_builders/graph_parts.hpp"
#include "korvane_skeleton/key_sort.hpp"
#include "korvane_route_builders/segment_check.hpp"

namespace korvane_skeleton
{
namespace kr = korvane_route_builders;

namespace
{

// The most cells along either axis: cell keys (row times the row length plus column) then
// stay below 2^63.
constexpr double kMaxCellsPerAxis = 0x1p31;

// A node in the cell sweep: its position and index, next to its sweep neighbours in memory.
struct SweptNode
{
  double x;
  double y;
  std::uint64_t cell;
  std::size_t index;
};

struct Connection
{
  std::size_t i;
  std::size_t j;
  double length_m;
};

// Calls `visit(i, j, d)` once for every pair of nodes i < j whose distance
// d = sqrt(dx * dx + dy * dy) is at most `range`, in the order of a sweep over cells one range
// wide, so that neighbouring pairs come one after the other and their segments read the same
// part of the grid. The work grows with the number of nodes and of the pairs in range, not
// with the square of the node count.
template<typename Visit>
void for_each_pair_in_range(const std::vector<kr::NodeRecord> & nodes, double range, Visit && visit)
{
  const std::size_t n = nodes.size();
  if (n < 2 || !(range >= 0.0)) {
    return;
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
  // range wide; a wider cell only costs more distance tests. The lower bound keeps the cell
  // numbers within kMaxCellsPerAxis.
  const double cell = std::max({range, extent / kMaxCellsPerAxis, 1e-300});
  // Nodes spread beyond the range of a double share one cell.
  const bool one_cell = !std::isfinite(extent);
  // A NaN coordinate puts its node into cell 0: its distances are NaN, never in range.
  auto cell_number = [&](double offset) {
      return one_cell || !(offset > 0.0) ? std::uint64_t{0} :
             static_cast<std::uint64_t>(std::min(std::floor(offset / cell), kMaxCellsPerAxis));
    };
  const std::uint64_t row_length = cell_number(extent) + 1;

  // The nodes in cell order (rows of cells, then columns; by index within a cell).
  std::vector<KeyedIndex> by_cell(n);
  for (std::size_t i = 0; i < n; ++i) {
    by_cell[i] = KeyedIndex{
      cell_number(nodes[i].y - min_y) * row_length + cell_number(nodes[i].x - min_x),
      static_cast<std::uint32_t>(i)};
  }
  stable_sort_by_key(by_cell);
  std::vector<SweptNode> swept(n);
  for (std::size_t k = 0; k < n; ++k) {
    const kr::NodeRecord & node = nodes[by_cell[k].index];
    swept[k] = SweptNode{node.x, node.y, by_cell[k].key, by_cell[k].index};
  }

  // Every pair in range, each tested once from its lower index. For one cell row below, at
  // and above the node's, the nodes of the three cells around its column form one run of
  // the sweep; the runs' bounds only move forward as the sweep does.
  std::size_t run_begin[3] = {0, 0, 0};
  std::size_t run_end[3] = {0, 0, 0};
  for (std::size_t a = 0; a < n; ++a) {
    const SweptNode & from = swept[a];
    const std::uint64_t cell_row = from.cell / row_length;
    const std::uint64_t cell_col = from.cell % row_length;
    const std::uint64_t first_col = cell_col == 0 ? 0 : cell_col - 1;
    const std::uint64_t last_col = std::min(cell_col + 1, row_length - 1);
    for (int d = 0; d < 3; ++d) {
      if (cell_row + d == 0) {
        continue;  // no cell row below the first
      }
      const std::uint64_t row = cell_row + d - 1;
      const std::uint64_t first = row * row_length + first_col;
      const std::uint64_t last = row * row_length + last_col;
      std::size_t & begin = run_begin[d];
      std::size_t & end = run_end[d];
      while (begin < n && swept[begin].cell < first) {
        ++begin;
      }
      end = std::max(end, begin);
      while (end < n && swept[end].cell <= last) {
        ++end;
      }
      for (std::size_t b = begin; b < end; ++b) {
        const SweptNode & to = swept[b];
        if (to.index <= from.index) {
          continue;
        }
        const double dx = from.x - to.x;
        const double dy = from.y - to.y;
        const double d_m = std::sqrt(dx * dx + dy * dy);
        if (d_m <= range) {
          visit(from.index, to.index, d_m);
        }
      }
    }
  }
}

kr::MapPoint position_of(const kr::NodeRecord & node)
{
  return kr::MapPoint{node.x, node.y};
}

}  // namespace

std::vector<kr::EdgeTriple> connect_graph_nodes(
  const std::vector<kr::NodeRecord> & nodes, const kr::Grid<float> & inflated_grid,
  double resolution, const kr::MapOrigin & origin, int /*img_width*/, int /*img_height*/,
  double max_edge_length_m, double bridge_length_m)
{
  std::vector<kr::EdgeTriple> edges;
  if (nodes.size() < 2 || !(max_edge_length_m >= 0.0)) {
    return edges;
  }
  if (nodes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("connect_graph_nodes: 2^32 nodes or more");
  }
  const std::size_t n = nodes.size();
  const kr::LineCheck segment_clear(inflated_grid, resolution, origin, kCoordinatePrecision);
  auto clear = [&](std::size_t i, std::size_t j) {
      return segment_clear(position_of(nodes[i]), position_of(nodes[j]));
    };
  std::vector<Connection> connections;
  for_each_pair_in_range(nodes, max_edge_length_m, [&](std::size_t i, std::size_t j, double d) {
      if (clear(i, j)) {
        connections.push_back({i, j, d});
      }
    });

  // Back into the order of i, then j.
  if (connections.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("connect_graph_nodes: 2^32 connections or more");
  }
  std::vector<KeyedIndex> by_pair(connections.size());
  for (std::size_t k = 0; k < connections.size(); ++k) {
    by_pair[k] = KeyedIndex{
      static_cast<std::uint64_t>(connections[k].i) * n + connections[k].j,
      static_cast<std::uint32_t>(k)};
  }
  stable_sort_by_key(by_pair);
  edges.reserve(2 * connections.size());
  for (const KeyedIndex & item : by_pair) {
    const Connection & c = connections[item.index];
    edges.push_back({c.i, c.j, c.length_m});
    edges.push_back({c.j, c.i, c.length_m});
  }

  // Bridges. The spacing fill keeps neighbours along the skeleton up to about twice the
  // spacing apart, farther than an edge reaches, so the pairs alone can cut one free region
  // into parts that no route joins. Of the pairs beyond the edge length but within the
  // bridge length whose nodes lie in different parts, shortest first (then by i, then j),
  // each whose parts are still apart and whose segment is clear joins them.
  if (!(bridge_length_m > max_edge_length_m)) {
    return edges;
  }
  kr::GraphParts parts = kr::parts_over_edges(n, edges);
  if (parts.part_count() < 2) {
    return edges;
  }
  // Pairs within the edge length were tested already: in different parts, their segment
  // is not clear.
  std::vector<Connection> candidates;
  for_each_pair_in_range(nodes, bridge_length_m, [&](std::size_t i, std::size_t j, double d) {
      if (d > max_edge_length_m && parts.part_of(i) != parts.part_of(j)) {
        candidates.push_back({i, j, d});
      }
    });
  std::sort(candidates.begin(), candidates.end(), [](const Connection & a, const Connection & b) {
      return a.length_m != b.length_m ? a.length_m < b.length_m :
             a.i != b.i ? a.i < b.i : a.j < b.j;
    });
  for (const Connection & c : candidates) {
    if (parts.part_of(c.i) != parts.part_of(c.j) && clear(c.i, c.j)) {
      edges.push_back({c.i, c.j, c.length_m});
      edges.push_back({c.j, c.i, c.length_m});
      parts.join(c.i, c.j);
    }
  }
  return edges;
}

double bridge_length_for_spacing(double node_spacing_m)
{
  return 2.0 * std::max(kDefaultMaxEdgeLengthM, node_spacing_m);
}

}  // namespace korvane_skeleton

#include "korvane_topology/trace_flooding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <tuple>
#include <unordered_map>

#include "korvane_route_builders/voronoi_ridges.hpp"
#include "korvane_topology/node_placement.hpp"
#include "korvane_topology/topology_trace.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

// The cost of each neighbour step, in the order of kNeighbourOffsets8.
const std::array<double, 8> kStepCosts = [] {
    std::array<double, 8> costs{};
    for (std::size_t k = 0; k < costs.size(); ++k) {
      costs[k] = std::hypot(kr::kNeighbourOffsets8[k].dx, kr::kNeighbourOffsets8[k].dy);
    }
    return costs;
  }();

bool any_set(const kr::Grid<std::uint8_t> & mask)
{
  return std::any_of(mask.values().begin(), mask.values().end(), [](std::uint8_t v) {return v != 0;});
}

template<typename Entry>
using MinQueue = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

}  // namespace

std::vector<GraphEdge> build_edges_by_multisource_dijkstra(
  const std::vector<GraphNode> & nodes, const kr::Grid<std::uint8_t> & raw_mask,
  const kr::Grid<double> & distance_m)
{
  if (nodes.size() < 2 || !any_set(raw_mask)) {
    return {};
  }
  return build_edges_by_multisource_dijkstra(
    nodes, raw_mask, thin_mask_for_topology(raw_mask), distance_m);
}

std::vector<GraphEdge> build_edges_by_multisource_dijkstra(
  const std::vector<GraphNode> & nodes, const kr::Grid<std::uint8_t> & raw_mask,
  const kr::Grid<std::uint8_t> & topology_trace, const kr::Grid<double> & distance_m)
{
  std::vector<GraphEdge> edges;
  if (nodes.size() < 2 || !any_set(raw_mask)) {
    return edges;
  }
  const int height = topology_trace.rows();
  const int width = topology_trace.cols();
  kr::Grid<std::int32_t> owner(height, width, -1);
  kr::Grid<double> dist(height, width, std::numeric_limits<double>::infinity());
  // (distance, owner, row, column): the tuple order is the queue order.
  using Entry = std::tuple<double, std::int32_t, int, int>;
  MinQueue<Entry> heap;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::optional<kr::PixelPoint> seed =
      get_node_trace_pixel(nodes[i], topology_trace, distance_m);
    if (seed && owner(seed->row, seed->col) == -1) {
      owner(seed->row, seed->col) = static_cast<std::int32_t>(i);
      dist(seed->row, seed->col) = 0.0;
      heap.emplace(0.0, static_cast<std::int32_t>(i), seed->row, seed->col);
    }
  }
  SeenEdges seen;
  while (!heap.empty()) {
    const auto [d, o, row, col] = heap.top();
    heap.pop();
    for (std::size_t k = 0; k < kr::kNeighbourOffsets8.size(); ++k) {
      const int rr = row + kr::kNeighbourOffsets8[k].dy;
      const int cc = col + kr::kNeighbourOffsets8[k].dx;
      if (!topology_trace.contains(rr, cc) || topology_trace(rr, cc) == 0) {
        continue;
      }
      const std::int32_t n = owner(rr, cc);
      if (n == -1) {
        // Claimed on reach and never revised.
        owner(rr, cc) = o;
        dist(rr, cc) = d + kStepCosts[k];
        heap.emplace(dist(rr, cc), o, rr, cc);
      } else if (n != o) {
        add_straight_edge(edges, nodes, o, n, seen);
      }
    }
  }
  return edges;
}

PixelPath dijkstra_path_on_trace(
  const kr::Grid<std::uint8_t> & topology_trace, const kr::PixelPoint & start,
  const kr::PixelPoint & goal)
{
  if (start == goal) {
    return {start};
  }
  const auto on_trace = [&](const kr::PixelPoint & p) {
      return topology_trace.contains(p.row, p.col) && topology_trace(p.row, p.col) != 0;
    };
  if (!on_trace(start) || !on_trace(goal)) {
    return {};
  }
  struct Reached
  {
    double dist;
    std::size_t parent;  // grid index; the start's is its own
  };
  const std::size_t start_index = topology_trace.index(start.row, start.col);
  const std::size_t goal_index = topology_trace.index(goal.row, goal.col);
  std::unordered_map<std::size_t, Reached> reached;
  reached.emplace(start_index, Reached{0.0, start_index});
  using Entry = std::tuple<double, int, int>;
  MinQueue<Entry> queue;
  queue.emplace(0.0, start.row, start.col);
  constexpr double kSlack = 1e-12;
  while (!queue.empty()) {
    const auto [d, row, col] = queue.top();
    queue.pop();
    const std::size_t current = topology_trace.index(row, col);
    if (current == goal_index) {
      break;
    }
    if (d > reached.at(current).dist + kSlack) {
      continue;
    }
    for (std::size_t k = 0; k < kr::kNeighbourOffsets8.size(); ++k) {
      const int rr = row + kr::kNeighbourOffsets8[k].dy;
      const int cc = col + kr::kNeighbourOffsets8[k].dx;
      if (!topology_trace.contains(rr, cc) || topology_trace(rr, cc) == 0) {
        continue;
      }
      const double next = d + kStepCosts[k];
      const auto [it, fresh] =
        reached.try_emplace(topology_trace.index(rr, cc), Reached{next, current});
      if (fresh || next + kSlack < it->second.dist) {
        it->second = Reached{next, current};
        queue.emplace(next, rr, cc);
      }
    }
  }
  if (reached.count(goal_index) == 0) {
    return {};
  }
  PixelPath path;
  const std::size_t cols = static_cast<std::size_t>(topology_trace.cols());
  for (std::size_t at = goal_index;; at = reached.at(at).parent) {
    path.push_back(kr::PixelPoint{static_cast<int>(at % cols), static_cast<int>(at / cols)});
    if (at == start_index) {
      break;
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace korvane_topology

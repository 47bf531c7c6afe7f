#include "korvane_topology/trace_flooding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <unordered_map>
#include <utility>

#include "korvane_route_builders/voronoi_ridges.hpp"
#include "korvane_topology/graph_edges.hpp"
#include "korvane_topology/node_placement.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "trace_paths.hpp"
#include "trace_pixels.hpp"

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

// The shortest path from `start` to `goal` (two different pixels of the trace, as nodes of
// `space`), by Dijkstra's search with a queue of (distance, node) in `queue`. Nodes order as
// their pixels in row-major order, so equal distances pop in row, then column order. A route
// replaces a known distance only when shorter by more than 1e-12, so among equally long
// routes the first found keeps the predecessor. The space holds the distance and predecessor
// of every node reached (the start its own predecessor) and lists each node's trace
// neighbours in the builders' order.
template<typename Space, typename Node>
PixelPath shortest_path(
  Space & space, Node start, Node goal, std::vector<std::pair<double, Node>> & queue)
{
  constexpr double kSlack = 1e-12;
  const std::greater<std::pair<double, Node>> later;
  queue.clear();
  space.reach(start, 0.0, start);
  queue.emplace_back(0.0, start);
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), later);
    const auto [d, current] = queue.back();
    queue.pop_back();
    if (current == goal) {
      break;
    }
    if (d > space.distance(current) + kSlack) {
      continue;
    }
    space.for_each_neighbour(current, [&](Node next, double step) {
        const double next_d = d + step;
        if (!space.reached(next) || next_d + kSlack < space.distance(next)) {
          space.reach(next, next_d, current);
          queue.emplace_back(next_d, next);
          std::push_heap(queue.begin(), queue.end(), later);
        }
      });
  }
  if (!space.reached(goal)) {
    return {};
  }
  PixelPath path;
  for (Node at = goal;; at = space.parent(at)) {
    path.push_back(space.pixel(at));
    if (at == start) {
      break;
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// The trace as the grid it is, the nodes its cell indices, and only the reached cells in a
// hash map: for one search without any set-up proportional to the map.
class GridSpace
{
public:
  explicit GridSpace(const kr::Grid<std::uint8_t> & trace)
  : trace_(trace) {}

  template<typename Visit>
  void for_each_neighbour(std::size_t cell, Visit && visit) const
  {
    const int row = static_cast<int>(cell / static_cast<std::size_t>(trace_.cols()));
    const int col = static_cast<int>(cell % static_cast<std::size_t>(trace_.cols()));
    for (std::size_t k = 0; k < kr::kNeighbourOffsets8.size(); ++k) {
      const int rr = row + kr::kNeighbourOffsets8[k].dy;
      const int cc = col + kr::kNeighbourOffsets8[k].dx;
      if (trace_.contains(rr, cc) && trace_(rr, cc) != 0) {
        visit(trace_.index(rr, cc), kStepCosts[k]);
      }
    }
  }

  bool reached(std::size_t cell) const {return reached_.count(cell) != 0;}
  double distance(std::size_t cell) const {return reached_.at(cell).first;}
  std::size_t parent(std::size_t cell) const {return reached_.at(cell).second;}
  void reach(std::size_t cell, double d, std::size_t parent) {reached_[cell] = {d, parent};}

  kr::PixelPoint pixel(std::size_t cell) const
  {
    const auto cols = static_cast<std::size_t>(trace_.cols());
    return kr::PixelPoint{static_cast<int>(cell % cols), static_cast<int>(cell / cols)};
  }

private:
  const kr::Grid<std::uint8_t> & trace_;
  std::unordered_map<std::size_t, std::pair<double, std::size_t>> reached_;
};

// The numbered trace of a TracePathSearch as the space of shortest_path.
class NumberedSpace
{
public:
  explicit NumberedSpace(TracePathSearch & search)
  : search_(search) {}

  template<typename Visit>
  void for_each_neighbour(std::uint32_t id, Visit && visit) const
  {
    const TracePixels & pixels = search_.pixels();
    for (const TracePixels::Link * link = pixels.links_begin(id); link != pixels.links_end(id);
      ++link)
    {
      visit(link->to(), kStepCosts[link->direction()]);
    }
  }

  bool reached(std::uint32_t id) const {return search_.reached(id);}
  double distance(std::uint32_t id) const {return search_.distance(id);}
  std::uint32_t parent(std::uint32_t id) const {return search_.parent(id);}
  void reach(std::uint32_t id, double d, std::uint32_t parent) {search_.reach(id, d, parent);}
  kr::PixelPoint pixel(std::uint32_t id) const {return search_.pixels().pixel(id);}

private:
  TracePathSearch & search_;
};

bool on_trace(const kr::Grid<std::uint8_t> & trace, const kr::PixelPoint & p)
{
  return trace.contains(p.row, p.col) && trace(p.row, p.col) != 0;
}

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
  const TracePixels pixels(topology_trace);
  // The node whose flood claimed each trace pixel, -1 while unclaimed. A pixel's flood
  // distance is fixed when it is claimed and is read only from its queue entry.
  std::vector<std::int32_t> owner(pixels.size(), -1);
  // A queue entry: (distance, owner, row, column) in queue order, the pixel held as its
  // number, which orders as row, then column.
  struct Entry
  {
    double d;
    std::int32_t owner;
    std::uint32_t pixel;

    bool operator<(const Entry & other) const
    {
      if (d != other.d) {
        return d < other.d;
      }
      return owner != other.owner ? owner < other.owner : pixel < other.pixel;
    }
  };
  // The queue in bands of whole pixels of distance. Every step costs at least 1, so what a
  // band's entries reach falls into later bands: a band is complete when its turn comes, and
  // sorted it gives the order in which a heap would pop its entries. A step costs less than 2,
  // so three bands take turns.
  constexpr std::size_t kBands = 3;
  std::array<std::vector<Entry>, kBands> bands;
  const auto band_of = [](double d) {return static_cast<std::size_t>(d) % kBands;};
  // The nodes' positions, read with their seeds: an edge's length is measured from this
  // array rather than from two records scattered over the list.
  const std::vector<NodePosition> positions = node_positions(nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::optional<kr::PixelPoint> seed =
      get_node_trace_pixel(nodes[i], topology_trace, distance_m);
    if (!seed) {
      continue;
    }
    const std::uint32_t at = *pixels.find(seed->row, seed->col);
    if (owner[at] == -1) {
      owner[at] = static_cast<std::int32_t>(i);
      bands[0].push_back(Entry{0.0, static_cast<std::int32_t>(i), at});
    }
  }
  SeenEdges seen(nodes.size());
  // The node each flood last met. Meeting it again changes nothing (an edge is refused for
  // a pair it stored or refused once), so only a new meeting asks for an edge.
  std::vector<std::int32_t> last_met(nodes.size(), -1);
  std::vector<Entry> band;
  for (std::size_t turn = 0; !(bands[0].empty() && bands[1].empty() && bands[2].empty()); ++turn) {
    band.clear();
    std::swap(band, bands[turn % kBands]);
    std::sort(band.begin(), band.end());
    for (const Entry & top : band) {
      for (const TracePixels::Link * link = pixels.links_begin(top.pixel);
        link != pixels.links_end(top.pixel); ++link)
      {
        const std::int32_t n = owner[link->to()];
        if (n == -1) {
          // Claimed on reach and never revised.
          owner[link->to()] = top.owner;
          const double d = top.d + kStepCosts[link->direction()];
          bands[band_of(d)].push_back(Entry{d, top.owner, link->to()});
        } else if (n != top.owner && last_met[static_cast<std::size_t>(top.owner)] != n) {
          last_met[static_cast<std::size_t>(top.owner)] = n;
          add_straight_edge_between(edges, top.owner,
            positions[static_cast<std::size_t>(top.owner)], n,
            positions[static_cast<std::size_t>(n)], seen);
        }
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
  if (!on_trace(topology_trace, start) || !on_trace(topology_trace, goal)) {
    return {};
  }
  GridSpace space(topology_trace);
  std::vector<std::pair<double, std::size_t>> queue;
  return shortest_path(space, topology_trace.index(start.row, start.col),
    topology_trace.index(goal.row, goal.col), queue);
}

TracePathSearch::TracePathSearch(const kr::Grid<std::uint8_t> & topology_trace)
: pixels_(topology_trace), state_(pixels_.size(), PixelState{0.0, kNone})
{
}

void TracePathSearch::reach(std::uint32_t id, double d, std::uint32_t parent)
{
  if (state_[id].parent == kNone) {
    touched_.push_back(id);
  }
  state_[id] = PixelState{d, parent};
}

PixelPath TracePathSearch::path(const kr::PixelPoint & start, const kr::PixelPoint & goal)
{
  if (start == goal) {
    return {start};
  }
  const std::optional<std::uint32_t> from = pixels_.find(start.row, start.col);
  const std::optional<std::uint32_t> to = pixels_.find(goal.row, goal.col);
  if (!from || !to) {
    return {};
  }
  NumberedSpace space(*this);
  PixelPath result = shortest_path(space, *from, *to, queue_);
  for (const std::uint32_t id : touched_) {
    state_[id].parent = kNone;
  }
  touched_.clear();
  return result;
}

}  // namespace korvane_topology

// Shortest paths along the trace for many pairs of pixels, as the densification asks them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "korvane_topology/segment_tracing.hpp"
#include "trace_pixels.hpp"

namespace korvane_topology
{

// The searches of dijkstra_path_on_trace, with the same results, over one numbering of the
// trace: the distances and predecessors sit in arrays as long as the trace, and each search
// resets only the pixels it reached, so that it costs what it explores.
class TracePathSearch
{
public:
  explicit TracePathSearch(const korvane_route_builders::Grid<std::uint8_t> & topology_trace);

  PixelPath path(const korvane_route_builders::PixelPoint & start,
    const korvane_route_builders::PixelPoint & goal);

  // Used by the search itself.
  const TracePixels & pixels() const {return pixels_;}
  bool reached(std::uint32_t id) const {return parent_[id] != kNone;}
  double distance(std::uint32_t id) const {return dist_[id];}
  std::uint32_t parent(std::uint32_t id) const {return parent_[id];}
  void reach(std::uint32_t id, double d, std::uint32_t parent);

private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  TracePixels pixels_;
  std::vector<double> dist_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::pair<double, std::uint32_t>> queue_;
};

}  // namespace korvane_topology

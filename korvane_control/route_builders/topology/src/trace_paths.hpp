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
  bool reached(std::uint32_t id) const {return state_[id].parent != kNone;}
  double distance(std::uint32_t id) const {return state_[id].distance;}
  std::uint32_t parent(std::uint32_t id) const {return state_[id].parent;}
  void reach(std::uint32_t id, double d, std::uint32_t parent);

private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  TracePixels pixels_;
  // A pixel's distance and predecessor side by side: a search reads both of each pixel it
  // reaches, and the pixels of one search lie far from those of the one before.
  struct PixelState
  {
    double distance;
    std::uint32_t parent;
  };
  std::vector<PixelState> state_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::pair<double, std::uint32_t>> queue_;
};

}  // namespace korvane_topology

#include "korvane_topology/segment_tracing.hpp"

#include <unordered_set>

#include "korvane_route_builders/thinning.hpp"
#include "korvane_topology/topology_trace.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

std::vector<PixelPath> trace_topology_segments(
  const kr::Grid<std::uint8_t> & topology_trace, const kr::Grid<std::uint8_t> & degree)
{
  const auto is_node = [&](const kr::PixelPoint & p) {
      return topology_trace(p.row, p.col) != 0 && degree(p.row, p.col) != 2;
    };
  std::vector<kr::PixelPoint> node_pixels;
  std::vector<kr::PixelPoint> trace_pixels;
  for (int r = 0; r < topology_trace.rows(); ++r) {
    for (int c = 0; c < topology_trace.cols(); ++c) {
      if (topology_trace(r, c) != 0) {
        trace_pixels.push_back(kr::PixelPoint{c, r});
        if (degree(r, c) != 2) {
          node_pixels.push_back(kr::PixelPoint{c, r});
        }
      }
    }
  }

  // A link's key: the grid indexes of its two pixels, the smaller pixel first (a map has
  // far fewer than 2^32 cells).
  std::unordered_set<std::uint64_t> visited_links;
  visited_links.reserve(trace_pixels.size() * 2);
  const auto link_key = [&](const kr::PixelPoint & a, const kr::PixelPoint & b) {
      const auto [first, second] = kr::normalized_pixel_link(a, b);
      return static_cast<std::uint64_t>(topology_trace.index(first.row, first.col)) << 32 |
             static_cast<std::uint64_t>(topology_trace.index(second.row, second.col));
    };
  const auto visited = [&](const kr::PixelPoint & a, const kr::PixelPoint & b) {
      return visited_links.count(link_key(a, b)) != 0;
    };

  const auto trace_from = [&](const kr::PixelPoint & start, const kr::PixelPoint & first) {
      PixelPath path{start};
      kr::PixelPoint previous = start;
      kr::PixelPoint current = first;
      visited_links.insert(link_key(start, first));
      while (true) {
        path.push_back(current);
        if (current != start && is_node(current)) {
          return path;
        }
        // Neighbours come in pixel order, so the first node candidate, or else the first
        // candidate, is the smallest one.
        bool found = false;
        kr::PixelPoint next{};
        bool next_is_node = false;
        for (const kr::PixelPoint & candidate : topology_neighbors(topology_trace, current)) {
          if (candidate == previous || visited(current, candidate)) {
            continue;
          }
          const bool candidate_is_node = is_node(candidate);
          if (!found || (candidate_is_node && !next_is_node)) {
            next = candidate;
            next_is_node = candidate_is_node;
            found = true;
          }
        }
        if (!found) {
          return path;
        }
        visited_links.insert(link_key(current, next));
        previous = current;
        current = next;
      }
    };

  std::vector<PixelPath> segments;
  for (const std::vector<kr::PixelPoint> * starts : {&node_pixels, &trace_pixels}) {
    for (const kr::PixelPoint & start : *starts) {
      for (const kr::PixelPoint & neighbor : topology_neighbors(topology_trace, start)) {
        if (!visited(start, neighbor)) {
          segments.push_back(trace_from(start, neighbor));
        }
      }
    }
  }
  return segments;
}

}  // namespace korvane_topology

/*
 * Replaces graph edges whose straight line is blocked in the inflated grid with chains of shorter
 * edges that follow the ridge trace. An edge in sight passes through unchanged. For a blocked one,
 * the trace pixels of its two nodes are joined by a path, bends are chosen on it, and each piece
 * is tested before any node is added. An edge for which one of these steps fails is left out of
 * the result. Bend nodes are appended after the existing nodes, so the indices held by the
 * incoming edges stay valid throughout, and edges bending at the same pixel share one node.
 */
#include "korvane_topology/chord_check.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "trace_paths.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

// The trace and its path search, made when the first blocked chord needs them.
class TraceRoutes
{
public:
  explicit TraceRoutes(const kr::Grid<std::uint8_t> & raw_mask)
  : trace_(thin_mask_for_topology(raw_mask)), search_(trace_)
  {
  }

  const kr::Grid<std::uint8_t> & trace() const {return trace_;}
  PixelPath path(const kr::PixelPoint & from, const kr::PixelPoint & to)
  {
    return search_.path(from, to);
  }

private:
  // Must stay declared before search_, which is constructed from it; members initialise in
  // declaration order.
  kr::Grid<std::uint8_t> trace_;
  TracePathSearch search_;
};

}  // namespace

BentChords bend_blocked_chords(
  std::vector<GraphNode> nodes, const std::vector<GraphEdge> & edges,
  const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
  const kr::Grid<float> & inflated_grid, const MapGeometry & map)
{
  BentChords result;
  const auto pixel_of = [&map](const GraphNode & node) {
      return kr::map_frame_to_image_half_even(
        node.x, node.y, map.resolution, map.origin, map.img_width, map.img_height);
    };
  const kr::LineCheck in_sight(inflated_grid, map.resolution, map.origin);
  std::optional<TraceRoutes> routes;
  // The bend node made at each pixel, by row-major pixel number.
  std::unordered_map<std::int64_t, std::int64_t> bend_nodes;
  std::int64_t bend_count = 0;
  for (const GraphEdge & edge : edges) {
    // Read before the bends below add to `nodes`.
    const GraphNode & start = nodes.at(static_cast<std::size_t>(edge.a_idx));
    // A negative index becomes a huge unsigned value in the cast, so at() throws for it as for one
    // past the end.
    const GraphNode & end = nodes.at(static_cast<std::size_t>(edge.b_idx));
    if (in_sight({start.x, start.y}, {end.x, end.y})) {
      result.edges.push_back(edge);
      continue;
    }
    const kr::PixelPoint start_pixel = pixel_of(start);
    const kr::PixelPoint end_pixel = pixel_of(end);
    // Thinning covers the whole mask, so it runs at most once per call, and not at all when every
    // edge is in sight.
    if (!routes) {
      routes.emplace(raw_mask);
    }
    const auto start_trace = get_node_trace_pixel(start, routes->trace(), distance_m);
    const auto end_trace = get_node_trace_pixel(end, routes->trace(), distance_m);
    if (!start_trace || !end_trace) {
      continue;
    }
    const PixelPath path = routes->path(*start_trace, *end_trace);
    if (path.empty()) {
      continue;
    }
    std::vector<kr::PixelPoint> polyline{start_pixel};
    for (const kr::PixelPoint & pixel : path) {
      // A node's own pixel can equal the first or last path pixel; skipping repeats keeps
      // zero-length steps out of the polyline.
      if (pixel != polyline.back()) {
        polyline.push_back(pixel);
      }
    }
    if (end_pixel != polyline.back()) {
      polyline.push_back(end_pixel);
    }
    const auto bends = kr::chord_bends(polyline, 0, polyline.size() - 1, in_sight);
    if (!bends) {
      continue;
    }
    // Every piece between the nodes' own positions in sight, or the edge is left out: a
    // node that stands off its pixel's position can block a piece its pixel clears.
    std::vector<kr::MapPoint> points{{start.x, start.y}};
    for (const std::size_t bend : *bends) {
      points.push_back(kr::image_to_map_frame(
          polyline[bend].col, polyline[bend].row, map.resolution, map.origin, map.img_width,
          map.img_height));
    }
    points.push_back({end.x, end.y});
    bool clear = true;
    for (std::size_t i = 1; i < points.size() && clear; ++i) {
      clear = in_sight(points[i - 1], points[i]);
    }
    if (!clear) {
      continue;
    }
    std::vector<std::int64_t> chain{edge.a_idx};
    for (const std::size_t bend : *bends) {
      const kr::PixelPoint & pixel = polyline[bend];
      // Widened before multiplying so a large image cannot overflow int; with a width of 100, row
      // 2 and column 5 give 205.
      const std::int64_t key = std::int64_t{pixel.row} * map.img_width + pixel.col;
      auto found = bend_nodes.find(key);
      if (found == bend_nodes.end()) {
        const std::int64_t idx = add_node_at_raw_pixel(
          nodes, "sample_bend_" + std::to_string(++bend_count), kSampleType, pixel.row,
          pixel.col, raw_mask, distance_m, map, std::nullopt, pixel);
        // A failed placement is stored too, as -1, so later edges bending at this pixel are left
        // out without another try.
        found = bend_nodes.emplace(key, idx).first;
      }
      chain.push_back(found->second);
    }
    chain.push_back(edge.b_idx);
    // A bend that found no ridge pixel to stand on leaves the edge out.
    if (std::find(chain.begin(), chain.end(), std::int64_t{-1}) != chain.end()) {
      continue;
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
      // Looked up afresh by index, because appending bend nodes may have reallocated the list and
      // left earlier references dangling.
      const GraphNode & a = nodes[static_cast<std::size_t>(chain[i - 1])];
      const GraphNode & b = nodes[static_cast<std::size_t>(chain[i])];
      // Each piece gets its own straight length between node positions; the blocked edge's stored
      // length is not carried over.
      result.edges.push_back(
        GraphEdge{chain[i - 1], chain[i],
          node_distance(NodePosition{a.x, a.y}, NodePosition{b.x, b.y})});
    }
  }
  result.nodes = std::move(nodes);
  return result;
}

}  // namespace korvane_topology

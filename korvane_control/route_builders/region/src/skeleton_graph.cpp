#include "korvane_region/skeleton_graph.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "korvane_region/corridors.hpp"
#include "korvane_region/node_regions.hpp"
#include "korvane_region/polylines.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/segment_check.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

namespace
{

// An unordered node pair as one key: (smaller index, larger index). Node counts stay far
// below 2^32: a map image holds at most 2^28 pixels.
std::uint64_t segment_key(std::size_t a, std::size_t b)
{
  const auto low = static_cast<std::uint64_t>(std::min(a, b));
  const auto high = static_cast<std::uint64_t>(std::max(a, b));
  return low << 32 | high;
}

bool adjacent(const kr::PixelPoint & a, const kr::PixelPoint & b)
{
  return std::abs(a.col - b.col) <= 1 && std::abs(a.row - b.row) <= 1;
}

// A shortest 8-connected path from `from` through the pixels labelled `region` to the first
// pixel found that is 8-adjacent to `target`, `from` first and that pixel last (breadth-first,
// neighbours in the builders' order); empty when there is none. Region pixels are skeleton
// pixels, on free cells; the route's pieces are tested later (chord_bends), single steps
// included.
std::vector<kr::PixelPoint> path_through_region(
  const kr::Grid<std::int32_t> & labels, const kr::PixelPoint & from,
  const kr::PixelPoint & target, int region)
{
  const auto key = [&](const kr::PixelPoint & p) {return labels.index(p.row, p.col);};
  std::unordered_map<std::size_t, kr::PixelPoint> parent{{key(from), from}};
  std::vector<kr::PixelPoint> queue{from};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const kr::PixelPoint current = queue[next];
    if (adjacent(current, target)) {
      std::vector<kr::PixelPoint> path{current};
      while (!(path.back() == from)) {
        path.push_back(parent.at(key(path.back())));
      }
      std::reverse(path.begin(), path.end());
      return path;
    }
    for (const kr::NeighbourOffset & offset : kr::kNeighbourOffsets8) {
      const kr::PixelPoint p{current.col + offset.dx, current.row + offset.dy};
      if (p.col < 0 || p.row < 0 || p.col >= labels.cols() || p.row >= labels.rows()) {
        continue;
      }
      if (labels(p.row, p.col) == region && parent.emplace(key(p), current).second) {
        queue.push_back(p);
      }
    }
  }
  return {};
}

// The corridor's polyline from its start region's node pixel to its end region's. A region's
// node pixel is its clearest, which in a wide region (a fan hub, a comb of spurs) need not see
// the corridor's first pixel: where that step is not clear, the polyline goes through the
// region's own pixels to the region pixel beside the corridor instead.
std::vector<kr::PixelPoint> corridor_polyline(
  const TracedEdge & record, const kr::PixelPoint & start_pixel, const kr::PixelPoint & end_pixel,
  const kr::Grid<std::int32_t> & labels, const kr::LineCheck & clear)
{
  std::vector<kr::PixelPoint> polyline;
  polyline.reserve(record.pixel_polyline.size() + 2);
  polyline.push_back(start_pixel);
  polyline.insert(polyline.end(), record.pixel_polyline.begin(), record.pixel_polyline.end());
  polyline.push_back(end_pixel);
  polyline = remove_consecutive_duplicates(polyline);
  // Two regions that touch (no corridor pixel between them) keep their one step, which the
  // chord test still sees.
  if (polyline.size() < 3) {
    return polyline;
  }
  const std::size_t n = polyline.size();
  if (!clear.pixels_clear(polyline[n - 2], polyline[n - 1])) {
    std::vector<kr::PixelPoint> path =
      path_through_region(labels, end_pixel, polyline[n - 2], record.end_region);
    if (!path.empty()) {
      polyline.pop_back();
      polyline.insert(polyline.end(), path.rbegin(), path.rend());
    }
  }
  if (!clear.pixels_clear(polyline[0], polyline[1])) {
    std::vector<kr::PixelPoint> path =
      path_through_region(labels, start_pixel, polyline[1], record.start_region);
    if (!path.empty()) {
      polyline.erase(polyline.begin());
      polyline.insert(polyline.begin(), path.begin(), path.end());
    }
  }
  return polyline;
}

}  // namespace

RouteGraph skeleton_to_graph(
  const kr::Grid<std::uint8_t> & skeleton, const kr::Grid<double> & distance_m,
  const kr::Grid<float> & inflated_grid,
  double resolution, const kr::MapOrigin & origin, int img_width, int img_height,
  std::int64_t low_degree_node_stride, std::ostream & metrics)
{
  const kr::Grid<std::uint8_t> degree = kr::compute_skeleton_degree(skeleton);
  const NodeRegions regions = label_node_regions(skeleton, degree, distance_m);

  const kr::LineCheck clear(inflated_grid, resolution, origin);
  RouteGraph graph;
  std::unordered_map<int, std::size_t> region_to_node_idx;
  std::unordered_map<int, kr::PixelPoint> region_pixel_by_label;
  // Keyed by the pixel's row-major index.
  std::unordered_map<std::size_t, std::size_t> pixel_to_node_idx;
  for (const NodeRegion & region : regions.node_regions) {
    const std::size_t idx = add_corridor_sample_node(
      graph.nodes, region.pixel, distance_m, resolution, origin, img_width, img_height);
    region_to_node_idx[region.label] = idx;
    region_pixel_by_label[region.label] = region.pixel;
    pixel_to_node_idx[skeleton.index(region.pixel.row, region.pixel.col)] = idx;
  }

  std::unordered_set<std::uint64_t> seen_segments;
  for (const TracedEdge & record : trace_edges_between_regions(skeleton, regions.region_labels)) {
    const auto start = region_to_node_idx.find(record.start_region);
    const auto end = region_to_node_idx.find(record.end_region);
    if (start == region_to_node_idx.end() || end == region_to_node_idx.end()) {
      continue;
    }
    const std::size_t start_idx = start->second;
    const std::size_t end_idx = end->second;
    if (start_idx == end_idx) {
      continue;
    }
    const std::vector<kr::PixelPoint> polyline = corridor_polyline(
      record, region_pixel_by_label.at(record.start_region),
      region_pixel_by_label.at(record.end_region), regions.region_labels, clear);
    const std::vector<std::size_t> samples =
      resample_polyline_indices(polyline, low_degree_node_stride);
    // A straight piece between two samples that would cross a blocked cell bends along the
    // corridor until every piece is clear; a corridor with a step that stays blocked (a
    // skeleton pixel on a blocked cell) gives no edge at all.
    std::vector<std::size_t> route_points{samples.front()};
    bool drivable = true;
    for (std::size_t k = 1; k < samples.size() && drivable; ++k) {
      const std::optional<std::vector<std::size_t>> bends =
        chord_bends(polyline, samples[k - 1], samples[k], clear);
      drivable = bends.has_value();
      if (drivable) {
        route_points.insert(route_points.end(), bends->begin(), bends->end());
        route_points.push_back(samples[k]);
      }
    }
    if (!drivable) {
      continue;
    }

    std::vector<std::size_t> route_indices{start_idx};
    for (std::size_t i = 1; i + 1 < route_points.size(); ++i) {
      const kr::PixelPoint & pixel = polyline[route_points[i]];
      const std::size_t key = skeleton.index(pixel.row, pixel.col);
      auto found = pixel_to_node_idx.find(key);
      if (found == pixel_to_node_idx.end()) {
        found = pixel_to_node_idx.emplace(key, add_corridor_sample_node(
            graph.nodes, pixel, distance_m, resolution, origin, img_width, img_height)).first;
      }
      route_indices.push_back(found->second);
    }
    route_indices.push_back(end_idx);
    route_indices = remove_consecutive_duplicates(route_indices);

    for (std::size_t i = 1; i < route_indices.size(); ++i) {
      const std::size_t a = route_indices[i - 1];
      const std::size_t b = route_indices[i];
      if (seen_segments.insert(segment_key(a, b)).second) {
        add_straight_edge(graph.edges, graph.nodes, a, b);
      }
    }
  }

  const auto pixels_total = static_cast<std::size_t>(
    std::count_if(skeleton.data(), skeleton.data() + skeleton.size(),
    [](std::uint8_t v) {return v != 0;}));
  kr::print_metric(metrics, "skeleton_low_degree_node_stride", low_degree_node_stride);
  kr::print_metric(metrics, "skeleton_pixels_total", pixels_total);
  kr::print_metric(metrics, "skeleton_node_regions", regions.node_regions.size());
  kr::print_metric(metrics, "skeleton_corridor_edges", graph.edges.size());
  return graph;
}

}  // namespace korvane_region

#include "korvane_region/skeleton_graph.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>

#include "korvane_region/corridors.hpp"
#include "korvane_region/node_regions.hpp"
#include "korvane_region/polylines.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/thinning.hpp"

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

}  // namespace

RouteGraph skeleton_to_graph(
  const kr::Grid<std::uint8_t> & skeleton, const kr::Grid<double> & distance_m,
  const kr::Grid<float> & inflated_grid,
  double resolution, const kr::MapOrigin & origin, int img_width, int img_height,
  std::int64_t low_degree_node_stride, std::ostream & metrics)
{
  const kr::Grid<std::uint8_t> degree = kr::compute_skeleton_degree(skeleton);
  const NodeRegions regions = label_node_regions(skeleton, degree, distance_m);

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
    std::vector<kr::PixelPoint> polyline;
    polyline.reserve(record.pixel_polyline.size() + 2);
    polyline.push_back(region_pixel_by_label.at(record.start_region));
    polyline.insert(polyline.end(), record.pixel_polyline.begin(), record.pixel_polyline.end());
    polyline.push_back(region_pixel_by_label.at(record.end_region));
    polyline = remove_consecutive_duplicates(polyline);
    const std::vector<std::size_t> samples =
      resample_polyline_indices(polyline, low_degree_node_stride);
    // A straight piece between two samples that would cross a blocked cell bends along the
    // corridor until every piece is clear.
    std::vector<std::size_t> route_points{samples.front()};
    for (std::size_t k = 1; k < samples.size(); ++k) {
      const std::vector<std::size_t> bends =
        chord_bends(polyline, samples[k - 1], samples[k], inflated_grid);
      route_points.insert(route_points.end(), bends.begin(), bends.end());
      route_points.push_back(samples[k]);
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

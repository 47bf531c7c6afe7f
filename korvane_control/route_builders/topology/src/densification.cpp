#include "korvane_topology/densification.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvane_topology/snapping.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "korvane_topology/trace_flooding.hpp"
#include "path_candidates.hpp"
#include "trace_paths.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

// The state of one densification: the nodes it adds to and the trace pixels already held.
class DenseSampler
{
public:
  DenseSampler(
    std::vector<GraphNode> & nodes, const kr::Grid<std::uint8_t> & raw_mask,
    const kr::Grid<std::uint8_t> & topology_trace, const kr::Grid<double> & distance_m,
    const MapGeometry & map)
  : nodes_(nodes), raw_mask_(raw_mask), distance_m_(distance_m), map_(map),
    used_trace_pixels_(topology_trace.rows(), topology_trace.cols(), 0)
  {
    // Every node there before the first sample holds its trace pixel. The pixels are kept in
    // a small array for the edges' ends, which would otherwise be read from the scattered
    // node records once per edge.
    trace_pixels_.reserve(nodes_.size());
    positions_.reserve(nodes_.size());
    for (const GraphNode & node : nodes_) {
      positions_.push_back(NodePosition{node.x, node.y});
      trace_pixels_.push_back(get_node_trace_pixel(node, topology_trace, distance_m_));
      if (const auto & pixel = trace_pixels_.back()) {
        used_trace_pixels_(pixel->row, pixel->col) = 1;
      }
    }
  }

  // The trace pixel of a node that was there before the first sample, as get_node_trace_pixel
  // gives it; `nodes.at` decides for any other index.
  std::optional<kr::PixelPoint> trace_pixel(
    std::int64_t idx, const kr::Grid<std::uint8_t> & topology_trace) const
  {
    if (idx >= 0 && static_cast<std::size_t>(idx) < trace_pixels_.size()) {
      return trace_pixels_[static_cast<std::size_t>(idx)];
    }
    return get_node_trace_pixel(nodes_.at(static_cast<std::size_t>(idx)), topology_trace,
             distance_m_);
  }

  // A dense sample near `pixel`, or none where the pixel is held or no ridge pixel lies within
  // 3 pixels (then the pixel stays free for a later candidate).
  std::optional<std::int64_t> add_sample_at_trace_pixel(const kr::PixelPoint & pixel)
  {
    if (used_trace_pixels_(pixel.row, pixel.col) != 0) {
      return std::nullopt;
    }
    const kr::PixelPoint raw = nearest_raw_ridge_pixel(pixel.row, pixel.col, raw_mask_, distance_m_);
    if (raw_mask_(raw.row, raw.col) == 0) {
      return std::nullopt;
    }
    ++added_samples_;
    const std::int64_t idx = add_node_at_raw_pixel(
      nodes_, "sample_dense_" + std::to_string(added_samples_), kSampleType, raw.row, raw.col,
      raw_mask_, distance_m_, map_, std::nullopt, pixel);
    if (idx < 0) {
      return std::nullopt;  // the number stays taken
    }
    used_trace_pixels_(pixel.row, pixel.col) = 1;
    return idx;
  }

  std::int64_t added_samples() const {return added_samples_;}

  // add_straight_edge between two nodes of the list, the positions of the nodes there before
  // the first sample read from the array made then.
  void add_edge(
    std::vector<GraphEdge> & edges, std::int64_t start_idx, std::int64_t end_idx,
    SeenEdges & seen_edges) const
  {
    add_straight_edge_between(edges, start_idx, position(start_idx), end_idx, position(end_idx),
      seen_edges);
  }

private:
  NodePosition position(std::int64_t idx) const
  {
    if (idx >= 0 && static_cast<std::size_t>(idx) < positions_.size()) {
      return positions_[static_cast<std::size_t>(idx)];
    }
    const GraphNode & node = nodes_.at(static_cast<std::size_t>(idx));
    return NodePosition{node.x, node.y};
  }

  std::vector<GraphNode> & nodes_;
  const kr::Grid<std::uint8_t> & raw_mask_;
  const kr::Grid<double> & distance_m_;
  const MapGeometry & map_;
  kr::Grid<std::uint8_t> used_trace_pixels_;
  std::vector<std::optional<kr::PixelPoint>> trace_pixels_;
  std::vector<NodePosition> positions_;
  std::int64_t added_samples_ = 0;
};

// A stretch of pixels held elsewhere.
struct PathView
{
  const kr::PixelPoint * first;
  std::size_t count;

  std::size_t size() const {return count;}
  const kr::PixelPoint & operator[](std::size_t i) const {return first[i];}
};

}  // namespace

DensifiedEdges densify_edges_along_trace(
  std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
  const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
  const MapGeometry & map, double sample_spacing_m)
{
  if (!(sample_spacing_m > 0.0) || edges.empty()) {
    return DensifiedEdges{edges, 0};
  }
  return densify_edges_along_trace(
    nodes, edges, raw_mask, thin_mask_for_topology(raw_mask), distance_m, map, sample_spacing_m);
}

DensifiedEdges densify_edges_along_trace(
  std::vector<GraphNode> & nodes, const std::vector<GraphEdge> & edges,
  const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<std::uint8_t> & topology_trace,
  const kr::Grid<double> & distance_m, const MapGeometry & map, double sample_spacing_m)
{
  if (!(sample_spacing_m > 0.0) || edges.empty()) {
    return DensifiedEdges{edges, 0};
  }
  const double quotient = sample_spacing_m / map.resolution;
  const double spacing_px = quotient > 1.0 ? quotient : 1.0;
  DensifiedEdges result;
  SeenEdges seen_edges(nodes.size());
  DenseSampler sampler(nodes, raw_mask, topology_trace, distance_m, map);
  const std::size_t original_count = nodes.size();

  // The first edge of each node pair is densified, a later copy skipped.
  std::vector<std::uint8_t> first_of_pair(edges.size(), 0);
  {
    SeenEdges seen_input(nodes.size());
    for (std::size_t k = 0; k < edges.size(); ++k) {
      first_of_pair[k] = seen_input.insert(ordered_pair(edges[k].a_idx, edges[k].b_idx)) ? 1 : 0;
    }
  }

  // The trace paths between the edges' ends depend on the trace alone, so they are searched
  // ahead, in the order of their start pixels' rows: the edges come in the order the floods
  // met, scattered over the map, and searching them in that order would find the search's
  // state for one far from that of the one before. An edge with an index outside the node
  // list as it was is left for the pass below, which reads its nodes when it comes to it.
  const auto known = [&](std::int64_t idx) {
      return idx >= 0 && static_cast<std::size_t>(idx) < original_count;
    };
  constexpr std::size_t kNoPath = static_cast<std::size_t>(-1);
  std::vector<std::size_t> path_first(edges.size(), kNoPath);
  std::vector<std::uint32_t> path_size(edges.size(), 0);
  std::vector<kr::PixelPoint> path_pixels;
  TracePathSearch paths(topology_trace);
  {
    const auto rows = static_cast<std::size_t>(topology_trace.rows());
    std::vector<std::size_t> row_first(rows + 1, 0);
    std::vector<std::pair<kr::PixelPoint, kr::PixelPoint>> ends(edges.size());
    std::vector<std::uint8_t> searched(edges.size(), 0);
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const GraphEdge & edge = edges[k];
      if (!first_of_pair[k] || !known(edge.a_idx) || !known(edge.b_idx)) {
        continue;
      }
      const auto start = sampler.trace_pixel(edge.a_idx, topology_trace);
      const auto end = sampler.trace_pixel(edge.b_idx, topology_trace);
      if (start && end && topology_trace.contains(start->row, start->col)) {
        ends[k] = {*start, *end};
        searched[k] = 1;
        ++row_first[static_cast<std::size_t>(start->row) + 1];
      }
    }
    for (std::size_t r = 0; r < rows; ++r) {
      row_first[r + 1] += row_first[r];
    }
    std::vector<std::uint32_t> order(row_first[rows]);
    for (std::size_t k = 0; k < edges.size(); ++k) {
      if (searched[k]) {
        order[row_first[static_cast<std::size_t>(ends[k].first.row)]++] =
          static_cast<std::uint32_t>(k);
      }
    }
    for (const std::uint32_t k : order) {
      const PixelPath path = paths.path(ends[k].first, ends[k].second);
      path_first[k] = path_pixels.size();
      path_size[k] = static_cast<std::uint32_t>(path.size());
      path_pixels.insert(path_pixels.end(), path.begin(), path.end());
    }
  }

  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (!first_of_pair[k]) {
      continue;
    }
    const std::int64_t start_idx = edges[k].a_idx;
    const std::int64_t end_idx = edges[k].b_idx;
    PixelPath own_path;
    if (!known(start_idx) || !known(end_idx)) {
      // Throws for an index outside the list; one that samples have filled by now is searched
      // here.
      const auto start_pixel = sampler.trace_pixel(start_idx, topology_trace);
      const auto end_pixel = sampler.trace_pixel(end_idx, topology_trace);
      if (start_pixel && end_pixel) {
        own_path = paths.path(*start_pixel, *end_pixel);
      }
    }
    const PathView path = path_first[k] != kNoPath ?
      PathView{path_pixels.data() + path_first[k], path_size[k]} :
      PathView{own_path.data(), own_path.size()};
    if (path.size() < 2) {
      sampler.add_edge(result.edges, start_idx, end_idx, seen_edges);
      continue;
    }
    std::vector<std::int64_t> route{start_idx};
    for_each_spaced_candidate(path, spacing_px, [&](const kr::PixelPoint & pixel) {
        const std::optional<std::int64_t> idx = sampler.add_sample_at_trace_pixel(pixel);
        if (idx && *idx != route.back()) {
          route.push_back(*idx);
        }
      });
    if (route.back() != end_idx) {
      route.push_back(end_idx);
    }
    for (std::size_t i = 1; i < route.size(); ++i) {
      sampler.add_edge(result.edges, route[i - 1], route[i], seen_edges);
    }
  }
  result.added_samples = sampler.added_samples();
  return result;
}

}  // namespace korvane_topology

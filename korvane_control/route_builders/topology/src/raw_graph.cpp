#include "korvane_topology/raw_graph.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_topology/densification.hpp"
#include "korvane_topology/snapping.hpp"
#include "korvane_topology/topology_trace.hpp"
#include "korvane_topology/trace_flooding.hpp"
#include "path_candidates.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

NodeSpacing::NodeSpacing(double min_spacing_px)
: min_spacing_px_(min_spacing_px > 0.0 ? min_spacing_px : 0.0),
  bucket_px_(std::max(min_spacing_px_, 1.0))
{
}

NodePair NodeSpacing::bucket_of(int row, int col) const
{
  return NodePair{static_cast<std::int64_t>(std::floor(row / bucket_px_)),
    static_cast<std::int64_t>(std::floor(col / bucket_px_))};
}

void NodeSpacing::add(const kr::PixelPoint & pixel)
{
  if (min_spacing_px_ > 0.0) {
    buckets_[bucket_of(pixel.row, pixel.col)].push_back(pixel);
  }
}

bool NodeSpacing::far_enough(int row, int col) const
{
  if (min_spacing_px_ <= 0.0) {
    return true;
  }
  // A pixel nearer than the spacing differs by less than one bucket width in each axis.
  const NodePair centre = bucket_of(row, col);
  for (std::int64_t br = centre.first - 1; br <= centre.first + 1; ++br) {
    for (std::int64_t bc = centre.second - 1; bc <= centre.second + 1; ++bc) {
      const auto bucket = buckets_.find(NodePair{br, bc});
      if (bucket == buckets_.end()) {
        continue;
      }
      for (const kr::PixelPoint & used : bucket->second) {
        if (std::hypot(row - used.row, col - used.col) < min_spacing_px_) {
          return false;
        }
      }
    }
  }
  return true;
}

namespace
{

// The state of one marker and sample placement, shared by its sample helper.
class NodePlacer
{
public:
  NodePlacer(
    const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
    const MapGeometry & map)
  : raw_mask_(raw_mask), distance_m_(distance_m), map_(map) {}

  std::int64_t add_marker(
    const std::string & name, const char * type, const kr::PixelPoint & pixel,
    std::int64_t degree)
  {
    return add_node_at_raw_pixel(result.nodes, name, type, pixel.row, pixel.col, raw_mask_,
      distance_m_, map_, degree, pixel);
  }

  // From here on every node keeps `min_spacing_px` from those already made.
  void start_samples(double min_spacing_px)
  {
    spacing_.emplace(min_spacing_px);
    raw_degree_ = kr::compute_skeleton_degree(raw_mask_);
    for (const GraphNode & node : result.nodes) {
      if (node.img_x && node.img_y) {
        spacing_->add(kr::PixelPoint{static_cast<int>(*node.img_x), static_cast<int>(*node.img_y)});
      }
    }
  }

  // A sample for the trace candidate `pixel`, at the ridge pixel within 3 pixels, unless that
  // is missing or too close to a recorded node.
  std::optional<std::int64_t> add_sample_node(const kr::PixelPoint & pixel)
  {
    const kr::PixelPoint raw = nearest_raw_ridge_pixel(pixel.row, pixel.col, raw_mask_, distance_m_);
    if (raw_mask_(raw.row, raw.col) == 0 || !spacing_->far_enough(raw.row, raw.col)) {
      return std::nullopt;
    }
    ++result.sample_count;
    const std::int64_t idx = add_node_at_raw_pixel(
      result.nodes, "sample_" + std::to_string(result.sample_count), kSampleType, raw.row, raw.col,
      raw_mask_, distance_m_, map_, raw_degree_(raw.row, raw.col), pixel);
    if (idx < 0) {
      return std::nullopt;
    }
    const GraphNode & node = result.nodes[static_cast<std::size_t>(idx)];
    spacing_->add(kr::PixelPoint{static_cast<int>(*node.img_x), static_cast<int>(*node.img_y)});
    return idx;
  }

  MarkerAndSampleNodes result;

private:
  const kr::Grid<std::uint8_t> & raw_mask_;
  const kr::Grid<double> & distance_m_;
  const MapGeometry & map_;
  std::optional<NodeSpacing> spacing_;
  kr::Grid<std::uint8_t> raw_degree_;
};

}  // namespace

MarkerAndSampleNodes place_marker_and_sample_nodes(
  const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
  const kr::Grid<std::uint8_t> & topology_trace, const kr::Grid<std::uint8_t> & topology_degree,
  const std::vector<PixelPath> & segments, const MapGeometry & map, double sample_spacing_m,
  double min_node_spacing_m)
{
  if (!std::isfinite(map.resolution) || !(map.resolution > 0.0)) {
    throw std::invalid_argument("the map resolution must be finite and above 0");
  }
  NodePlacer placer(raw_mask, distance_m, map);
  MarkerAndSampleNodes & result = placer.result;

  for (int r = 0; r < topology_trace.rows(); ++r) {
    for (int c = 0; c < topology_trace.cols(); ++c) {
      if (topology_trace(r, c) != 0 && topology_degree(r, c) <= 1) {
        ++result.endpoint_count;
        placer.add_marker("endpoint_" + std::to_string(result.endpoint_count), kEndpointType,
          kr::PixelPoint{c, r}, topology_degree(r, c));
      }
    }
  }

  kr::Grid<std::uint8_t> junction_seed_mask(topology_trace.rows(), topology_trace.cols(), 0);
  for (std::size_t i = 0; i < junction_seed_mask.size(); ++i) {
    junction_seed_mask.data()[i] = topology_trace.data()[i] != 0 && topology_degree.data()[i] >= 3;
  }
  const kr::ComponentLabels junctions = kr::label_components8(junction_seed_mask);
  result.junction_count = junctions.count;
  for (int label = 1; label <= junctions.count; ++label) {
    if (junctions.begin(label) == junctions.end(label)) {
      continue;
    }
    // The greatest clearance, the first in row-major order among equals.
    const kr::PixelPoint * chosen = junctions.begin(label);
    for (const kr::PixelPoint * p = chosen; p != junctions.end(label); ++p) {
      if (distance_m(p->row, p->col) > distance_m(chosen->row, chosen->col)) {
        chosen = p;
      }
    }
    placer.add_marker("junction_" + std::to_string(label), kJunctionType, *chosen,
      topology_degree(chosen->row, chosen->col));
  }

  const double sample_spacing_px =
    sample_spacing_m > 0.0 ? std::max(1.0, sample_spacing_m / map.resolution) : 0.0;
  placer.start_samples(std::max(0.0, min_node_spacing_m / map.resolution));
  if (sample_spacing_px > 0.0) {
    for (const PixelPath & segment : segments) {
      for_each_spaced_candidate(segment, sample_spacing_px,
        [&](const kr::PixelPoint & pixel) {placer.add_sample_node(pixel);});
    }
  }
  return std::move(placer.result);
}

RawGraph build_nodes_and_edges_from_same_trace(
  const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
  const MapGeometry & map, double sample_spacing_m, double min_node_spacing_m)
{
  RawGraph graph;
  if (std::none_of(raw_mask.values().begin(), raw_mask.values().end(),
    [](std::uint8_t v) {return v != 0;}))
  {
    return graph;
  }
  const kr::Grid<std::uint8_t> trace = thin_mask_for_topology(raw_mask);
  const kr::Grid<std::uint8_t> degree = compute_skeleton_branch_degree(trace);
  MarkerAndSampleNodes placed = place_marker_and_sample_nodes(raw_mask, distance_m, trace,
    degree, trace_topology_segments(trace, degree), map, sample_spacing_m, min_node_spacing_m);
  graph.nodes = std::move(placed.nodes);
  graph.endpoint_count = placed.endpoint_count;
  graph.junction_count = placed.junction_count;
  const std::vector<GraphEdge> edges =
    build_edges_by_multisource_dijkstra(graph.nodes, raw_mask, trace, distance_m);
  DensifiedEdges densified = densify_edges_along_trace(
    graph.nodes, edges, raw_mask, trace, distance_m, map, sample_spacing_m);
  graph.edges = std::move(densified.edges);
  graph.sample_count = placed.sample_count + densified.added_samples;
  return graph;
}

}  // namespace korvane_topology

/*
 * Builds the first route graph from a ridge mask. The mask is thinned to a trace whose ends and
 * branch clusters become marker nodes; samples are then placed along the traced segments, nodes
 * are linked by flooding the trace, and the edges are densified. Markers are made without a
 * distance test, while samples must keep clear of recorded nodes, found through buckets of pixels
 * chained by index. The spacing and degree tables that samples need are filled after the last
 * marker and before the first sample.
 */
#include "korvane_topology/raw_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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

// A spacing of zero, below zero or NaN is stored as 0, which add and far_enough take as the test
// being off.
NodeSpacing::NodeSpacing(double min_spacing_px, int rows, int cols)
: min_spacing_px_(min_spacing_px > 0.0 ? min_spacing_px : 0.0),
  // At least two pixels wide, so that the dense grid has at most a quarter of the image's
  // cells; wider buckets answer the same, they only hold more pixels each.
  bucket_px_(std::max(min_spacing_px_, 2.0))
{
  // Rounding up gives the last partial bucket a place: 100 rows at width 3 make 34 bucket rows,
  // and row 99 falls in bucket 33. Pixels outside this grid go to the sparse map.
  if (min_spacing_px_ > 0.0 && rows > 0 && cols > 0) {
    dense_rows_ = static_cast<std::int64_t>(std::ceil(rows / bucket_px_));
    dense_cols_ = static_cast<std::int64_t>(std::ceil(cols / bucket_px_));
    dense_.assign(static_cast<std::size_t>(dense_rows_ * dense_cols_), kNoEntry);
  }
}

NodePair NodeSpacing::bucket_of(int row, int col) const
{
  // Floor, not truncation, keeps pixels below zero apart: at width 3, row -1 is in bucket -1,
  // whereas a plain cast would put it in bucket 0.
  return NodePair{static_cast<std::int64_t>(std::floor(row / bucket_px_)),
    static_cast<std::int64_t>(std::floor(col / bucket_px_))};
}

std::int32_t NodeSpacing::first_entry(const NodePair & bucket) const
{
  if (bucket.first >= 0 && bucket.first < dense_rows_ && bucket.second >= 0 &&
    bucket.second < dense_cols_)
  {
    return dense_[static_cast<std::size_t>(bucket.first * dense_cols_ + bucket.second)];
  }
  const auto found = sparse_.find(bucket);
  return found == sparse_.end() ? kNoEntry : found->second;
}

void NodeSpacing::add(const kr::PixelPoint & pixel)
{
  if (min_spacing_px_ <= 0.0) {
    return;
  }
  if (entries_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("too many nodes for the spacing test");
  }
  const auto index = static_cast<std::int32_t>(entries_.size());
  const NodePair bucket = bucket_of(pixel.row, pixel.col);
  std::int32_t * head = nullptr;
  if (bucket.first >= 0 && bucket.first < dense_rows_ && bucket.second >= 0 &&
    bucket.second < dense_cols_)
  {
    head = &dense_[static_cast<std::size_t>(bucket.first * dense_cols_ + bucket.second)];
  } else {
    // An existing chain keeps its head, and a new bucket starts with an empty chain.
    head = &sparse_.try_emplace(bucket, kNoEntry).first->second;
  }
  // The old head must be read before it is overwritten: the new entry links to it and then becomes
  // the head, so a chain runs from newest to oldest.
  entries_.push_back(Entry{pixel, *head});
  *head = index;
}

bool NodeSpacing::far_enough(int row, int col) const
{
  if (min_spacing_px_ <= 0.0) {
    return true;
  }
  // A pixel nearer than the spacing differs by less than one bucket width in each axis.
  const NodePair centre = bucket_of(row, col);
  // With spacing 5, pixel (10, 10) is in bucket (2, 2), so the scan covers rows and columns 5 to
  // 19. A used pixel at (13, 14) is hypot(3, 4) = 5 away, which is not below 5 and passes; one at
  // (13, 13) is about 4.24 away and refuses it.
  for (std::int64_t br = centre.first - 1; br <= centre.first + 1; ++br) {
    for (std::int64_t bc = centre.second - 1; bc <= centre.second + 1; ++bc) {
      for (std::int32_t at = first_entry(NodePair{br, bc}); at != kNoEntry;
        at = entries_[static_cast<std::size_t>(at)].next)
      {
        const kr::PixelPoint & used = entries_[static_cast<std::size_t>(at)].pixel;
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
    const std::string & name, std::string_view type, const kr::PixelPoint & pixel,
    std::int64_t degree)
  {
    return add_node_at_raw_pixel(result.nodes, name, type, pixel.row, pixel.col, raw_mask_,
      distance_m_, map_, degree, pixel);
  }

  // From here on every node keeps `min_spacing_px` from those already made.
  void start_samples(double min_spacing_px)
  {
    spacing_.emplace(min_spacing_px, raw_mask_.rows(), raw_mask_.cols());
    // Samples report their degree in the raw mask, where they are placed, while markers are given
    // their degree in the thinned trace.
    raw_degree_ = kr::compute_skeleton_degree(raw_mask_);
    // Nodes made so far are recorded first, so this must follow the last add_marker call. Nodes
    // without an image position cannot be compared and are left out.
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
    // When the search finds no ridge it hands back the candidate itself, so the mask test is what
    // detects a miss.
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
  // Both spacings are divided by the resolution below, so zero, negative, infinite and NaN values
  // stop here.
  if (!std::isfinite(map.resolution) || !(map.resolution > 0.0)) {
    throw std::invalid_argument("the map resolution must be finite and above 0");
  }
  NodePlacer placer(raw_mask, distance_m, map);
  MarkerAndSampleNodes & result = placer.result;

  for (int r = 0; r < topology_trace.rows(); ++r) {
    for (int c = 0; c < topology_trace.cols(); ++c) {
      // Degree 0 counts too, so a lone trace pixel becomes an endpoint.
      if (topology_trace(r, c) != 0 && topology_degree(r, c) <= 1) {
        ++result.endpoint_count;
        placer.add_marker("endpoint_" + std::to_string(result.endpoint_count), kEndpointType,
          kr::PixelPoint{c, r}, topology_degree(r, c));
      }
    }
  }

  // Neighbouring branch pixels are grouped so that one crossing, which may have several pixels of
  // degree 3 or more, gets one marker.
  kr::Grid<std::uint8_t> junction_seed_mask(topology_trace.rows(), topology_trace.cols(), 0);
  for (std::size_t i = 0; i < junction_seed_mask.size(); ++i) {
    junction_seed_mask.data()[i] = topology_trace.data()[i] != 0 && topology_degree.data()[i] >= 3;
  }
  const kr::ComponentLabels junctions = kr::label_components8(junction_seed_mask);
  result.junction_count = junctions.count;
  for (int label = 1; label <= junctions.count; ++label) {
    // An empty label has no first pixel to read, so it is passed over.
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

  // Metres become pixels, with one pixel as the least step: 0.12 m at 0.05 m per pixel is 2.4,
  // while at 0.2 it is 0.6 and is raised to 1. A spacing of 0 or less places no samples here.
  const double sample_spacing_px =
    sample_spacing_m > 0.0 ? std::max(1.0, sample_spacing_m / map.resolution) : 0.0;
  placer.start_samples(std::max(0.0, min_node_spacing_m / map.resolution));
  if (sample_spacing_px > 0.0) {
    for (const PixelPath & segment : segments) {
      // A refused candidate is dropped, not moved along the segment, so gaps can be wider than the
      // spacing.
      for_each_spaced_candidate(segment, sample_spacing_px,
        [&](const kr::PixelPoint & pixel) {placer.add_sample_node(pixel);});
    }
  }
  // The result is a member of the placer, so without the move it would be copied.
  return std::move(placer.result);
}

RawGraph build_nodes_and_edges_from_same_trace(
  const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
  const MapGeometry & map, double sample_spacing_m, double min_node_spacing_m)
{
  RawGraph graph;
  // Without a ridge pixel there is nothing to thin or trace, so the graph stays without nodes and
  // edges.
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
  // Samples come from two stages, so both counts are added.
  graph.sample_count = placed.sample_count + densified.added_samples;
  return graph;
}

}  // namespace korvane_topology

// The raw route graph of one ridge mask: endpoint, junction and sample nodes on its one trace,
// the edges between neighbours along the trace, and the dense samples that split them.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_topology/graph.hpp"
#include "korvane_topology/node_placement.hpp"
#include "korvane_topology/segment_tracing.hpp"

namespace korvane_topology
{

// The pixels of the nodes recorded so far, and whether a new pixel keeps a minimum Euclidean
// distance (in pixels, equality passing) from all of them. The pixels sit in square buckets at
// least as wide as that distance, so a test looks only at the 3 x 3 buckets around the pixel
// and answers exactly as a scan of every recorded pixel would. The buckets over a `rows` x
// `cols` image form a dense grid, so that the tests along a walk read memory close together;
// buckets beyond it (and all of them without an image size) sit in a hash map.
class NodeSpacing
{
public:
  // A spacing of 0 or less (or NaN) lets every pixel pass.
  explicit NodeSpacing(double min_spacing_px, int rows = 0, int cols = 0);

  void add(const korvane_route_builders::PixelPoint & pixel);
  bool far_enough(int row, int col) const;

private:
  static constexpr std::int32_t kNoEntry = -1;
  // A recorded pixel and the next entry of its bucket.
  struct Entry
  {
    korvane_route_builders::PixelPoint pixel;
    std::int32_t next;
  };

  NodePair bucket_of(int row, int col) const;
  // The first entry of a bucket, kNoEntry when it is empty.
  std::int32_t first_entry(const NodePair & bucket) const;

  double min_spacing_px_;
  double bucket_px_;
  std::int64_t dense_rows_ = 0;
  std::int64_t dense_cols_ = 0;
  std::vector<std::int32_t> dense_;
  std::unordered_map<NodePair, std::int32_t, NodePairHash> sparse_;
  std::vector<Entry> entries_;
};

struct MarkerAndSampleNodes
{
  std::vector<GraphNode> nodes;
  std::int64_t endpoint_count = 0;
  std::int64_t junction_count = 0;
  std::int64_t sample_count = 0;
};

// The marker nodes of the trace, then its walk samples: "endpoint_<n>" on every trace pixel of
// branch degree 1 or less (row-major, n counting the pixels), "junction_<label>" on the pixel
// of greatest clearance of every 8-connected group of branch-degree-3-or-more pixels, then
// "sample_<n>" every `sample_spacing_m` (at least one pixel; none when 0 or less) along each
// segment, snapped onto the ridges and kept `min_node_spacing_m` from every node so far.
// A marker pixel or sample that cannot be placed still takes its number. Throws
// std::invalid_argument for a resolution that is not finite and above 0.
MarkerAndSampleNodes place_marker_and_sample_nodes(
  const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<double> & distance_m,
  const korvane_route_builders::Grid<std::uint8_t> & topology_trace,
  const korvane_route_builders::Grid<std::uint8_t> & topology_degree,
  const std::vector<PixelPath> & segments, const MapGeometry & map, double sample_spacing_m,
  double min_node_spacing_m);

struct RawGraph
{
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::int64_t endpoint_count = 0;
  std::int64_t junction_count = 0;
  // Walk samples and dense samples together.
  std::int64_t sample_count = 0;
};

// The whole raw graph of `raw_mask` (0/1), thinned once: marker and sample nodes, the edges
// between neighbours along the trace, and those edges split by dense samples. An empty mask
// gives an empty graph and zero counts.
RawGraph build_nodes_and_edges_from_same_trace(
  const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<double> & distance_m, const MapGeometry & map,
  double sample_spacing_m, double min_node_spacing_m);

}  // namespace korvane_topology

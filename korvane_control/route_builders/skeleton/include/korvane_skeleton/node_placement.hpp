// Grid nodes on the one-pixel skeleton of free space: its endpoints, its junctions, then the
// rest by decreasing clearance, each at least the node spacing from every node before it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_skeleton
{

// The least pixel distance between two nodes: ceil(node_spacing_m / resolution), at least 2
// (also for a spacing of 0 or below). Capped at 2^30, far beyond any grid's diagonal, so that
// its square stays exact in 64 bits.
std::int64_t min_spacing_px(double node_spacing_m, double resolution);

// The accepted node pixels, in acceptance order. A pixel is accepted when its squared
// distance to every accepted pixel is at least min_spacing_px squared (exact integers), so a
// pixel offered twice is refused the second time. Accepted pixels are kept in square buckets
// min_spacing_px wide, and a candidate is compared only with those of the 3 x 3 buckets
// around its own: the same answer as comparing it with all of them.
class NodeSpacing
{
public:
  // Pixels offered must lie in a grid of `rows` by `cols`.
  NodeSpacing(int rows, int cols, std::int64_t min_spacing_px);

  // Accepts (and appends) the pixel or refuses it.
  bool offer(int row, int col);

  struct Pixel
  {
    int row;
    int col;
  };
  const std::vector<Pixel> & pixels() const {return pixels_;}

private:
  // No more than four pixels pairwise min_spacing_px apart fit into one bucket (each of its
  // quarters holds at most one).
  static constexpr int kBucketSlots = 4;

  std::int64_t spacing_;
  std::int64_t bucket_side_;
  std::int64_t bucket_cols_;
  std::int64_t bucket_rows_;
  // Candidates come in clearance order, all over the map. A bucket's pixels sit in its own
  // slots, so a lookup reads the small count table and, for occupied buckets only, their
  // slots, and never jumps on into the pixel list. Only the counts start zeroed; a slot is
  // written before it is read.
  std::vector<std::uint8_t> bucket_count_;
  std::unique_ptr<Pixel[]> bucket_slots_;
  std::vector<Pixel> pixels_;
};

// The spacing fill: offers the cells `cells` (row-major indices into `squared_clearance`) to
// `spacing` by decreasing squared clearance, cells of equal clearance in the order given.
// Throws std::length_error for a grid of 2^32 cells or more.
void offer_by_decreasing_clearance(
  const std::vector<std::size_t> & cells,
  const korvane_route_builders::Grid<std::int64_t> & squared_clearance, NodeSpacing & spacing);

// Places the grid nodes. `inflated_grid` is `img_height` by `img_width`, free below 0.5.
// Lines on `err`:
// - no free cell: "WARNING: no free space available for skeleton node placement" alone;
// - otherwise "  Skeletonizing free space for route-like node placement...", then either
//   "WARNING: skeleton is empty; no grid nodes placed" (the thinning left nothing) or the
//   six lines "  Skeleton node placer:", "    free pixels      : N", "    skeleton pixels  : N",
//   "    endpoints        : N", "    junctions        : N", "    accepted nodes   : N".
// The skeleton is the frame-cleared thinning of the free cells. Endpoints (one skeleton
// neighbour) are offered first and junctions (three or more) next, both in row-major order;
// then every skeleton pixel by decreasing distance to the nearest blocked cell, pixels of
// equal distance in row-major order. Records in acceptance order: x, y (map frame of the
// pixel), img_x, img_y, clearance_m (the distance in pixels times the resolution; +infinity
// when no cell is blocked), name "grid_<index>", type "grid".
std::vector<korvane_route_builders::NodeRecord> sample_nodes_in_free_space(
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double node_spacing_m, std::ostream & err);

}  // namespace korvane_skeleton

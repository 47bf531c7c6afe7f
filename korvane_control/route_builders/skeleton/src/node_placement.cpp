/*
 * Turns the free cells of an inflated occupancy grid into graph nodes on the skeleton of the free
 * space, no two closer than a minimum pixel spacing. sample_nodes_in_free_space thins the free
 * mask and offers skeleton cells to one NodeSpacing: endpoints first, then junctions, then the
 * whole skeleton by decreasing clearance. NodeSpacing files accepted pixels in a grid of buckets,
 * so an offer is compared with nearby pixels only. Acceptance is greedy and final, so the order of
 * the offers decides which nodes exist.
 */
#include "korvane_skeleton/node_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_skeleton/key_sort.hpp"

namespace korvane_skeleton
{
namespace kr = korvane_route_builders;

namespace
{

// The square of this bound is 2^60, so the squared spacing in NodeSpacing::offer fits a signed
// 64-bit integer.
constexpr std::int64_t kMaxSpacingPx = std::int64_t{1} << 30;

// The Euclidean distance of a squared one, as euclidean_distance_transform gives it.
double clearance_px(std::int64_t squared)
{
  return squared == kr::kNoBackground ? std::numeric_limits<double>::infinity() :
         std::sqrt(static_cast<double>(squared));
}

void line(std::ostream & err, const std::string & text)
{
  err << text << '\n' << std::flush;
}

}  // namespace

// Rounds the spacing up to whole pixels and keeps it between 2 and kMaxSpacingPx: 1.0 m at 0.3 m
// per pixel is 3.33 and gives 4.
std::int64_t min_spacing_px(double node_spacing_m, double resolution)
{
  const double pixels = std::ceil(node_spacing_m / resolution);
  // Written as a negated comparison so that a NaN quotient also takes this branch and gives 2.
  if (!(pixels > 2.0)) {
    return 2;
  }
  return pixels < static_cast<double>(kMaxSpacingPx) ? static_cast<std::int64_t>(pixels) :
         kMaxSpacingPx;
}

// Members are initialised in the order the class declares them, and the bucket sizes build on
// spacing_ and bucket_side_, so that order matters. A 100 by 60 grid with spacing 200 gets bucket
// side 100 and a single bucket.
NodeSpacing::NodeSpacing(int rows, int cols, std::int64_t min_spacing_px)
: spacing_(std::max<std::int64_t>(1, min_spacing_px)),
  // A bucket never needs to be wider than the grid: one bucket then holds everything.
  bucket_side_(std::min<std::int64_t>(spacing_, std::max({rows, cols, 1}))),
  bucket_cols_((std::max(cols, 1) + bucket_side_ - 1) / bucket_side_),
  bucket_rows_((std::max(rows, 1) + bucket_side_ - 1) / bucket_side_),
  bucket_count_(static_cast<std::size_t>(bucket_cols_ * bucket_rows_), 0),
  bucket_slots_(new Pixel[static_cast<std::size_t>(bucket_cols_ * bucket_rows_) * kBucketSlots])
{
}

// Accepts the pixel if every pixel accepted so far is at least spacing_ away, and returns whether
// it did. The pixel must lie inside the grid, since its row and column pick the bucket directly.
bool NodeSpacing::offer(int row, int col)
{
  // Squared distances are compared in whole numbers, so no rounding enters: with spacing 5, an
  // offset of (3, 4) gives 25, which is not below 25, and is accepted.
  const std::int64_t limit = spacing_ * spacing_;
  const std::int64_t bucket_row = row / bucket_side_;
  const std::int64_t bucket_col = col / bucket_side_;
  // With buckets narrower than the spacing (a grid smaller than it), a conflict can lie
  // further out: look that many buckets around.
  const std::int64_t reach = (spacing_ + bucket_side_ - 1) / bucket_side_;
  for (std::int64_t br = std::max<std::int64_t>(0, bucket_row - reach);
    br <= std::min(bucket_rows_ - 1, bucket_row + reach); ++br)
  {
    for (std::int64_t bc = std::max<std::int64_t>(0, bucket_col - reach);
      bc <= std::min(bucket_cols_ - 1, bucket_col + reach); ++bc)
    {
      const std::size_t bucket = static_cast<std::size_t>(br * bucket_cols_ + bc);
      const Pixel * slots = &bucket_slots_[bucket * kBucketSlots];
      for (int k = 0; k < bucket_count_[bucket]; ++k) {
        const std::int64_t dr = std::int64_t{row} - slots[k].row;
        const std::int64_t dc = std::int64_t{col} - slots[k].col;
        if (dr * dr + dc * dc < limit) {
          return false;
        }
      }
    }
  }
  // The pixels of one bucket have all passed the distance test against each other, which limits
  // how many slots a bucket can need. A change to the bucket side or to that test has to be
  // matched by kBucketSlots.
  const std::size_t bucket = static_cast<std::size_t>(bucket_row * bucket_cols_ + bucket_col);
  bucket_slots_[bucket * kBucketSlots + bucket_count_[bucket]] = Pixel{row, col};
  ++bucket_count_[bucket];
  pixels_.push_back(Pixel{row, col});
  return true;
}

void offer_by_decreasing_clearance(
  const std::vector<std::size_t> & cells, const kr::Grid<std::int64_t> & squared_clearance,
  NodeSpacing & spacing)
{
  if (squared_clearance.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("offer_by_decreasing_clearance: grid of 2^32 cells or more");
  }
  // The complement of the (non-negative) squared clearance ascends as the clearance
  // descends, and the square root is strictly increasing, so this is the order of the
  // distances themselves. The items carry the cell, so the offers read them in sequence.
  std::vector<KeyedIndex> order(cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    order[k] = KeyedIndex{
      ~static_cast<std::uint64_t>(squared_clearance.data()[cells[k]]),
      static_cast<std::uint32_t>(cells[k])};
  }
  stable_sort_by_key(order);
  const auto cols = static_cast<std::uint32_t>(squared_clearance.cols());
  for (const KeyedIndex & item : order) {
    // Splits the row-major index: with 60 columns, cell 125 is row 2, column 5.
    spacing.offer(static_cast<int>(item.index / cols), static_cast<int>(item.index % cols));
  }
}

std::vector<kr::NodeRecord> sample_nodes_in_free_space(
  const kr::Grid<float> & inflated_grid, double resolution, const kr::MapOrigin & origin,
  int img_width, int img_height, double node_spacing_m, std::ostream & err)
{
  const int rows = inflated_grid.rows();
  const int cols = inflated_grid.cols();
  kr::Grid<std::uint8_t> free(rows, cols, 0);
  std::size_t free_count = 0;
  for (std::size_t i = 0; i < inflated_grid.size(); ++i) {
    // A cell is free below 0.5; a NaN compares false and counts as blocked.
    free.data()[i] = inflated_grid.data()[i] < 0.5f;
    free_count += free.data()[i];
  }
  if (free_count == 0) {
    kr::print_warning(err, "no free space available for skeleton node placement");
    return {};
  }
  line(err, "  Skeletonizing free space for route-like node placement...");
  const kr::Grid<std::uint8_t> skeleton = kr::zhang_suen_thin(free).trace;
  std::vector<std::size_t> skeleton_cells;  // row-major
  for (std::size_t i = 0; i < skeleton.size(); ++i) {
    if (skeleton.data()[i] != 0) {
      skeleton_cells.push_back(i);
    }
  }
  if (skeleton_cells.empty()) {
    kr::print_warning(err, "skeleton is empty; no grid nodes placed");
    return {};
  }

  const kr::Grid<std::uint8_t> neighbours = kr::neighbour_count8(skeleton);
  NodeSpacing spacing(rows, cols, min_spacing_px(node_spacing_m, resolution));
  auto offer = [&](std::size_t cell) {
      spacing.offer(static_cast<int>(cell / static_cast<std::size_t>(cols)),
        static_cast<int>(cell % static_cast<std::size_t>(cols)));
    };
  std::size_t endpoints = 0;
  // Endpoints go first so that no junction or mid-line pixel can take their place, though one
  // endpoint can still be refused for another nearby. The counter includes refused ones.
  for (const std::size_t cell : skeleton_cells) {
    if (neighbours.data()[cell] == 1) {
      ++endpoints;
      offer(cell);
    }
  }
  std::size_t junctions = 0;
  for (const std::size_t cell : skeleton_cells) {
    if (neighbours.data()[cell] >= 3) {
      ++junctions;
      offer(cell);
    }
  }

  // Decreasing clearance; the stable order keeps equal clearances in row-major order, so a
  // run gives the same nodes every time.
  const kr::Grid<std::int64_t> squared_clearance = kr::squared_distance_transform(free);
  // Endpoints and junctions are offered a second time here without effect: an accepted one is at
  // distance 0 from itself, and a refused one still has its conflicting neighbour, since accepted
  // pixels are not removed.
  offer_by_decreasing_clearance(skeleton_cells, squared_clearance, spacing);

  std::vector<kr::NodeRecord> nodes;
  nodes.reserve(spacing.pixels().size());
  for (const NodeSpacing::Pixel & pixel : spacing.pixels()) {
    const kr::MapPoint point =
      kr::image_to_map_frame(pixel.col, pixel.row, resolution, origin, img_width, img_height);
    kr::NodeRecord node;
    // The number is taken before the push, so names run from grid_0 in order of acceptance.
    node.name = "grid_" + std::to_string(nodes.size());
    node.x = point.x;
    node.y = point.y;
    node.type = kr::kGridNodeType;
    node.img_x = pixel.col;
    node.img_y = pixel.row;
    node.clearance_m = clearance_px(squared_clearance(pixel.row, pixel.col)) * resolution;
    nodes.push_back(std::move(node));
  }
  line(err, "  Skeleton node placer:");
  line(err, "    free pixels      : " + std::to_string(free_count));
  line(err, "    skeleton pixels  : " + std::to_string(skeleton_cells.size()));
  line(err, "    endpoints        : " + std::to_string(endpoints));
  line(err, "    junctions        : " + std::to_string(junctions));
  line(err, "    accepted nodes   : " + std::to_string(nodes.size()));
  return nodes;
}

}  // namespace korvane_skeleton

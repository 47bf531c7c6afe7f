/*
 * Finds the set mask pixel nearest to a given position within a square window, so that nodes can
 * be placed on ridge pixels.
 */
#include "korvane_topology/snapping.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace korvane_topology
{
namespace kr = korvane_route_builders;

std::optional<kr::PixelPoint> nearest_mask_pixel(
  int row, int col, const kr::Grid<std::uint8_t> & mask, const kr::Grid<double> * distance_m,
  int search_radius)
{
  if (mask.contains(row, col) && mask(row, col) != 0) {
    return kr::PixelPoint{col, row};
  }
  // The window is clamped to the mask with an exclusive end: row 1 with radius 3 scans rows 0 to
  // 4.
  const int row_min = std::max(row - search_radius, 0);
  const int row_max = std::min(row + search_radius + 1, mask.rows());
  const int col_min = std::max(col - search_radius, 0);
  const int col_max = std::min(col + search_radius + 1, mask.cols());
  std::optional<kr::PixelPoint> best;
  std::int64_t best_dist = std::numeric_limits<std::int64_t>::max();
  double best_clearance = 0.0;
  // Row-major scan: a later cell replaces the best one only when strictly nearer, or equally
  // near with strictly more clearance, so the first in row-major order wins the last tie.
  for (int r = row_min; r < row_max; ++r) {
    const std::uint8_t * line = mask.row(r);
    for (int c = col_min; c < col_max; ++c) {
      if (line[c] == 0) {
        continue;
      }
      // Squared integer distances keep ties exact. The window is square, so with radius 3 a pixel
      // at offset (3, 3), squared distance 18, is still found though it is farther than 3.
      const std::int64_t dr = r - row;
      const std::int64_t dc = c - col;
      const std::int64_t dist = dr * dr + dc * dc;
      // Without a distance grid the clearances are all 0, and ties fall to row-major order.
      const double clearance = distance_m != nullptr ? (*distance_m)(r, c) : 0.0;
      if (dist < best_dist || (dist == best_dist && clearance > best_clearance)) {
        best = kr::PixelPoint{c, r};
        best_dist = dist;
        best_clearance = clearance;
      }
    }
  }
  return best;
}

kr::PixelPoint nearest_raw_ridge_pixel(
  int row, int col, const kr::Grid<std::uint8_t> & raw_mask, const kr::Grid<double> & distance_m,
  int search_radius)
{
  // A miss returns the position asked for, so a caller must test the mask there to tell it from a
  // hit.
  return nearest_mask_pixel(row, col, raw_mask, &distance_m, search_radius)
         .value_or(kr::PixelPoint{col, row});
}

}  // namespace korvane_topology

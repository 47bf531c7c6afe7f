/*
 * Thins a ridge mask to a skeleton and indexes its pixels for neighbour lookups. The
 * SkeletonNeighbourMap constructor lists the non-zero pixels row by row, then stores the
 * neighbours of each as positions in that list, packed into one array that offsets_ divides.
 * index_of searches within a row and so depends on the left-to-right order of that scan;
 * neighbours builds on index_of.
 */
#include "korvane_region/skeleton.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/thinning.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

kr::Grid<std::uint8_t> zhang_suen_thinning(
  const kr::Grid<std::uint8_t> & mask, int max_iterations, std::ostream & metrics)
{
  // A mask with no set cell returns an empty skeleton at once, without any metrics.
  if (std::none_of(mask.data(), mask.data() + mask.size(), [](std::uint8_t v) {return v != 0;})) {
    return kr::Grid<std::uint8_t>(mask.rows(), mask.cols(), 0);
  }
  kr::ThinningResult result = kr::zhang_suen_thin(mask, kr::ThinningOptions{false, max_iterations});
  // The pass count is printed only if thinning settled within max_iterations; the cell count below
  // is printed either way.
  if (result.converged) {
    kr::print_metric(metrics, "thinning_iterations", result.passes);
  }
  const std::size_t cells = static_cast<std::size_t>(
    std::count(result.trace.data(), result.trace.data() + result.trace.size(), 1));
  kr::print_metric(metrics, "voronoi_skeleton_cells", cells);
  // The trace is a member of a local, not a local itself, so without std::move the grid would be
  // copied.
  return std::move(result.trace);
}

SkeletonNeighbourMap::SkeletonNeighbourMap(const kr::Grid<std::uint8_t> & skeleton)
{
  const int rows = skeleton.rows();
  const int cols = skeleton.cols();
  // Skeletons are mostly false: rows are read eight cells at a time, skipping empty words.
  row_starts_.reserve(static_cast<std::size_t>(rows) + 1);
  for (int r = 0; r < rows; ++r) {
    // Rows holding 2, 0 and 3 pixels give the starts 0, 2, 2 and, with the closing entry, 5; an
    // empty row starts where the next one does.
    row_starts_.push_back(pixels_.size());
    const std::uint8_t * row = skeleton.row(r);
    int c = 0;
    while (c < cols) {
      if (c + 8 <= cols) {
        std::uint64_t word;
        // memcpy reads the word at any alignment, and the zero test gives the same answer in
        // either byte order.
        std::memcpy(&word, row + c, sizeof(word));
        if (word == 0) {
          c += 8;
          continue;
        }
      }
      // Also handles the tail of a row: with 20 columns, cells 16 to 19 are tested one by one, so
      // the word read never passes the row's end.
      for (const int end = std::min(cols, c + 8); c < end; ++c) {
        if (row[c] != 0) {
          pixels_.push_back(kr::PixelPoint{c, r});
        }
      }
    }
  }
  // The closing entry gives the last row an end, so row r always runs from entry r to entry r + 1.
  row_starts_.push_back(pixels_.size());
  // Positions are stored as 32-bit signed integers, with -1 kept for a pixel that is not found.
  if (pixels_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("skeleton has too many pixels to index");
  }

  // A skeleton pixel has two neighbours on average; the lists grow past that where needed.
  offsets_.reserve(pixels_.size() + 1);
  neighbour_index_.reserve(2 * pixels_.size());
  offsets_.push_back(0);
  const auto add = [this](std::size_t k) {neighbour_index_.push_back(static_cast<std::int32_t>(k));};
  for (int r = 0; r < rows; ++r) {
    const std::size_t first = row_starts_[r];
    const std::size_t last = row_starts_[r + 1];
    // The lists follow the builders' 8-neighbour order: the row above from the left, the
    // left and right neighbours, the row below from the left. Cursors into the rows above
    // and below move right with the pixels of this row.
    std::size_t up = r > 0 ? row_starts_[r - 1] : first;
    const std::size_t up_end = first;
    std::size_t down = last;
    const std::size_t down_end = r + 1 < rows ? row_starts_[r + 2] : last;
    for (std::size_t k = first; k < last; ++k) {
      const int c = pixels_[k].col;
      // For a pixel in column 5, pixels above it left of column 4 are skipped for good, since
      // later pixels in this row lie further right.
      while (up < up_end && pixels_[up].col < c - 1) {
        ++up;
      }
      // A separate cursor reads columns c - 1 to c + 1 and leaves up in place, because the next
      // pixel may share some of these neighbours.
      for (std::size_t u = up; u < up_end && pixels_[u].col <= c + 1; ++u) {
        add(u);
      }
      // The row is sorted by column, so a left neighbour can only be the entry just before, and a
      // right one the entry just after.
      if (k > first && pixels_[k - 1].col == c - 1) {
        add(k - 1);
      }
      if (k + 1 < last && pixels_[k + 1].col == c + 1) {
        add(k + 1);
      }
      while (down < down_end && pixels_[down].col < c - 1) {
        ++down;
      }
      for (std::size_t d = down; d < down_end && pixels_[d].col <= c + 1; ++d) {
        add(d);
      }
      // One entry per pixel, even when it has no neighbours, so the list of pixel k lies between
      // offsets k and k + 1.
      offsets_.push_back(neighbour_index_.size());
    }
  }
}

// Gives -1 for a row outside the grid and for a pixel not on the skeleton; a column outside the
// grid is simply not found by the search.
std::int32_t SkeletonNeighbourMap::index_of(const kr::PixelPoint & pixel) const
{
  if (pixel.row < 0 || static_cast<std::size_t>(pixel.row) + 1 >= row_starts_.size()) {
    return -1;
  }
  const auto first = pixels_.begin() + static_cast<std::ptrdiff_t>(row_starts_[pixel.row]);
  const auto last = pixels_.begin() + static_cast<std::ptrdiff_t>(row_starts_[pixel.row + 1]);
  const auto at = std::lower_bound(first, last, pixel);
  return at != last && *at == pixel ? static_cast<std::int32_t>(at - pixels_.begin()) : -1;
}

// A pixel off the skeleton gives an empty list, just like an isolated skeleton pixel.
std::vector<kr::PixelPoint> SkeletonNeighbourMap::neighbours(const kr::PixelPoint & pixel) const
{
  std::vector<kr::PixelPoint> list;
  const std::int32_t k = index_of(pixel);
  if (k >= 0) {
    for (const std::int32_t * n = neighbours_begin(k); n != neighbours_end(k); ++n) {
      list.push_back(pixels_[static_cast<std::size_t>(*n)]);
    }
  }
  return list;
}

SkeletonNeighbourMap skeleton_neighbor_map(const kr::Grid<std::uint8_t> & skeleton)
{
  return SkeletonNeighbourMap(skeleton);
}

// At a resolution of 0.05 a straight step measures 0.05 and a diagonal one about 0.0707.
double pixel_step_distance(const kr::PixelPoint & a, const kr::PixelPoint & b, double resolution)
{
  return std::hypot((a.col - b.col) * resolution, (a.row - b.row) * resolution);
}

}  // namespace korvane_region

// The skeleton of the ridge mask and its 8-neighbourhoods: thinning to one pixel, the
// neighbour lists that the corridor tracing walks, and the length of a pixel step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_region
{

inline constexpr int kThinningPasses = 256;

// Zhang and Suen thinning of `mask` (non-zero is true) into a new 0/1 grid; a pixel outside
// the grid reads as false, so border pixels are thinned like any other. At most
// `max_iterations` passes run (none when 0 or below). Writes "thinning_iterations" (the
// 1-based number of the pass that removed nothing; left out when the limit ran out first) and
// "voronoi_skeleton_cells" to `metrics`; writes nothing for a mask without a true pixel.
korvane_route_builders::Grid<std::uint8_t> zhang_suen_thinning(
  const korvane_route_builders::Grid<std::uint8_t> & mask, int max_iterations = kThinningPasses,
  std::ostream & metrics = std::cerr);

// Every skeleton pixel with the list of its 8-adjacent skeleton pixels. The pixels are held
// in pixel order and the lists as positions in that order, so that walks along the skeleton
// touch memory in proportion to the skeleton, not to the image it lies in.
class SkeletonNeighbourMap
{
public:
  explicit SkeletonNeighbourMap(const korvane_route_builders::Grid<std::uint8_t> & skeleton);

  // The skeleton pixels in pixel order (row, then column).
  const std::vector<korvane_route_builders::PixelPoint> & pixels() const {return pixels_;}
  bool contains(const korvane_route_builders::PixelPoint & pixel) const
  {
    return index_of(pixel) >= 0;
  }
  // The pixel's position in pixels(), or -1 when it is no skeleton pixel.
  std::int32_t index_of(const korvane_route_builders::PixelPoint & pixel) const;
  // The neighbours of a skeleton pixel, in the builders' 8-neighbour order; empty for an
  // isolated one and for a pixel that is not on the skeleton.
  std::vector<korvane_route_builders::PixelPoint> neighbours(
    const korvane_route_builders::PixelPoint & pixel) const;

  // The positions in pixels() of the neighbours of pixels()[k], in the builders'
  // 8-neighbour order, which is also ascending.
  const std::int32_t * neighbours_begin(std::size_t k) const
  {
    return neighbour_index_.data() + offsets_[k];
  }
  const std::int32_t * neighbours_end(std::size_t k) const
  {
    return neighbour_index_.data() + offsets_[k + 1];
  }

private:
  std::vector<korvane_route_builders::PixelPoint> pixels_;
  std::vector<std::size_t> row_starts_;  // row r's pixels: [row_starts_[r], row_starts_[r + 1])
  std::vector<std::size_t> offsets_;  // pixel k's neighbours: [offsets_[k], offsets_[k + 1])
  std::vector<std::int32_t> neighbour_index_;
};

SkeletonNeighbourMap skeleton_neighbor_map(const korvane_route_builders::Grid<std::uint8_t> & skeleton);

// Metres between two pixels: the hypotenuse of their column and row differences, each times
// `resolution`.
double pixel_step_distance(
  const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b,
  double resolution);

}  // namespace korvane_region

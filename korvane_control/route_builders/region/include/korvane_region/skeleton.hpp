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

// The neighbours of one skeleton pixel, in the builders' 8-neighbour order.
struct PixelRange
{
  const korvane_route_builders::PixelPoint * first = nullptr;
  const korvane_route_builders::PixelPoint * last = nullptr;

  const korvane_route_builders::PixelPoint * begin() const {return first;}
  const korvane_route_builders::PixelPoint * end() const {return last;}
  std::size_t size() const {return static_cast<std::size_t>(last - first);}
  bool empty() const {return first == last;}
};

// Every skeleton pixel with the list of its 8-adjacent skeleton pixels.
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
  std::int32_t index_of(const korvane_route_builders::PixelPoint & pixel) const
  {
    return index_.contains(pixel.row, pixel.col) ? index_(pixel.row, pixel.col) : -1;
  }
  // The neighbours of a skeleton pixel; empty for an isolated one and for a pixel that is not
  // on the skeleton.
  PixelRange neighbours(const korvane_route_builders::PixelPoint & pixel) const;

private:
  korvane_route_builders::Grid<std::int32_t> index_;
  std::vector<korvane_route_builders::PixelPoint> pixels_;
  std::vector<std::size_t> offsets_;  // pixel k's neighbours: [offsets_[k], offsets_[k + 1])
  std::vector<korvane_route_builders::PixelPoint> neighbours_;
};

SkeletonNeighbourMap skeleton_neighbor_map(const korvane_route_builders::Grid<std::uint8_t> & skeleton);

// Metres between two pixels: the hypotenuse of their column and row differences, each times
// `resolution`.
double pixel_step_distance(
  const korvane_route_builders::PixelPoint & a, const korvane_route_builders::PixelPoint & b,
  double resolution);

}  // namespace korvane_region

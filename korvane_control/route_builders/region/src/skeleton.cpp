#include "korvane_region/skeleton.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/thinning.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

kr::Grid<std::uint8_t> zhang_suen_thinning(
  const kr::Grid<std::uint8_t> & mask, int max_iterations, std::ostream & metrics)
{
  if (std::none_of(mask.data(), mask.data() + mask.size(), [](std::uint8_t v) {return v != 0;})) {
    return kr::Grid<std::uint8_t>(mask.rows(), mask.cols(), 0);
  }
  kr::ThinningResult result = kr::zhang_suen_thin(mask, kr::ThinningOptions{false, max_iterations});
  if (result.converged) {
    kr::print_metric(metrics, "thinning_iterations", result.passes);
  }
  const std::size_t cells = static_cast<std::size_t>(
    std::count(result.trace.data(), result.trace.data() + result.trace.size(), 1));
  kr::print_metric(metrics, "voronoi_skeleton_cells", cells);
  return std::move(result.trace);
}

SkeletonNeighbourMap::SkeletonNeighbourMap(const kr::Grid<std::uint8_t> & skeleton)
: index_(skeleton.rows(), skeleton.cols(), -1)
{
  for (int r = 0; r < skeleton.rows(); ++r) {
    const std::uint8_t * row = skeleton.row(r);
    for (int c = 0; c < skeleton.cols(); ++c) {
      if (row[c] != 0) {
        index_(r, c) = static_cast<std::int32_t>(pixels_.size());
        pixels_.push_back(kr::PixelPoint{c, r});
      }
    }
  }
  offsets_.reserve(pixels_.size() + 1);
  offsets_.push_back(0);
  for (const kr::PixelPoint & pixel : pixels_) {
    for (const kr::NeighbourOffset & offset : kr::kNeighbourOffsets8) {
      const kr::PixelPoint next{pixel.col + offset.dx, pixel.row + offset.dy};
      if (contains(next)) {
        neighbours_.push_back(next);
      }
    }
    offsets_.push_back(neighbours_.size());
  }
}

PixelRange SkeletonNeighbourMap::neighbours(const kr::PixelPoint & pixel) const
{
  const std::int32_t k = index_of(pixel);
  if (k < 0) {
    return {};
  }
  const kr::PixelPoint * base = neighbours_.data();
  return PixelRange{base + offsets_[k], base + offsets_[k + 1]};
}

SkeletonNeighbourMap skeleton_neighbor_map(const kr::Grid<std::uint8_t> & skeleton)
{
  return SkeletonNeighbourMap(skeleton);
}

double pixel_step_distance(const kr::PixelPoint & a, const kr::PixelPoint & b, double resolution)
{
  return std::hypot((a.col - b.col) * resolution, (a.row - b.row) * resolution);
}

}  // namespace korvane_region

// Node regions of the skeleton: its end, junction and isolated pixels, grown by their
// 8-adjacent skeleton pixels and numbered, each with the pixel of greatest clearance as its
// node pixel. Closed loops without such pixels get two seeds of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_region
{

struct NodeRegion
{
  int label = 0;
  korvane_route_builders::PixelPoint pixel;  // the region's node pixel
};

struct NodeRegions
{
  // 0 off every region, 1 .. N on the regions, numbered in the row-major order of their
  // first pixel.
  korvane_route_builders::Grid<std::int32_t> region_labels;
  // One record per label, in label order.
  std::vector<NodeRegion> node_regions;
};

// `degree` is the skeleton's 8-neighbour count (compute_skeleton_degree), `distance_m` the
// clearance of every pixel; all three grids share one shape.
// Seeds are the skeleton pixels of degree other than 2; a skeleton component without one (a
// closed loop) is seeded at its pixel of greatest clearance and at its pixel farthest from
// that one (integer squared pixel distance), the first in row-major order winning ties. The
// seeds are dilated by one pixel (3 x 3, outside false) within the skeleton and the result is
// labelled 8-connected. A region's node pixel is its pixel of greatest clearance, the first in
// row-major order among equal ones.
NodeRegions label_node_regions(
  const korvane_route_builders::Grid<std::uint8_t> & skeleton,
  const korvane_route_builders::Grid<std::uint8_t> & degree,
  const korvane_route_builders::Grid<double> & distance_m);

// The pixels of `component_pixels`, in their order, that have an 8-neighbour inside the label
// image labelled `region_id` (their own label plays no part).
std::vector<korvane_route_builders::PixelPoint> region_boundary_candidates(
  const std::vector<korvane_route_builders::PixelPoint> & component_pixels,
  const korvane_route_builders::Grid<std::int32_t> & region_labels, int region_id);

}  // namespace korvane_region

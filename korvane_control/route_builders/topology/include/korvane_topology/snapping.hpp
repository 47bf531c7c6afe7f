// Moving a requested pixel onto the nearest set pixel of a mask within a square window, the
// pixel with more clearance winning among equally near ones.
#pragma once

#include <cstdint>
#include <optional>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_topology
{

// The window radius of the first snap onto the raw ridges, and of the wider second search.
inline constexpr int kRidgeSnapRadius = 3;
inline constexpr int kWideSnapRadius = 12;

// The set pixel of `mask` (non-zero is set) nearest to (row, col) inside the square of side
// 2 * search_radius + 1 around it, cut at the grid border: the request itself when it is set;
// otherwise the smallest integer squared distance, then the greatest `distance_m` (when a
// clearance grid is given), then the first in row-major order. Only the window is searched,
// so a set pixel just outside it is ignored even when it is nearer than one in its corner.
// std::nullopt when the window holds no set pixel. A request outside the grid counts as
// unset and searches the part of its window inside the grid.
std::optional<korvane_route_builders::PixelPoint> nearest_mask_pixel(
  int row, int col, const korvane_route_builders::Grid<std::uint8_t> & mask,
  const korvane_route_builders::Grid<double> * distance_m = nullptr, int search_radius = 6);

// As nearest_mask_pixel with the clearance tie-break, but a fruitless search hands back the
// request unchanged: the caller tells it by the mask being unset there.
korvane_route_builders::PixelPoint nearest_raw_ridge_pixel(
  int row, int col, const korvane_route_builders::Grid<std::uint8_t> & raw_mask,
  const korvane_route_builders::Grid<double> & distance_m, int search_radius = kRidgeSnapRadius);

}  // namespace korvane_topology

// Obstacle inflation: where the robot's centre may not be.
#pragma once

#include <cstddef>
#include <ostream>

#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

inline constexpr float kBlockedCell = 1.0f;
inline constexpr float kClearCell = 0.0f;

// Which cells the clearance is measured from.
enum class InflationSources
{
  // Occupied cells (1.0) alone; unknown cells are blocked but do not spread.
  kOccupied,
  // Every cell that is not free (any value but 0.0), unknown ones included.
  kNonFree,
};

struct Inflation
{
  // Same shape as the occupancy grid: kBlockedCell or kClearCell.
  Grid<float> inflated;
  std::size_t occupied_before = 0;  // cells equal to 1.0
  std::size_t unknown_before = 0;   // cells equal to 0.5
  std::size_t non_free_before = 0;  // cells not equal to 0.0
  std::size_t free_before = 0;      // cells equal to 0.0
  std::size_t free_after = 0;       // cells not blocked
};

// A cell is blocked when it is unknown (0.5), or when its exact Euclidean distance to the
// nearest occupied (1.0) cell, in cells times `resolution` (double precision), is at most
// `robot_clearance_m`. Unknown cells do not spread. A grid without an occupied cell inflates
// nothing; a negative clearance leaves even the occupied cells free. The cost does not grow
// with the clearance (one distance transform).
//
// With InflationSources::kNonFree the distance is measured to the nearest cell that is not
// free, and every such cell is blocked whatever the clearance, so the free cells of the
// result are always free cells of the input.
Inflation inflate(
  const Grid<float> & occupancy, double resolution, double robot_clearance_m,
  InflationSources sources = InflationSources::kOccupied);

// inflate(), then the metric lines "occupied_cells_before_inflation",
// "unknown_cells_before_inflation", "free_cells_before_inflation" and
// "free_cells_after_inflation" on `diagnostics`; returns the inflated grid.
Grid<float> inflate_obstacles(
  const Grid<float> & occupancy, double resolution, double robot_clearance_m,
  std::ostream & diagnostics);

}  // namespace korvane_route_builders

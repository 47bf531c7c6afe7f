#include "korvane_route_builders/inflation.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{

Inflation inflate(const Grid<float> & occupancy, double resolution, double robot_clearance_m)
{
  Inflation result;
  // Distances are measured to the occupied cells: everything else is foreground.
  Grid<std::uint8_t> not_occupied(occupancy.rows(), occupancy.cols());
  const float * cells = occupancy.data();
  std::uint8_t * mask = not_occupied.data();
  for (std::size_t i = 0; i < occupancy.size(); ++i) {
    mask[i] = cells[i] == kOccupiedCell ? 0 : 1;
    result.occupied_before += cells[i] == kOccupiedCell;
    result.unknown_before += cells[i] == kUnknownCell;
    result.free_before += cells[i] == kFreeCell;
  }
  const Grid<std::int64_t> squared = squared_distance_transform(not_occupied);

  result.inflated = Grid<float>(occupancy.rows(), occupancy.cols(), kClearCell);
  float * out = result.inflated.data();
  for (std::size_t i = 0; i < occupancy.size(); ++i) {
    // Without any occupied cell nothing is inflated, whatever the clearance.
    bool blocked = cells[i] == kUnknownCell;
    if (!blocked && squared.data()[i] != kNoBackground) {
      const double distance_m = std::sqrt(static_cast<double>(squared.data()[i])) * resolution;
      blocked = distance_m <= robot_clearance_m;
    }
    out[i] = blocked ? kBlockedCell : kClearCell;
    result.free_after += !blocked;
  }
  return result;
}

Grid<float> inflate_obstacles(
  const Grid<float> & occupancy, double resolution, double robot_clearance_m,
  std::ostream & diagnostics)
{
  Inflation result = inflate(occupancy, resolution, robot_clearance_m);
  print_metric(diagnostics, "occupied_cells_before_inflation", result.occupied_before);
  print_metric(diagnostics, "unknown_cells_before_inflation", result.unknown_before);
  print_metric(diagnostics, "free_cells_before_inflation", result.free_before);
  print_metric(diagnostics, "free_cells_after_inflation", result.free_after);
  return std::move(result.inflated);
}

}  // namespace korvane_route_builders

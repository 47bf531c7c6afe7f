/*
 * Turns an occupancy grid into a grid of blocked and clear cells, keeping a robot's clearance from
 * obstacles. One pass marks the source cells and counts the input, a distance transform measures
 * every cell's distance to the nearest source, and a second pass compares that distance in metres
 * with the clearance. A wrapper prints the counts and hands on only the grid.
 */
#include "korvane_route_builders/inflation.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{

Inflation inflate(
  const Grid<float> & occupancy, double resolution, double robot_clearance_m,
  InflationSources sources)
{
  Inflation result;
  const bool from_non_free = sources == InflationSources::kNonFree;
  // Distances are measured to the source cells: everything else is foreground.
  Grid<std::uint8_t> not_source(occupancy.rows(), occupancy.cols());
  const float * cells = occupancy.data();
  std::uint8_t * mask = not_source.data();
  for (std::size_t i = 0; i < occupancy.size(); ++i) {
    // Exact float comparison works because occupancy_from_grey stores these same constants, never
    // computed values.
    const bool source = from_non_free ? cells[i] != kFreeCell : cells[i] == kOccupiedCell;
    mask[i] = source ? 0 : 1;
    result.occupied_before += cells[i] == kOccupiedCell;
    result.unknown_before += cells[i] == kUnknownCell;
    result.free_before += cells[i] == kFreeCell;
  }
  result.non_free_before = occupancy.size() - result.free_before;
  const Grid<std::int64_t> squared = squared_distance_transform(not_source);

  result.inflated = Grid<float>(occupancy.rows(), occupancy.cols(), kClearCell);
  float * out = result.inflated.data();
  // When only occupied cells are sources, unknown cells are blocked themselves but do not widen
  // into their neighbours.
  for (std::size_t i = 0; i < occupancy.size(); ++i) {
    // Without any source cell nothing is inflated, whatever the clearance.
    bool blocked = from_non_free ? mask[i] == 0 : cells[i] == kUnknownCell;
    if (!blocked && squared.data()[i] != kNoBackground) {
      // At 0.05 m a cell and 0.12 m clearance, squared distance 5 gives 0.112 m and blocks; 8
      // gives 0.141 m and stays clear.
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
  // A member of a local is not moved implicitly, so without std::move the whole grid would be
  // copied.
  return std::move(result.inflated);
}

}  // namespace korvane_route_builders

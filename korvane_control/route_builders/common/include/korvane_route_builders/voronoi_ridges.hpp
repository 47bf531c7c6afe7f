// Raw Voronoi ridges of the free space: the brushfire step of the Voronoi builders.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

// The builders' one 8-neighbour order, as (dx, dy) column and row offsets: the 3 x 3 block
// around a pixel row by row from the top, the pixel itself left out.
struct NeighbourOffset
{
  int dx;
  int dy;
};
inline constexpr std::array<NeighbourOffset, 8> kNeighbourOffsets8 = {{
  {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

struct VoronoiRidges
{
  // 1 on raw ridge cells, 0 elsewhere.
  Grid<std::uint8_t> ridges;
  // Clearance of every cell in metres: its distance to the nearest blocked cell times the
  // resolution, 0 on blocked cells.
  Grid<double> distance_m;
};

// From an inflated grid (a cell below 0.5 is free) finds the ridge cells: free cells with a
// clearance of at least `min_clearance_m`, at least `min_source_changes` free 8-neighbours
// whose nearest blocked cell differs from their own, and whose clearance is a local peak
// across at least one of four directions (horizontal, vertical, both diagonals): at least
// both neighbours on the line and above the lower of them, a neighbour outside the grid
// reading as -1.
//
// The nearest blocked cell of a cell is that of the exact distance transform (among equally
// near ones, the smallest column, then the smallest row).
//
// Writes "voronoi_free_cells", "voronoi_local_peak_cells", "voronoi_ridge_cells_raw" and
// "voronoi_max_clearance_m" to `metrics`. A grid without a free cell, or without a blocked
// one (its clearances are unbounded), has no ridge: all-false ridges and zero clearances
// come back and nothing is written.
VoronoiRidges extract_voronoi_ridges(
  const Grid<float> & inflated_grid, double resolution, double min_clearance_m,
  int min_source_changes, std::ostream & metrics);

// The ridge tests of extract_voronoi_ridges after its distance transform: `free_mask` holds 1
// on free cells and 0 on blocked ones, with at least one of each, and `transform` is its
// squared_distance_transform_with_nearest. The mask's grid becomes the ridge grid. Writes the
// same metrics.
VoronoiRidges voronoi_ridges_from_transform(
  Grid<std::uint8_t> free_mask, const DistanceTransformWithNearest & transform,
  double resolution, double min_clearance_m, int min_source_changes, std::ostream & metrics);

}  // namespace korvane_route_builders

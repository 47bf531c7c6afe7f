// Exact Euclidean distance transform of a mask, in linear time.
#pragma once

#include <cstdint>
#include <limits>

#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

// Squared distance of a cell that has no background cell to measure to (the mask holds no
// zero cell at all).
constexpr std::int64_t kNoBackground = std::numeric_limits<std::int64_t>::max();

// Nearest-cell index of a cell that has no background cell to measure to.
constexpr std::int32_t kNoNearestCell = -1;

struct DistanceTransformWithNearest
{
  // Squared Euclidean distance, in cells between cell centres, from every cell to the nearest
  // background cell: 0 on background cells, kNoBackground everywhere when there is none.
  Grid<std::int64_t> squared_distance;
  // Row-major index (row * cols + col) of that nearest background cell; a background cell
  // names itself; kNoNearestCell everywhere when there is none.
  //
  // Tie rule: among equally near background cells, the one with the smallest column, and of
  // those the one with the smallest row. The transform runs down the columns first and then
  // along the rows, and keeps the earlier candidate on every tie, which gives this rule.
  Grid<std::int32_t> nearest;
};

// The largest grid side the transform accepts; its exact integer arithmetic stays within
// 64 bits below it. Larger grids, and grids of more than 2^31 - 1 cells (the nearest-cell
// index is 32-bit), throw std::length_error.
constexpr int kMaxDistanceTransformSide = 1 << 20;

// Exact squared Euclidean distance transform (Felzenszwalb and Huttenlocher's lower envelope
// of parabolas, one pass down the columns and one along the rows, with exact integer
// comparisons so that ties are decided the same way on every machine).
//
// `foreground`: a non-zero cell is foreground and gets its distance to the nearest zero
// (background) cell; a zero cell is background and gets 0.
Grid<std::int64_t> squared_distance_transform(const Grid<std::uint8_t> & foreground);

// The same, also returning the nearest background cell of every cell (tie rule above).
DistanceTransformWithNearest squared_distance_transform_with_nearest(
  const Grid<std::uint8_t> & foreground);

// Euclidean distances in cells: the square roots of squared_distance_transform, in double
// precision; +infinity everywhere when the mask has no background cell.
Grid<double> euclidean_distance_transform(const Grid<std::uint8_t> & foreground);

}  // namespace korvane_route_builders

// Whole-grid shifts without wraparound: the neighbour lookups of the Voronoi builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

// A new grid of `values`' shape whose cell (r, c) holds values(r - dy, c - dx) where that
// cell exists and `fill` elsewhere: the content moved by dx columns and dy rows. An offset
// of the grid's size or more leaves every cell `fill`.
template <typename T>
Grid<T> shift_array(const Grid<T> & values, int dx, int dy, const T & fill)
{
  const std::int64_t rows = values.rows();
  const std::int64_t cols = values.cols();
  Grid<T> shifted(values.rows(), values.cols(), fill);
  const std::int64_t src_x0 = std::max<std::int64_t>(-std::int64_t{dx}, 0);
  const std::int64_t src_x1 = std::min<std::int64_t>(cols - dx, cols);
  const std::int64_t dst_x0 = std::max<std::int64_t>(dx, 0);
  const std::int64_t src_y0 = std::max<std::int64_t>(-std::int64_t{dy}, 0);
  const std::int64_t src_y1 = std::min<std::int64_t>(rows - dy, rows);
  const std::int64_t dst_y0 = std::max<std::int64_t>(dy, 0);
  if (src_x0 >= src_x1 || src_y0 >= src_y1) {
    return shifted;
  }
  const auto width = static_cast<std::size_t>(src_x1 - src_x0);
  for (std::int64_t r = src_y0; r < src_y1; ++r) {
    const T * from = values.row(static_cast<int>(r)) + src_x0;
    T * to = shifted.row(static_cast<int>(dst_y0 + (r - src_y0))) + dst_x0;
    std::copy(from, from + width, to);
  }
  return shifted;
}

// A new grid whose cell (r, c) holds values(r + dy, c + dx), the neighbour at offset
// (dx, dy), and `fill` where that neighbour lies outside the grid.
template <typename T>
Grid<T> neighbor_array(const Grid<T> & values, int dx, int dy, const T & fill)
{
  return shift_array(values, -dx, -dy, fill);
}

}  // namespace korvane_route_builders

#include "korvane_route_builders/segment_check.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace korvane_route_builders
{
namespace
{

// Into 0 .. size, the upper end just below size so that the cell stays size - 1.
double clamp_into_cells(double value, int size)
{
  return std::max(std::min(value, std::nextafter(static_cast<double>(size), 0.0)), 0.0);
}

}  // namespace

bool cells_are_free(const Grid<float> & grid, const CellPoint & a, const CellPoint & b)
{
  return for_each_cell_on_segment(
    a, b, [&grid](int col, int row) {return grid(row, col) < 0.5f;});
}

CellPoint map_frame_to_cell_point(
  const MapPoint & point, double resolution, const MapOrigin & origin, int img_width,
  int img_height)
{
  const double col = (point.x - origin.x) / resolution;
  const double row = (img_height - 1) - (point.y - origin.y) / resolution;
  if (std::isnan(col) || std::isnan(row)) {
    throw std::domain_error("map position is not a number");
  }
  return CellPoint{clamp_into_cells(col, img_width), clamp_into_cells(row, img_height)};
}

bool is_collision_free(
  const MapPoint & from, const MapPoint & to, const Grid<float> & inflated_grid,
  double resolution, const MapOrigin & origin, int img_width, int img_height)
{
  return cells_are_free(
    inflated_grid, map_frame_to_cell_point(from, resolution, origin, img_width, img_height),
    map_frame_to_cell_point(to, resolution, origin, img_width, img_height));
}

bool segment_is_clear(const Grid<float> & inflated_grid, const PixelPoint & a, const PixelPoint & b)
{
  return cells_are_free(
    inflated_grid, CellPoint{a.col + 0.5, a.row + 0.5}, CellPoint{b.col + 0.5, b.row + 0.5});
}

bool points_are_in_sight(
  const Grid<float> & inflated_grid, const MapPoint & p, const MapPoint & q, double resolution,
  const MapOrigin & origin)
{
  const int width = inflated_grid.cols();
  const int height = inflated_grid.rows();
  // A pixel spans half a pixel round its position: in cell units, its position is the
  // middle of its cell.
  const auto cell_point = [&](const MapPoint & point) {
      const double col = (point.x - origin.x) / resolution + 0.5;
      const double row = (height - 1) - (point.y - origin.y) / resolution + 0.5;
      if (std::isnan(col) || std::isnan(row)) {
        throw std::domain_error("map position is not a number");
      }
      return CellPoint{clamp_into_cells(col, width), clamp_into_cells(row, height)};
    };
  return cells_are_free(inflated_grid, cell_point(p), cell_point(q));
}

std::optional<std::vector<std::size_t>> chord_bends(
  const std::vector<PixelPoint> & polyline, std::size_t first, std::size_t last,
  const Grid<float> & inflated_grid)
{
  std::vector<std::size_t> bends;
  // Pieces still to test, the one nearest the start on top, so that the bends come out in
  // order; a stack rather than recursion, since a winding corridor can split thousands of
  // times.
  std::vector<std::pair<std::size_t, std::size_t>> pieces{{first, last}};
  while (!pieces.empty()) {
    const auto [from, to] = pieces.back();
    pieces.pop_back();
    if (segment_is_clear(inflated_grid, polyline[from], polyline[to])) {
      if (to != last) {
        bends.push_back(to);
      }
      continue;
    }
    if (to - from < 2) {
      // A single step of the polyline that is blocked: no bend can clear it.
      return std::nullopt;
    }
    // The farthest point from the chord, by its squared distance to the chord segment.
    const double ax = polyline[from].col;
    const double ay = polyline[from].row;
    const double dx = polyline[to].col - ax;
    const double dy = polyline[to].row - ay;
    const double length_sq = dx * dx + dy * dy;
    std::size_t farthest = from + 1;
    double farthest_sq = -1.0;
    for (std::size_t i = from + 1; i < to; ++i) {
      const double px = polyline[i].col - ax;
      const double py = polyline[i].row - ay;
      const double t =
        length_sq > 0.0 ? std::clamp((px * dx + py * dy) / length_sq, 0.0, 1.0) : 0.0;
      const double ex = px - t * dx;
      const double ey = py - t * dy;
      const double d_sq = ex * ex + ey * ey;
      if (d_sq > farthest_sq) {
        farthest = i;
        farthest_sq = d_sq;
      }
    }
    pieces.emplace_back(farthest, to);
    pieces.emplace_back(from, farthest);
  }
  return bends;
}

SegmentCheck sight_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin)
{
  return [&inflated_grid, resolution, origin](const MapPoint & p, const MapPoint & q) {
           return points_are_in_sight(inflated_grid, p, q, resolution, origin);
         };
}

SegmentCheck collision_check(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin, int img_width,
  int img_height)
{
  return [&inflated_grid, resolution, origin, img_width, img_height](
    const MapPoint & from, const MapPoint & to) {
           return is_collision_free(
             from, to, inflated_grid, resolution, origin, img_width, img_height);
         };
}

}  // namespace korvane_route_builders

#include "korvane_route_builders/segment_check.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace korvane_route_builders
{

bool map_segment_is_clear(
  const Grid<float> & grid, double resolution, const MapOrigin & origin, const MapPoint & from,
  const MapPoint & to)
{
  // In cells from the origin: the column counts from the left, the cell row from the bottom.
  const CellPoint a{(from.x - origin.x) / resolution, (from.y - origin.y) / resolution};
  const CellPoint b{(to.x - origin.x) / resolution, (to.y - origin.y) / resolution};
  const double width = grid.cols();
  const double height = grid.rows();
  const auto on_map = [width, height](const CellPoint & p) {
      return p.col >= 0.0 && p.col < width && p.row >= 0.0 && p.row < height;
    };
  if (!on_map(a) || !on_map(b)) {
    return false;
  }
  // The walk counts rows up from the bottom; the image's rows count down from the top.
  const int top_row = grid.rows() - 1;
  return for_each_cell_on_segment(
    a, b, [&grid, top_row](int col, int row_up) {return grid(top_row - row_up, col) < 0.5f;});
}

LineCheck::LineCheck(
  const Grid<float> & inflated_grid, double resolution, const MapOrigin & origin,
  CoordinatePrecision precision)
: grid_(&inflated_grid), resolution_(resolution), origin_(origin), precision_(precision)
{
}

MapPoint LineCheck::written(const MapPoint & point) const
{
  return MapPoint{
    written_coordinate(point.x, precision_), written_coordinate(point.y, precision_)};
}

bool LineCheck::pixels_clear(const PixelPoint & a, const PixelPoint & b) const
{
  const int width = grid_->cols();
  const int height = grid_->rows();
  return (*this)(
    image_to_map_frame(a.col, a.row, resolution_, origin_, width, height),
    image_to_map_frame(b.col, b.row, resolution_, origin_, width, height));
}

Grid<std::uint8_t> LineCheck::standing_pixels() const
{
  const int width = grid_->cols();
  const int height = grid_->rows();
  // A pixel's x depends on its column only and its y on its row only.
  std::vector<double> xs(static_cast<std::size_t>(width));
  std::vector<double> ys(static_cast<std::size_t>(height));
  for (int col = 0; col < width; ++col) {
    xs[static_cast<std::size_t>(col)] =
      written(image_to_map_frame(col, 0, resolution_, origin_, width, height)).x;
  }
  for (int row = 0; row < height; ++row) {
    ys[static_cast<std::size_t>(row)] =
      written(image_to_map_frame(0, row, resolution_, origin_, width, height)).y;
  }
  Grid<std::uint8_t> standing(height, width, 0);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const MapPoint at{xs[static_cast<std::size_t>(col)], ys[static_cast<std::size_t>(row)]};
      standing(row, col) = (*grid_)(row, col) < 0.5f && written_clear(at, at) ? 1 : 0;
    }
  }
  return standing;
}

std::optional<std::vector<std::size_t>> chord_bends(
  const std::vector<PixelPoint> & polyline, std::size_t first, std::size_t last,
  const LineCheck & check)
{
  std::vector<std::size_t> bends;
  // Pieces still to test, the one nearest the start on top, so that the bends come out in
  // order; a stack rather than recursion, since a winding corridor can split thousands of
  // times.
  std::vector<std::pair<std::size_t, std::size_t>> pieces{{first, last}};
  while (!pieces.empty()) {
    const auto [from, to] = pieces.back();
    pieces.pop_back();
    if (check.pixels_clear(polyline[from], polyline[to])) {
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

}  // namespace korvane_route_builders

// The cell walk of every straight-line check on a grid: the builders' edges, waypoint links
// and corridor steps, and the route follower's legs.
#pragma once

#include <cmath>

namespace korvane_route_builders
{

// A point in cell units: cell (c, r) is the square c <= col < c + 1, r <= row < r + 1, so a
// point lies in the cell (floor(col), floor(row)).
struct CellPoint
{
  double col = 0.0;
  double row = 0.0;
};

// The sign (-1, 0 or 1) of the exact value of (b.col - a.col) (c.row - a.row) -
// (b.row - a.row) (c.col - a.col) for the doubles as given: which side of the line through a
// and b the point c lies on, 0 when it lies on the line.
int orientation_sign(const CellPoint & a, const CellPoint & b, const CellPoint & c);

// Calls `visit(col, row)` once for every cell the segment from `a` to `b` touches, in order
// from `a`: the cell of every point of the segment, and, where the segment's interior
// passes exactly through a cell corner on a diagonal step, both cells beside that corner
// before the cell beyond it. So two blocked cells that meet only at a corner stop the walk,
// and the set of cells does not depend on the direction. The order of the crossings is
// decided exactly (orientation_sign), for any end points. Stops and returns false as soon as
// `visit` returns false. Both ends must be finite and their cells must fit in an int.
template<typename Visit>
bool for_each_cell_on_segment(const CellPoint & a, const CellPoint & b, Visit && visit)
{
  const auto floor_of = [](double value) {return static_cast<int>(std::floor(value));};
  int col = floor_of(a.col);
  int row = floor_of(a.row);
  const int end_col = floor_of(b.col);
  const int end_row = floor_of(b.row);
  const int step_col = b.col > a.col ? 1 : (b.col < a.col ? -1 : 0);
  const int step_row = b.row > a.row ? 1 : (b.row < a.row ? -1 : 0);
  if (!visit(col, row)) {
    return false;
  }
  while (col != end_col || row != end_row) {
    if (col == end_col) {
      row += step_row;
    } else if (row == end_row) {
      col += step_col;
    } else {
      // The corner the segment heads for: a step forward crosses the cell's right edge at
      // col + 1, a step back its left edge at col itself (that edge belongs to this cell).
      const CellPoint corner{
        static_cast<double>(step_col > 0 ? col + 1 : col),
        static_cast<double>(step_row > 0 ? row + 1 : row)};
      // Which line the segment crosses first follows from the side of the segment the
      // corner lies on.
      const int side = step_col * step_row * orientation_sign(a, b, corner);
      if (side > 0) {
        col += step_col;
      } else if (side < 0) {
        row += step_row;
      } else {
        // Through the corner itself: the cells on both sides of it touch the segment
        // unless the corner is one of its ends.
        const bool at_an_end = (corner.col == a.col && corner.row == a.row) ||
          (corner.col == b.col && corner.row == b.row);
        if (!at_an_end && (!visit(col + step_col, row) || !visit(col, row + step_row))) {
          return false;
        }
        col += step_col;
        row += step_row;
      }
    }
    if (!visit(col, row)) {
      return false;
    }
  }
  return true;
}

}  // namespace korvane_route_builders

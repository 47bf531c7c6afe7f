/*
 * Builds a compact adjacency list of the trace in two passes and looks pixels up in it. The first
 * pass collects the set pixels and the start of each row; the second finds neighbours from those
 * row starts and the ascending columns alone, without reading the grid again. Lookup by position
 * uses the same row starts, so it is a binary search within one row.
 */
#include "trace_pixels.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace korvane_topology
{
namespace kr = korvane_route_builders;

TracePixels::TracePixels(const kr::Grid<std::uint8_t> & trace)
{
  const int rows = trace.rows();
  const int cols = trace.cols();
  row_first_.reserve(static_cast<std::size_t>(rows) + 1);
  for (int r = 0; r < rows; ++r) {
    row_first_.push_back(static_cast<std::uint32_t>(pixels_.size()));
    const std::uint8_t * line = trace.row(r);
    for (int c = 0; c < cols; ++c) {
      if (line[c] != 0) {
        pixels_.push_back(kr::PixelPoint{c, r});
      }
    }
    // A link holds a number in 29 bits.
    if (pixels_.size() >= (std::size_t{1} << 29)) {
      throw std::length_error("a trace of 2^29 pixels or more cannot be numbered");
    }
  }
  // The closing entry lets the last row end at row_first_[r + 1] like the others; an empty row has
  // equal start and end.
  row_first_.push_back(static_cast<std::uint32_t>(pixels_.size()));

  // The neighbours in the rows above, beside and below lie at columns c - 1 .. c + 1; as c
  // grows along a row, where they start in each of the three rows only moves forward.
  link_first_.reserve(pixels_.size() + 1);
  links_.reserve(pixels_.size() * 2);
  for (int r = 0; r < rows; ++r) {
    std::uint32_t from[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy) {
      if (r + dy >= 0 && r + dy < rows) {
        from[dy + 1] = row_first_[static_cast<std::size_t>(r + dy)];
      }
    }
    for (std::uint32_t id = row_first_[static_cast<std::size_t>(r)];
      id < row_first_[static_cast<std::size_t>(r) + 1]; ++id)
    {
      link_first_.push_back(static_cast<std::uint32_t>(links_.size()));
      const int c = pixels_[id].col;
      for (int dy = -1; dy <= 1; ++dy) {
        if (r + dy < 0 || r + dy >= rows) {
          continue;
        }
        const std::uint32_t end = row_first_[static_cast<std::size_t>(r + dy) + 1];
        // By reference, so the advance carries over to the next pixel of the row.
        std::uint32_t & q = from[dy + 1];
        while (q < end && pixels_[q].col < c - 1) {
          ++q;
        }
        // The scan moves n and leaves q, since the next pixel may share these neighbours: column 6
        // above borders both c = 5 and c = 6.
        for (std::uint32_t n = q; n < end && pixels_[n].col <= c + 1; ++n) {
          if (n == id) {
            continue;
          }
          // (dx, dy) in row-major order of the 3 x 3 block without its centre.
          const int block = (dy + 1) * 3 + (pixels_[n].col - c + 1);
          // Block 4 is the pixel itself, so later blocks shift down by one: east is 3 + 2 = 5,
          // stored as 4, and south-east is 8, stored as 7, the most three bits hold.
          links_.emplace_back(n, static_cast<std::uint32_t>(block > 4 ? block - 1 : block));
        }
      }
    }
  }
  link_first_.push_back(static_cast<std::uint32_t>(links_.size()));
}

std::optional<std::uint32_t> TracePixels::find(int row, int col) const
{
  // With 3 rows row_first_ has 4 entries, so row 3 is refused. A column outside the grid needs no
  // check, as it matches no pixel.
  if (row < 0 || row + 1 >= static_cast<int>(row_first_.size())) {
    return std::nullopt;
  }
  const auto begin = pixels_.begin() + row_first_[static_cast<std::size_t>(row)];
  const auto end = pixels_.begin() + row_first_[static_cast<std::size_t>(row) + 1];
  const auto at = std::lower_bound(begin, end, col,
      [](const kr::PixelPoint & p, int c) {return p.col < c;});
  if (at == end || at->col != col) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(at - pixels_.begin());
}

}  // namespace korvane_topology

#include "korvane_route_builders/voronoi_ridges.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{
namespace
{

// Clearance read beyond the grid's border: below every real clearance.
constexpr double kOutsideClearance = -1.0;

bool is_free(float value) {return value < 0.5f;}

// Squared distances below this (clearances under 64 cells) read their clearance from a
// table made once per call. The table (32 KiB) stays in the first-level cache, and it is
// small enough to come from the heap's reused memory rather than fresh pages.
constexpr std::size_t kClearanceTableSize = std::size_t{1} << 12;

}  // namespace

VoronoiRidges extract_voronoi_ridges(
  const Grid<float> & inflated_grid, double resolution, double min_clearance_m,
  int min_source_changes, std::ostream & metrics)
{
  const int rows = inflated_grid.rows();
  const int cols = inflated_grid.cols();
  // The free mask becomes the ridge grid: the tests overwrite it row by row, each row after
  // it was copied to their working rows, so that there is one map-sized grid less to make.
  Grid<std::uint8_t> free(rows, cols, 0);
  std::size_t free_cells = 0;
  for (std::size_t i = 0; i < inflated_grid.size(); ++i) {
    free.data()[i] = is_free(inflated_grid.data()[i]) ? 1 : 0;
    free_cells += free.data()[i];
  }
  if (free_cells == 0 || free_cells == free.size()) {
    return VoronoiRidges{Grid<std::uint8_t>(rows, cols, 0), Grid<double>(rows, cols, 0.0)};
  }
  const DistanceTransformWithNearest transform = squared_distance_transform_with_nearest(free);
  return voronoi_ridges_from_transform(
    std::move(free), transform, resolution, min_clearance_m, min_source_changes, metrics);
}

VoronoiRidges voronoi_ridges_from_transform(
  Grid<std::uint8_t> free_mask, const DistanceTransformWithNearest & transform,
  double resolution, double min_clearance_m, int min_source_changes, std::ostream & metrics)
{
  const int rows = free_mask.rows();
  const int cols = free_mask.cols();
  VoronoiRidges result{std::move(free_mask), Grid<double>(rows, cols, 0.0)};
  const Grid<std::uint8_t> & free = result.ridges;

  // Clearances in metres, one row ahead of the tests below, which read the row after the
  // current one: each row is still in the cache when it is tested. Most squared distances
  // are small, so their clearances come from a table of the very same products.
  std::vector<double> clearance_of(kClearanceTableSize);
  for (std::size_t d2 = 0; d2 < clearance_of.size(); ++d2) {
    clearance_of[d2] = std::sqrt(static_cast<double>(d2)) * resolution;
  }
  auto fill_clearance_row = [&](int r) {
      const std::int64_t * squared = transform.squared_distance.row(r);
      double * out = result.distance_m.row(r);
      for (int c = 0; c < cols; ++c) {
        const std::int64_t d2 = squared[c];
        out[c] = static_cast<std::uint64_t>(d2) < kClearanceTableSize ?
          clearance_of[static_cast<std::size_t>(d2)] :
          std::sqrt(static_cast<double>(d2)) * resolution;
      }
    };
  fill_clearance_row(0);

  // One pass over the cells that equals the whole-grid form: the four peak tests of a free
  // cell and, for a peak with the clearance asked for, its eight source comparisons read the
  // neighbours directly. Rows beyond the grid read as a row of outside cells (clearance -1,
  // not free); the first and last columns test for the grid's side, the columns between
  // them need not. The free rows are read from three working rows with an unset cell at
  // each end, which the ridge rows replace in the grid.
  const Grid<double> & dist = result.distance_m;
  const std::size_t padded = static_cast<std::size_t>(cols) + 2;
  const std::vector<double> outside_clearance(padded, kOutsideClearance);
  std::vector<std::uint8_t> free_rows(4 * padded, 0);  // three rows, and one outside row
  auto free_row = [&](int r) {
      return free_rows.data() + (r < 0 || r >= rows ? 3 : r % 3) * padded + 1;
    };
  std::copy(free.row(0), free.row(0) + cols, free_row(0));
  std::size_t free_cells = 0;
  std::size_t peak_cells = 0;
  std::size_t ridge_cells = 0;
  double max_clearance = 0.0;
  for (int r = 0; r < rows; ++r) {
    const bool has_up = r > 0;
    const bool has_down = r + 1 < rows;
    if (has_down) {
      fill_clearance_row(r + 1);
      std::copy(free.row(r + 1), free.row(r + 1) + cols, free_row(r + 1));
    }
    const std::uint8_t * f = free_row(r);
    const std::uint8_t * f_up = free_row(r - 1);
    const std::uint8_t * f_down = free_row(r + 1);
    const std::int32_t * s = transform.nearest.row(r);
    // A source beyond the grid is never read: its cell is not free.
    const std::int32_t * s_up = has_up ? transform.nearest.row(r - 1) : s;
    const std::int32_t * s_down = has_down ? transform.nearest.row(r + 1) : s;
    const double * d = dist.row(r);
    const double * d_up = has_up ? dist.row(r - 1) : outside_clearance.data() + 1;
    const double * d_down = has_down ? dist.row(r + 1) : outside_clearance.data() + 1;
    std::uint8_t * out = result.ridges.row(r);
    std::fill(out, out + cols, std::uint8_t{0});

    // `inside(c)`: whether column c lies in the grid.
    auto test_cell = [&](int c, auto inside) {
        ++free_cells;
        const double here = d[c];
        max_clearance = std::max(max_clearance, here);
        const bool left = inside(c - 1);
        const bool right = inside(c + 1);
        auto at = [](const double * row, bool in, int cc) {
            return in ? row[cc] : kOutsideClearance;
          };
        auto peak_across = [here](double a, double b) {
            return here >= a && here >= b && here > std::min(a, b);
          };
        const bool peak = peak_across(at(d, right, c + 1), at(d, left, c - 1)) ||
          peak_across(d_down[c], d_up[c]) ||
          peak_across(at(d_down, right, c + 1), at(d_up, left, c - 1)) ||
          peak_across(at(d_up, right, c + 1), at(d_down, left, c - 1));
        peak_cells += peak;
        if (!peak || !(here >= min_clearance_m)) {
          return;
        }
        const std::int32_t own = s[c];
        int changes = 0;
        auto compare = [&](const std::uint8_t * frow, const std::int32_t * srow, bool in,
            int cc) {
            changes += in && frow[cc] && srow[cc] != own;
          };
        compare(f_up, s_up, left, c - 1);
        compare(f_up, s_up, true, c);
        compare(f_up, s_up, right, c + 1);
        compare(f, s, left, c - 1);
        compare(f, s, right, c + 1);
        compare(f_down, s_down, left, c - 1);
        compare(f_down, s_down, true, c);
        compare(f_down, s_down, right, c + 1);
        if (changes >= min_source_changes) {
          out[c] = 1;
          ++ridge_cells;
        }
      };
    auto in_grid = [cols](int c) {return c >= 0 && c < cols;};
    auto always = [](int) {return true;};
    for (int c = 0; c < cols; c = c == 0 ? std::max(cols - 1, 1) : cols) {
      if (f[c]) {
        test_cell(c, in_grid);
      }
    }
    for (int c = 1; c + 1 < cols; ++c) {
      if (f[c]) {
        test_cell(c, always);
      }
    }
  }

  print_metric(metrics, "voronoi_free_cells", free_cells);
  print_metric(metrics, "voronoi_local_peak_cells", peak_cells);
  print_metric(metrics, "voronoi_ridge_cells_raw", ridge_cells);
  print_metric(metrics, "voronoi_max_clearance_m", max_clearance);
  return result;
}

}  // namespace korvane_route_builders

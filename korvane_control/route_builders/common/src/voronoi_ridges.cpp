#include "korvane_route_builders/voronoi_ridges.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Squared distances below this (clearances under 128 cells) read their clearance from a
// table made once per call.
constexpr std::size_t kClearanceTableSize = std::size_t{1} << 14;

}  // namespace

VoronoiRidges extract_voronoi_ridges(
  const Grid<float> & inflated_grid, double resolution, double min_clearance_m,
  int min_source_changes, std::ostream & metrics)
{
  const int rows = inflated_grid.rows();
  const int cols = inflated_grid.cols();
  VoronoiRidges result{Grid<std::uint8_t>(rows, cols, 0), Grid<double>(rows, cols, 0.0)};

  Grid<std::uint8_t> free(rows, cols);
  std::size_t free_cells = 0;
  for (std::size_t i = 0; i < inflated_grid.size(); ++i) {
    free.data()[i] = is_free(inflated_grid.data()[i]) ? 1 : 0;
    free_cells += free.data()[i];
  }
  if (free_cells == 0 || free_cells == free.size()) {
    return result;
  }

  const DistanceTransformWithNearest transform = squared_distance_transform_with_nearest(free);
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

  // One pass over the cells that equals the whole-grid form: the eight source comparisons
  // and the four peak tests of a cell read its neighbours directly, an outside neighbour
  // counting as not free and as clearance -1.
  const Grid<double> & dist = result.distance_m;
  std::size_t peak_cells = 0;
  std::size_t ridge_cells = 0;
  double max_clearance = 0.0;
  for (int r = 0; r < rows; ++r) {
    const bool has_up = r > 0;
    const bool has_down = r + 1 < rows;
    if (has_down) {
      fill_clearance_row(r + 1);
    }
    const std::uint8_t * f = free.row(r);
    const std::uint8_t * f_up = has_up ? free.row(r - 1) : nullptr;
    const std::uint8_t * f_down = has_down ? free.row(r + 1) : nullptr;
    const std::int32_t * s = transform.nearest.row(r);
    const std::int32_t * s_up = has_up ? transform.nearest.row(r - 1) : nullptr;
    const std::int32_t * s_down = has_down ? transform.nearest.row(r + 1) : nullptr;
    const double * d = dist.row(r);
    const double * d_up = has_up ? dist.row(r - 1) : nullptr;
    const double * d_down = has_down ? dist.row(r + 1) : nullptr;
    std::uint8_t * out = result.ridges.row(r);
    for (int c = 0; c < cols; ++c) {
      if (!f[c]) {
        continue;
      }
      const bool has_left = c > 0;
      const bool has_right = c + 1 < cols;
      const double here = d[c];
      max_clearance = std::max(max_clearance, here);

      auto clearance = [&](const double * row, bool inside, int cc) {
          return inside ? row[cc] : kOutsideClearance;
        };
      const double left = clearance(d, has_left, c - 1);
      const double right = clearance(d, has_right, c + 1);
      const double up = clearance(d_up, has_up, c);
      const double down = clearance(d_down, has_down, c);
      const double up_left = clearance(d_up, has_up && has_left, c - 1);
      const double up_right = clearance(d_up, has_up && has_right, c + 1);
      const double down_left = clearance(d_down, has_down && has_left, c - 1);
      const double down_right = clearance(d_down, has_down && has_right, c + 1);
      auto peak_across = [here](double a, double b) {
          return here >= a && here >= b && here > std::min(a, b);
        };
      const bool peak = peak_across(right, left) || peak_across(down, up) ||
        peak_across(down_right, up_left) || peak_across(up_right, down_left);
      peak_cells += peak;
      if (!peak || !(here >= min_clearance_m)) {
        continue;
      }

      const std::int32_t own = s[c];
      int changes = 0;
      auto compare = [&](const std::uint8_t * frow, const std::int32_t * srow, bool inside,
          int cc) {
          changes += inside && frow[cc] && srow[cc] != own;
        };
      compare(f_up, s_up, has_up && has_left, c - 1);
      compare(f_up, s_up, has_up, c);
      compare(f_up, s_up, has_up && has_right, c + 1);
      compare(f, s, has_left, c - 1);
      compare(f, s, has_right, c + 1);
      compare(f_down, s_down, has_down && has_left, c - 1);
      compare(f_down, s_down, has_down, c);
      compare(f_down, s_down, has_down && has_right, c + 1);
      if (changes >= min_source_changes) {
        out[c] = 1;
        ++ridge_cells;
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

#include "korvane_scatter/poisson_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "korvane_route_builders/distance_transform.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/segment_check.hpp"

namespace korvane_scatter
{
namespace kr = korvane_route_builders;

namespace
{

struct Pixel
{
  int col;
  int row;
};

// Cells searched around a candidate's cell: 3 while the cell size is not clamped (r over the
// cell size is then sqrt 2). A spacing so large that r overflows to infinity keeps 3 too.
int search_cells_for(double radius_px, double cell_size_px)
{
  const double ratio = radius_px / cell_size_px;
  return std::isfinite(ratio) ? static_cast<int>(std::ceil(ratio)) + 1 : 3;
}

// The working values of one sampling call.
class PoissonDisk
{
public:
  PoissonDisk(const kr::Grid<std::uint8_t> & free, double node_spacing_m, double resolution)
  : free_(free),
    width_(free.cols()),
    height_(free.rows()),
    cell_size_px_(std::max(1.0, (node_spacing_m / std::sqrt(2.0)) / resolution)),
    radius_px_(node_spacing_m / resolution),
    search_cells_(search_cells_for(radius_px_, cell_size_px_)),
    grid_(static_cast<int>(std::ceil(height_ / cell_size_px_)) + 1,
      static_cast<int>(std::ceil(width_ / cell_size_px_)) + 1, -1),
    covered_(height_, width_, 0),
    cover_reach_(cover_reach_for(radius_px_, width_, height_))
  {
  }

  double radius_px() const {return radius_px_;}
  const std::vector<Pixel> & samples() const {return samples_;}

  bool in_bounds(double col, double row) const
  {
    return col >= 0.0 && col < width_ && row >= 0.0 && row < height_;
  }

  // `col` and `row` are whole numbers; they are compared as reals first so that a candidate
  // far outside the image is refused before any conversion to int.
  bool is_valid_sample(double col_real, double row_real) const
  {
    if (!in_bounds(col_real, row_real)) {
      return false;
    }
    const int col = static_cast<int>(col_real);
    const int row = static_cast<int>(row_real);
    if (!free_(row, col)) {
      return false;
    }
    const int grid_col = cell_of(col);
    const int grid_row = cell_of(row);
    const int gx_end = std::min(grid_.cols(), grid_col + search_cells_ + 1);
    const int gy_end = std::min(grid_.rows(), grid_row + search_cells_ + 1);
    for (int gx = std::max(0, grid_col - search_cells_); gx < gx_end; ++gx) {
      for (int gy = std::max(0, grid_row - search_cells_); gy < gy_end; ++gy) {
        const std::int32_t sample_idx = grid_(gy, gx);
        if (sample_idx == -1) {
          continue;
        }
        const Pixel & prev = samples_[static_cast<std::size_t>(sample_idx)];
        const double dc = static_cast<double>(col - prev.col);
        const double dr = static_cast<double>(row - prev.row);
        if (std::sqrt(dc * dc + dr * dr) < radius_px_) {
          return false;
        }
      }
    }
    return true;
  }

  void add_sample(int col, int row)
  {
    const auto sample_idx = static_cast<std::int32_t>(samples_.size());
    samples_.push_back(Pixel{col, row});
    active_.push_back(sample_idx);
    grid_(cell_of(row), cell_of(col)) = sample_idx;
    cover(col, row);
  }

  // Once the sampling has ended, starts it again from every free pixel that no sample
  // covers, in row-major order, until none is left: each such pixel passes the acceptance
  // rule, becomes a sample and grows like the first. So free space that the annulus could
  // not reach (a region cut off by a band wider than 2r, a gap the 30 candidates missed)
  // gets its nodes too. Returns the number of new starts.
  std::size_t restart_where_uncovered(RandomEngine & engine)
  {
    std::size_t starts = 0;
    for (int row = 0; row < height_; ++row) {
      for (int col = 0; col < width_; ++col) {
        // Coverage only grows, so the pixels already passed stay covered or blocked.
        if (free_(row, col) && !covered_(row, col) && is_valid_sample(col, row)) {
          add_sample(col, row);
          grow(engine);
          ++starts;
        }
      }
    }
    return starts;
  }

  // Blind draws first, so that a seeded run that finds its first sample this way stays as
  // it was. When every draw misses (a map with little free space) and there are free pixels,
  // the first sample is drawn uniformly from the free pixels instead, so that such a map
  // still gets its nodes.
  bool place_first_sample(RandomEngine & engine, std::size_t free_pixels)
  {
    for (int attempt = 0; attempt < kFirstSampleDraws; ++attempt) {
      const int col = uniform_integer(engine, 0, width_);
      const int row = uniform_integer(engine, 0, height_);
      if (free_(row, col)) {
        add_sample(col, row);
        return true;
      }
    }
    if (free_pixels == 0) {
      return false;
    }
    std::size_t left = std::uniform_int_distribution<std::size_t>(0, free_pixels - 1)(engine);
    const std::uint8_t * cells = free_.data();
    for (std::size_t i = 0; i < free_.size(); ++i) {
      if (cells[i] && left-- == 0) {
        add_sample(static_cast<int>(i % static_cast<std::size_t>(width_)),
          static_cast<int>(i / static_cast<std::size_t>(width_)));
        return true;
      }
    }
    return false;
  }

  void grow(RandomEngine & engine)
  {
    const double two_pi = 2.0 * M_PI;
    while (!active_.empty()) {
      const int active_idx = uniform_integer(engine, 0, static_cast<int>(active_.size()));
      const Pixel center = samples_[static_cast<std::size_t>(active_[active_idx])];
      bool added = false;
      for (int attempt = 0; attempt < kCandidatesPerPick; ++attempt) {
        const double angle = uniform_real(engine, 0.0, two_pi);
        const double radius = uniform_real(engine, radius_px_, 2.0 * radius_px_);
        const double new_col = std::trunc(center.col + radius * std::cos(angle));
        const double new_row = std::trunc(center.row + radius * std::sin(angle));
        if (is_valid_sample(new_col, new_row)) {
          add_sample(static_cast<int>(new_col), static_cast<int>(new_row));
          added = true;
          break;
        }
      }
      if (!added) {
        active_[active_idx] = active_.back();
        active_.pop_back();
      }
    }
  }

private:
  int cell_of(int pixel) const
  {
    return static_cast<int>(std::floor(pixel / cell_size_px_));
  }

  // The pixels a sample rules out for later ones: those closer than r (is_valid_sample's
  // own distance test).
  void cover(int col, int row)
  {
    const int row_end = std::min(height_ - 1, row + cover_reach_);
    const int col_end = std::min(width_ - 1, col + cover_reach_);
    for (int r = std::max(0, row - cover_reach_); r <= row_end; ++r) {
      for (int c = std::max(0, col - cover_reach_); c <= col_end; ++c) {
        const double dc = static_cast<double>(c - col);
        const double dr = static_cast<double>(r - row);
        if (std::sqrt(dc * dc + dr * dr) < radius_px_) {
          covered_(r, c) = 1;
        }
      }
    }
  }

  // How many pixels a sample's cover reaches along each axis: r rounded up, at most the
  // image's larger side.
  static int cover_reach_for(double radius_px, int width, int height)
  {
    const double side = std::max(width, height);
    return static_cast<int>(std::min(std::ceil(radius_px), side));
  }

  const kr::Grid<std::uint8_t> & free_;
  int width_;
  int height_;
  double cell_size_px_;
  double radius_px_;
  int search_cells_;
  kr::Grid<std::int32_t> grid_;
  kr::Grid<std::uint8_t> covered_;  // 1 where a sample lies closer than r
  int cover_reach_;
  std::vector<Pixel> samples_;
  std::vector<std::int32_t> active_;
};

}  // namespace

std::vector<kr::NodeRecord> sample_nodes_in_free_space(
  const kr::Grid<float> & inflated_grid, double resolution, const kr::MapOrigin & origin,
  int img_width, int img_height, double node_spacing_m, RandomEngine & engine,
  std::ostream & diagnostics)
{
  kr::Grid<std::uint8_t> free(inflated_grid.rows(), inflated_grid.cols(), 0);
  std::size_t free_pixels = 0;
  for (std::size_t i = 0; i < inflated_grid.size(); ++i) {
    const bool is_free = inflated_grid.data()[i] < 0.5f;
    free.data()[i] = is_free ? 1 : 0;
    free_pixels += is_free ? 1 : 0;
  }
  if (free_pixels == 0) {
    kr::print_warning(diagnostics, "no free space available for Poisson sampling");
    return {};
  }

  // Nodes stand only where the cell of their written position is free too.
  const kr::Grid<std::uint8_t> standing =
    kr::LineCheck(inflated_grid, resolution, origin).standing_pixels();
  const auto standing_pixels = static_cast<std::size_t>(
    std::count(standing.data(), standing.data() + standing.size(), std::uint8_t{1}));
  PoissonDisk disk(standing, node_spacing_m, resolution);
  if (!disk.place_first_sample(engine, standing_pixels)) {
    kr::print_warning(diagnostics, "could not find initial free cell for Poisson sampling");
    return {};
  }
  disk.grow(engine);
  const std::size_t seed_samples = 1 + disk.restart_where_uncovered(engine);

  const kr::Grid<double> dist_to_blocked = kr::euclidean_distance_transform(free);
  std::vector<kr::NodeRecord> nodes;
  nodes.reserve(disk.samples().size());
  for (std::size_t index = 0; index < disk.samples().size(); ++index) {
    const Pixel & pixel = disk.samples()[index];
    const kr::MapPoint point =
      kr::image_to_map_frame(pixel.col, pixel.row, resolution, origin, img_width, img_height);
    kr::NodeRecord node;
    node.x = point.x;
    node.y = point.y;
    node.img_x = pixel.col;
    node.img_y = pixel.row;
    node.clearance_m = dist_to_blocked(pixel.row, pixel.col) * resolution;
    node.name = "grid_" + std::to_string(index);
    node.type = kr::kGridNodeType;
    nodes.push_back(std::move(node));
  }

  kr::print_metric(diagnostics, "poisson_seed_samples", seed_samples);
  kr::print_metric(diagnostics, "poisson_free_pixels", free_pixels);
  kr::print_metric(diagnostics, "poisson_min_spacing_px", disk.radius_px());
  kr::print_metric(diagnostics, "poisson_min_spacing_m", node_spacing_m);
  kr::print_metric(diagnostics, "poisson_accepted_samples", disk.samples().size());
  return nodes;
}

}  // namespace korvane_scatter

#include "korvane_route_builders/distance_transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace korvane_route_builders
{
namespace
{

// Column distance of a cell whose column holds no background cell. Stays far above any real
// distance after the +1 steps of the downward sweep (sides are at most 2^20).
constexpr std::int32_t kFar = std::int32_t{1} << 30;
constexpr std::int32_t kFarLimit = kFar / 2;

void check_size(const Grid<std::uint8_t> & mask)
{
  if (mask.rows() > kMaxDistanceTransformSide || mask.cols() > kMaxDistanceTransformSide ||
    mask.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
  {
    throw std::length_error("grid too large for the distance transform");
  }
}

// Second pass along one row: the lower envelope of the parabolas (q - v)^2 + f(v), f(v) the
// squared column distance, for the columns v that have a background cell.
//
// The envelope is kept exactly: the boundary between two parabolas v < u lies at
// s = num / den with num = f(u) + u^2 - f(v) - v^2 and den = 2 (u - v) > 0, and boundaries
// are compared by cross-multiplying, never by a rounded quotient. On a tie the parabola of
// the smaller column is kept: a parabola whose range shrinks to a single point is dropped
// (the boundary test uses <=), and a query exactly on a boundary stays with the left one.
//
// The working arrays are made once per transform and reused for every row.
class RowEnvelope
{
public:
  explicit RowEnvelope(int cols)
  : cols_(cols), v_(static_cast<std::size_t>(cols) + 1), f_(v_.size()), num_(v_.size()),
    den_(v_.size()) {}

  // Builds the envelope of the row's column distances; false when no column of the row has
  // a background cell.
  bool build(const std::int32_t * col_dist)
  {
    std::int32_t * v = v_.data();
    std::int64_t * f = f_.data();
    std::int64_t * num = num_.data();
    std::int64_t * den = den_.data();
    int k = -1;
    for (int q = 0; q < cols_; ++q) {
      const std::int32_t dq = col_dist[q];
      if (dq >= kFarLimit) {
        continue;
      }
      const std::int64_t fq = std::int64_t{dq} * dq;
      const std::int64_t q2 = std::int64_t{q} * q;
      std::int64_t s_num = 0;
      std::int64_t s_den = 1;
      while (k >= 0) {
        const std::int64_t vk = v[k];
        s_num = (fq + q2) - (f[k] + vk * vk);
        s_den = 2 * (q - vk);
        // Drop parabola k when the new one takes over at or before k's own left boundary.
        if (k > 0 && s_num * den[k] <= num[k] * s_den) {
          --k;
          continue;
        }
        break;
      }
      ++k;
      v[k] = q;
      f[k] = fq;
      num[k] = s_num;
      den[k] = s_den;
    }
    last_ = k;
    return k >= 0;
  }

  // Calls emit(q, squared distance, column of the nearest parabola) for q = 0 .. cols - 1.
  template <typename Emit>
  void query(Emit && emit) const
  {
    const std::int32_t * v = v_.data();
    const std::int64_t * f = f_.data();
    const std::int64_t * num = num_.data();
    const std::int64_t * den = den_.data();
    int k = 0;
    for (int q = 0; q < cols_; ++q) {
      // Move right while the next parabola's boundary lies strictly left of q.
      while (k < last_ && num[k + 1] < std::int64_t{q} * den[k + 1]) {
        ++k;
      }
      const std::int64_t dx = q - v[k];
      emit(q, dx * dx + f[k], v[k]);
    }
  }

private:
  int cols_;
  int last_ = -1;
  std::vector<std::int32_t> v_;    // columns of the parabolas, ascending
  std::vector<std::int64_t> f_;    // their squared column distances
  std::vector<std::int64_t> num_;  // left boundary of parabola k: num[k] / den[k] (k >= 1)
  std::vector<std::int64_t> den_;
};

// The transform, one row at a time, without a grid of column distances.
//
// First an upward sweep finds, for every cell, the distance along its column to the nearest
// background cell at or below it (kFar or more when there is none). Each row of these goes
// into the storage of the same row of the result (`Spill`), which is overwritten only after
// it was read. Then a downward sweep keeps the distance to the nearest background cell at or
// above in one row of working values, takes the nearer of the two (the upper one on a tie,
// so its row is known without storing it), and hands the row's envelope to `finish(r, ...)`,
// which writes the result row. All sweeps run over whole rows, in memory order.
template <typename Spill, typename Finish>
void sweep(const Grid<std::uint8_t> & mask, Spill && spill, Finish && finish)
{
  const int rows = mask.rows();
  const int cols = mask.cols();
  const auto n = static_cast<std::size_t>(cols);
  std::vector<std::int32_t> run(n, kFar);
  for (int r = rows - 1; r >= 0; --r) {
    const std::uint8_t * m = mask.row(r);
    std::int32_t * b = run.data();
    for (int c = 0; c < cols; ++c) {
      b[c] = m[c] ? b[c] + 1 : 0;
    }
    spill.store(r, b);
  }
  std::vector<std::int32_t> below(n);
  std::vector<std::int32_t> col_dist(n);
  std::vector<std::int32_t> near_row(n);
  std::fill(run.begin(), run.end(), kFar);
  RowEnvelope envelope(cols);
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t * m = mask.row(r);
    std::int32_t * a = run.data();
    std::int32_t * d = col_dist.data();
    std::int32_t * nr = near_row.data();
    spill.load(r, below.data());
    const std::int32_t * b = below.data();
    for (int c = 0; c < cols; ++c) {
      a[c] = m[c] ? a[c] + 1 : 0;
      const bool lower = b[c] < a[c];
      d[c] = lower ? b[c] : a[c];
      nr[c] = lower ? r + b[c] : r - a[c];
    }
    finish(r, envelope.build(d) ? &envelope : nullptr, nr);
  }
}

// Keeps the upward sweep's rows in the result grid's own rows: values of 8 bytes hold two
// of the 4-byte working values each, so half of every row suffices.
template <typename T>
struct SpillInto
{
  static_assert(sizeof(T) >= sizeof(std::int32_t), "a result row must hold a working row");
  Grid<T> & grid;

  void store(int r, const std::int32_t * values)
  {
    std::memcpy(static_cast<void *>(grid.row(r)), values,
      static_cast<std::size_t>(grid.cols()) * sizeof(std::int32_t));
  }
  void load(int r, std::int32_t * values) const
  {
    std::memcpy(values, static_cast<const void *>(grid.row(r)),
      static_cast<std::size_t>(grid.cols()) * sizeof(std::int32_t));
  }
};

template <typename T>
SpillInto<T> spill_into(Grid<T> & grid) {return SpillInto<T>{grid};}

}  // namespace

Grid<std::int64_t> squared_distance_transform(const Grid<std::uint8_t> & foreground)
{
  check_size(foreground);
  Grid<std::int64_t> out(foreground.rows(), foreground.cols());
  const int cols = foreground.cols();
  sweep(foreground, spill_into(out),
    [&](int r, const RowEnvelope * envelope, const std::int32_t *) {
      std::int64_t * o = out.row(r);
      if (envelope == nullptr) {
        std::fill(o, o + cols, kNoBackground);
        return;
      }
      envelope->query([o](int q, std::int64_t d2, std::int32_t) {o[q] = d2;});
    });
  return out;
}

DistanceTransformWithNearest squared_distance_transform_with_nearest(
  const Grid<std::uint8_t> & foreground)
{
  check_size(foreground);
  DistanceTransformWithNearest result;
  result.squared_distance = Grid<std::int64_t>(foreground.rows(), foreground.cols());
  result.nearest = Grid<std::int32_t>(foreground.rows(), foreground.cols());
  const int cols = foreground.cols();
  sweep(foreground, spill_into(result.nearest),
    [&](int r, const RowEnvelope * envelope, const std::int32_t * near_row) {
      std::int64_t * o = result.squared_distance.row(r);
      std::int32_t * n = result.nearest.row(r);
      if (envelope == nullptr) {
        std::fill(o, o + cols, kNoBackground);
        std::fill(n, n + cols, kNoNearestCell);
        return;
      }
      const std::int64_t row_cells = cols;
      envelope->query([o, n, near_row, row_cells](int q, std::int64_t d2, std::int32_t v) {
          o[q] = d2;
          n[q] = static_cast<std::int32_t>(near_row[v] * row_cells + v);
        });
    });
  return result;
}

Grid<double> euclidean_distance_transform(const Grid<std::uint8_t> & foreground)
{
  check_size(foreground);
  Grid<double> out(foreground.rows(), foreground.cols());
  const int cols = foreground.cols();
  sweep(foreground, spill_into(out),
    [&](int r, const RowEnvelope * envelope, const std::int32_t *) {
      double * o = out.row(r);
      if (envelope == nullptr) {
        std::fill(o, o + cols, std::numeric_limits<double>::infinity());
        return;
      }
      envelope->query(
        [o](int q, std::int64_t d2, std::int32_t) {o[q] = std::sqrt(static_cast<double>(d2));});
    });
  return out;
}

}  // namespace korvane_route_builders

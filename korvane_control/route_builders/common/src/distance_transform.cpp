#include "korvane_route_builders/distance_transform.hpp"

#include <cmath>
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

void check_size(const Grid<std::uint8_t> & mask)
{
  if (mask.rows() > kMaxDistanceTransformSide || mask.cols() > kMaxDistanceTransformSide ||
    mask.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
  {
    throw std::length_error("grid too large for the distance transform");
  }
}

// First pass: for every cell the distance, along its column, to the nearest background cell
// of that column (kFar or more when the column has none), and with kWithNearest that cell's
// row. On a tie the upper cell (smaller row) is kept.
template <bool kWithNearest>
void column_pass(
  const Grid<std::uint8_t> & mask, Grid<std::int32_t> & dist, Grid<std::int32_t> * near_row)
{
  const int rows = mask.rows();
  const int cols = mask.cols();
  // Downward sweep: distance to the nearest background cell at or above.
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t * m = mask.row(r);
    std::int32_t * d = dist.row(r);
    const std::int32_t * above = r > 0 ? dist.row(r - 1) : nullptr;
    for (int c = 0; c < cols; ++c) {
      const std::int32_t prev = above ? above[c] : kFar;
      d[c] = m[c] ? prev + 1 : 0;
    }
  }
  // Upward sweep: the nearest background cell below replaces the one above only when it is
  // strictly nearer.
  std::vector<std::int32_t> below(static_cast<std::size_t>(cols), kFar);
  for (int r = rows - 1; r >= 0; --r) {
    const std::uint8_t * m = mask.row(r);
    std::int32_t * d = dist.row(r);
    std::int32_t * b = below.data();
    if (kWithNearest) {
      std::int32_t * nr = near_row->row(r);
      for (int c = 0; c < cols; ++c) {
        b[c] = m[c] ? b[c] + 1 : 0;
        if (b[c] < d[c]) {
          d[c] = b[c];
          nr[c] = r + b[c];
        } else {
          nr[c] = r - d[c];
        }
      }
    } else {
      for (int c = 0; c < cols; ++c) {
        b[c] = m[c] ? b[c] + 1 : 0;
        d[c] = b[c] < d[c] ? b[c] : d[c];
      }
    }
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
struct Envelope
{
  std::vector<std::int32_t> v;    // columns of the parabolas, ascending
  std::vector<std::int64_t> f;    // their squared column distances
  std::vector<std::int64_t> num;  // left boundary of parabola k: num[k] / den[k] (k >= 1)
  std::vector<std::int64_t> den;

  explicit Envelope(int n)
  : v(static_cast<std::size_t>(n)), f(static_cast<std::size_t>(n)),
    num(static_cast<std::size_t>(n)), den(static_cast<std::size_t>(n)) {}
};

template <bool kWithNearest>
void row_pass(
  int cols, const std::int32_t * col_dist, const std::int32_t * col_near_row,
  std::int64_t * out, std::int32_t * out_near, Envelope & env)
{
  std::int32_t * v = env.v.data();
  std::int64_t * f = env.f.data();
  std::int64_t * num = env.num.data();
  std::int64_t * den = env.den.data();
  const std::int32_t far_limit = kFar / 2;

  int k = -1;
  for (int q = 0; q < cols; ++q) {
    const std::int32_t dq = col_dist[q];
    if (dq >= far_limit) {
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

  if (k < 0) {
    for (int q = 0; q < cols; ++q) {
      out[q] = kNoBackground;
      if (kWithNearest) {
        out_near[q] = kNoNearestCell;
      }
    }
    return;
  }

  const int last = k;
  k = 0;
  for (int q = 0; q < cols; ++q) {
    // Move right while the next parabola's boundary lies strictly left of q.
    while (k < last && num[k + 1] < std::int64_t{q} * den[k + 1]) {
      ++k;
    }
    const std::int64_t dx = q - v[k];
    out[q] = dx * dx + f[k];
    if (kWithNearest) {
      out_near[q] = static_cast<std::int32_t>(
        static_cast<std::int64_t>(col_near_row[v[k]]) * cols + v[k]);
    }
  }
}

template <bool kWithNearest>
void transform(
  const Grid<std::uint8_t> & mask, Grid<std::int64_t> & out, Grid<std::int32_t> * out_near)
{
  check_size(mask);
  const int rows = mask.rows();
  const int cols = mask.cols();
  out = Grid<std::int64_t>(rows, cols);
  if (mask.empty()) {
    if (kWithNearest) {
      *out_near = Grid<std::int32_t>(rows, cols);
    }
    return;
  }
  Grid<std::int32_t> col_dist(rows, cols);
  Grid<std::int32_t> near_row;
  if (kWithNearest) {
    near_row = Grid<std::int32_t>(rows, cols);
    *out_near = Grid<std::int32_t>(rows, cols);
  }
  column_pass<kWithNearest>(mask, col_dist, kWithNearest ? &near_row : nullptr);
  Envelope env(cols);
  for (int r = 0; r < rows; ++r) {
    row_pass<kWithNearest>(
      cols, col_dist.row(r), kWithNearest ? near_row.row(r) : nullptr, out.row(r),
      kWithNearest ? out_near->row(r) : nullptr, env);
  }
}

}  // namespace

Grid<std::int64_t> squared_distance_transform(const Grid<std::uint8_t> & foreground)
{
  Grid<std::int64_t> out;
  transform<false>(foreground, out, nullptr);
  return out;
}

DistanceTransformWithNearest squared_distance_transform_with_nearest(
  const Grid<std::uint8_t> & foreground)
{
  DistanceTransformWithNearest result;
  transform<true>(foreground, result.squared_distance, &result.nearest);
  return result;
}

Grid<double> euclidean_distance_transform(const Grid<std::uint8_t> & foreground)
{
  const Grid<std::int64_t> squared = squared_distance_transform(foreground);
  Grid<double> out(squared.rows(), squared.cols());
  const std::int64_t * in = squared.data();
  double * o = out.data();
  for (std::size_t i = 0; i < squared.size(); ++i) {
    o[i] = in[i] == kNoBackground ? std::numeric_limits<double>::infinity() :
      std::sqrt(static_cast<double>(in[i]));
  }
  return out;
}

}  // namespace korvane_route_builders

#include "korvane_scatter/segment_check.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvane_scatter
{
namespace kr = korvane_route_builders;

std::int64_t metric_sample_steps(
  const kr::PixelPoint & a, const kr::PixelPoint & b, double resolution, double step_m)
{
  const double dx = b.col - a.col;
  const double dy = b.row - a.row;
  const double line_length_px = std::sqrt(dx * dx + dy * dy);
  // The product first, then the quotient: 3 px at 0.1 m is 0.30000000000000004 m, which
  // takes 16 intervals of 0.02 m, not 15.
  const double metres = line_length_px * resolution;
  const double intervals = std::ceil(metres / step_m);
  // A count beyond 64 bits (an absurd resolution) cannot be walked; converting it would be
  // undefined and, where it saturates, a walk that never ends.
  if (!(intervals < 9223372036854775808.0)) {
    throw std::overflow_error("segment too long to check for collisions");
  }
  return std::max<std::int64_t>(2, static_cast<std::int64_t>(intervals));
}

}  // namespace korvane_scatter

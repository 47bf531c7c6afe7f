#include "korvane_skeleton/segment_check.hpp"

#include <algorithm>
#include <cstdlib>

namespace korvane_skeleton
{
namespace kr = korvane_route_builders;

std::int64_t segment_sample_steps(
  const kr::PixelPoint & a, const kr::PixelPoint & b, double resolution,
  double collision_check_step_m)
{
  const std::int64_t span = std::max<std::int64_t>(
    1, std::max(std::abs(std::int64_t{b.col} - a.col), std::abs(std::int64_t{b.row} - a.row)));
  const double pixels_per_step = collision_check_step_m / resolution;
  // Beyond the longest span a grid can have, a larger step changes nothing; the bound keeps
  // the conversion defined (a NaN or a quotient below 1 is one pixel per step).
  std::int64_t step_size = 1;
  if (pixels_per_step >= 1.0) {
    step_size = pixels_per_step < 4.0e18 ? static_cast<std::int64_t>(pixels_per_step) :
      std::int64_t{4000000000000000000};
  }
  return std::max<std::int64_t>(1, span / step_size);
}

}  // namespace korvane_skeleton

// The beams of one laser scan as plain arrays, and the walk over the usable ones.
#pragma once

#include <cmath>
#include <cstddef>

namespace korvane_lidar
{

// One scan's geometry and samples, borrowed from the message that holds them.
struct BeamScan
{
  float angle_min = 0.0f;
  float angle_increment = 0.0f;
  float range_min = 0.0f;
  float range_max = 0.0f;
  const float * ranges = nullptr;
  std::size_t range_count = 0;
  const float * intensities = nullptr;
  std::size_t intensity_count = 0;

  // Intensities count only when there is exactly one per range.
  bool has_intensities() const {return intensity_count == range_count;}
};

// Calls visit(index, angle, range) for every beam whose range is finite and lies within the
// scan's own limits, both ends included. The angle is kept in double: it starts at angle_min
// and grows by the widened increment after every beam, used or not, so long scans do not
// collect single-precision rounding from beam to beam.
template<typename Visit>
void walk_beams(const BeamScan & scan, Visit && visit)
{
  const double step = static_cast<double>(scan.angle_increment);
  double angle = static_cast<double>(scan.angle_min);
  for (std::size_t i = 0; i < scan.range_count; ++i, angle += step) {
    const float r = scan.ranges[i];
    if (std::isfinite(r) && r >= scan.range_min && r <= scan.range_max) {
      visit(i, angle, r);
    }
  }
}

}  // namespace korvane_lidar

/*
 * Lays two lidar scans into one ring of equal angular bins around the base frame's origin and
 * keeps the nearest return per bin. bin_count_for and neighbor_window_bins_for turn settings in
 * degrees into bin counts and throw for unusable ones. merge runs bin_scan for the front and then
 * the back scan over the same bins, after which neighbor_filter can clear isolated returns. A bin
 * without a return holds infinity and intensity 0.
 */
#include "korvane_lidar/scan_merger.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "korvane_common/number_text.hpp"

namespace korvane_lidar
{

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr float kNoReturn = std::numeric_limits<float>::infinity();

[[noreturn]] void refuse(const char * name, double value, const std::string & why)
{
  throw std::invalid_argument(
          std::string(name) + "=" + korvane_common::format_general(value) + ": " + why);
}

// Index of a bin `offset` places from `bin`, wrapping around the circle.
std::int32_t wrap(std::int64_t bin, std::int64_t offset, std::int32_t count)
{
  // The remainder of a negative sum is negative in C++: one place before bin 0 of 720 gives -1,
  // which becomes 719.
  const std::int64_t i = (bin + offset) % count;
  return static_cast<std::int32_t>(i < 0 ? i + count : i);
}

}  // namespace

// Divides the full circle by the resolution and rounds to the nearest whole number: 0.7 degrees
// gives 514.29 and so 514 bins. Refusing less than 0.5 bins keeps the result from rounding to 0,
// which wrap would divide by.
std::int32_t bin_count_for(double output_resolution_deg)
{
  const char * name = "output_resolution_deg";
  if (!std::isfinite(output_resolution_deg)) {
    refuse(name, output_resolution_deg, "the output resolution must be a finite number of degrees");
  }
  if (output_resolution_deg <= 0.0) {
    refuse(name, output_resolution_deg, "the output resolution must be above 0 degrees");
  }
  const double bins = kTwoPi / (output_resolution_deg * kPi / 180.0);
  if (bins < 0.5) {
    refuse(name, output_resolution_deg, "gives fewer than one output bin");
  }
  const double rounded = std::round(bins);
  // Also refuses infinity, which a tiny resolution can produce, before the cast to 32 bits.
  if (!(rounded <= kMaxBinCount)) {
    refuse(name, output_resolution_deg,
      "gives more than " + std::to_string(kMaxBinCount) + " output bins");
  }
  return static_cast<std::int32_t>(rounded);
}

std::int32_t neighbor_window_bins_for(double neighbor_window_deg, double output_resolution_deg)
{
  // Rounded up, so a window of 1.2 degrees over 0.5-degree bins spans 3 bins. The range check
  // comes before the cast, and NaN and infinity fail it.
  const double bins = std::ceil(neighbor_window_deg / output_resolution_deg);
  if (!(bins >= -2147483648.0 && bins <= 2147483647.0)) {
    refuse("neighbor_window_deg", neighbor_window_deg,
      "the neighbour window must be finite and span no more bins than a 32-bit int holds");
  }
  return static_cast<std::int32_t>(bins);
}

ScanMerger::ScanMerger(const MergeSettings & settings)
: settings_(settings)
{
}

MergedBins ScanMerger::merge(const BeamScan & front, const BeamScan & back) const
{
  const auto count = static_cast<std::size_t>(settings_.bin_count);
  MergedBins bins{std::vector<float>(count, kNoReturn), std::vector<float>(count, 0.0f)};
  bin_scan(front, settings_.front, bins);
  bin_scan(back, settings_.back, bins);
  if (settings_.min_neighbors > 0) {
    return neighbor_filter(bins);
  }
  return bins;
}

void ScanMerger::bin_scan(const BeamScan & scan, const MountPose & mount, MergedBins & bins) const
{
  const bool with_intensity = scan.has_intensities();
  const bool intensity_test = with_intensity && settings_.min_intensity > 0.0;
  const auto min_intensity = static_cast<float>(settings_.min_intensity);
  const double half = settings_.valid_half_angle;
  const std::int32_t count = settings_.bin_count;
  walk_beams(scan, [&](std::size_t i, double angle, float range) {
      if (intensity_test && scan.intensities[i] < min_intensity) {
        return;
      }
      // The field of view is judged in the lidar's own frame: the mount yaw plays no part.
      double own = std::fmod(angle, kTwoPi);
      // fmod keeps the sign of the angle, so -10 degrees is moved to 350. With a half angle of
      // 103, angles from 0 to 103 and from 257 to 360 pass.
      if (own < 0.0) {
        own += kTwoPi;
      }
      if (!(own <= half || own >= kTwoPi - half)) {
        return;
      }
      const double r = range;
      const double x = r * std::cos(mount.yaw + angle) + mount.x;
      const double y = r * std::sin(mount.yaw + angle) + mount.y;
      const double distance = std::hypot(x, y);
      // The point (1.0, 0.2) has a bearing of about 11.31 degrees; adding 180 and dividing by
      // 0.5-degree bins gives slot 382.6 and thus bin 382.
      const double slot = (std::atan2(y, x) + kPi) / settings_.resolution;
      // Only a mount pose or scan angle that is not finite (which the node refuses) makes the
      // slot so; such a point has no bin.
      if (!std::isfinite(slot)) {
        return;
      }
      // A bearing of exactly +pi lands on bin_count and wraps to bin 0.
      const std::int32_t bin = wrap(static_cast<std::int64_t>(slot), 0, count);
      const auto d = static_cast<float>(distance);
      // An empty bin holds infinity, so the first finite distance enters it. On equal distances
      // the earlier one stays, which favours the front scan.
      if (d < bins.ranges[bin]) {
        bins.ranges[bin] = d;
        if (with_intensity) {
          bins.intensities[bin] = scan.intensities[i];
        }
      }
    });
}

// Keeps a finite bin only when enough bins within the window on either side have a similar range:
// next to 2.0 m with a tolerance of 0.3 m, 2.2 counts and 2.5 does not. Results go into a new set
// of bins, so clearing one bin does not change the verdict on its neighbours.
MergedBins ScanMerger::neighbor_filter(const MergedBins & bins) const
{
  const std::int32_t count = settings_.bin_count;
  const std::int32_t needed = settings_.min_neighbors;
  const auto & ranges = bins.ranges;
  const auto close_to = [&](std::int32_t bin, float h) {
      return std::isfinite(ranges[bin]) &&
             static_cast<double>(std::fabs(ranges[bin] - h)) <= settings_.neighbor_dist_tol;
    };
  MergedBins kept{std::vector<float>(ranges.size(), kNoReturn),
    std::vector<float>(ranges.size(), 0.0f)};
  for (std::int32_t k = 0; k < count; ++k) {
    const float h = ranges[k];
    if (!std::isfinite(h)) {
      continue;
    }
    std::int32_t m = 0;
    for (std::int64_t l = 1; l <= settings_.neighbor_window_bins && m < needed; ++l) {
      if (close_to(wrap(k, -l, count), h)) {
        ++m;
      }
      if (m < needed && close_to(wrap(k, l, count), h)) {
        ++m;
      }
    }
    if (m >= needed) {
      kept.ranges[k] = h;
      kept.intensities[k] = bins.intensities[k];
    }
  }
  return kept;
}

}  // namespace korvane_lidar

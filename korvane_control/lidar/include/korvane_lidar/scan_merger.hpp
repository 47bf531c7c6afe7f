// Merging a front and a back lidar scan into one scan around the robot base, in equal
// angular bins that keep the nearest point (no ROS types).
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_lidar/beam_walk.hpp"

namespace korvane_lidar
{

// A lidar's fixed mounting pose in the base frame (m, m, rad).
struct MountPose
{
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
};

struct MergeSettings
{
  MountPose front;
  MountPose back;
  double valid_half_angle = 0.0;  // rad, around each lidar's own forward axis
  double resolution = 0.0;  // rad per output bin
  std::int32_t bin_count = 1;
  double min_intensity = 0.0;  // beams below it are dropped when it is above 0
  std::int32_t min_neighbors = 0;  // 0 or less: no neighbour filter
  std::int32_t neighbor_window_bins = 0;
  double neighbor_dist_tol = 0.0;  // m
};

// The bins of one merged scan: bin i covers bearings from -pi + i * resolution on.
struct MergedBins
{
  std::vector<float> ranges;  // +infinity where no point landed
  std::vector<float> intensities;
};

// The most output bins a merge serves: 1,000,000 bins (0.00036 degrees each) are far finer
// than any lidar, and each merge allocates and walks them all.
constexpr std::int32_t kMaxBinCount = 1000000;

// Output bins for a resolution in degrees: 360 / resolution rounded, halves away from zero.
// Throws std::invalid_argument naming the parameter when the value is not finite or gives
// fewer than one bin or more than kMaxBinCount.
std::int32_t bin_count_for(double output_resolution_deg);

// Half width of the neighbour window in bins: the smallest integer not below
// window / resolution. Throws std::invalid_argument when that is not finite or beyond int32.
std::int32_t neighbor_window_bins_for(double neighbor_window_deg, double output_resolution_deg);

class ScanMerger
{
public:
  explicit ScanMerger(const MergeSettings & settings);

  // Bins the front scan, then the back scan, and applies the neighbour filter. The nearest
  // point keeps a bin; on equal distances the earlier one (front first, lower beam first).
  MergedBins merge(const BeamScan & front, const BeamScan & back) const;

  const MergeSettings & settings() const {return settings_;}

private:
  void bin_scan(const BeamScan & scan, const MountPose & mount, MergedBins & bins) const;
  MergedBins neighbor_filter(const MergedBins & bins) const;

  MergeSettings settings_;
};

}  // namespace korvane_lidar

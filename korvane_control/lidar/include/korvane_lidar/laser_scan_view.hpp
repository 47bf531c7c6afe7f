// A LaserScan message seen as the plain beam arrays and geometry of the lidar classes.
#pragma once

#include "korvane_lidar/beam_walk.hpp"
#include "korvane_lidar/scan_check.hpp"
#include "sensor_msgs/msg/laser_scan.hpp"

namespace korvane_lidar
{

// Borrows the message's arrays: the view lives no longer than the message.
inline BeamScan beam_scan_of(const sensor_msgs::msg::LaserScan & scan)
{
  BeamScan view;
  view.angle_min = scan.angle_min;
  view.angle_increment = scan.angle_increment;
  view.range_min = scan.range_min;
  view.range_max = scan.range_max;
  view.ranges = scan.ranges.data();
  view.range_count = scan.ranges.size();
  view.intensities = scan.intensities.data();
  view.intensity_count = scan.intensities.size();
  return view;
}

inline ScanGeometry scan_geometry_of(const sensor_msgs::msg::LaserScan & scan)
{
  return {scan.angle_min, scan.angle_increment, scan.range_min, scan.range_max,
    scan.ranges.size()};
}

}  // namespace korvane_lidar

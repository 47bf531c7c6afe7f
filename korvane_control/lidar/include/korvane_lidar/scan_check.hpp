// The geometry every lidar node needs before it works on a scan (no ROS types). A scan whose
// angles or range limits are not numbers would place its beams nowhere: the retimer would
// publish a NaN angle_max, the merge would lose its beams without a word and the gate would
// judge no point at all.
#pragma once

#include <optional>
#include <string>

#include "korvane_lidar/log_sink.hpp"

namespace korvane_lidar
{

// The fields of a scan that say where its beams point and which ranges count.
struct ScanGeometry
{
  float angle_min = 0.0f;
  float angle_max = 0.0f;
  float angle_increment = 0.0f;
  float range_min = 0.0f;
  float range_max = 0.0f;
};

// The first field no node can work with, named with its value, e.g. "angle_increment is 0,
// not a finite number above 0"; nothing for a usable scan. The angles and the range limits
// must be finite, and the increment above 0.
std::optional<std::string> scan_geometry_problem(const ScanGeometry & scan);

// Drops the scans whose geometry is unusable, with one warning per 5 s of the node clock
// however many such scans come.
class ScanGeometryCheck
{
public:
  ScanGeometryCheck(LogSink log, ClockNs now_ns);

  // True for a usable scan. Otherwise false; the warning names the field and its value.
  bool accept(const ScanGeometry & scan);

private:
  LogSink log_;
  ClockNs now_ns_;
  LogThrottle throttle_;
};

}  // namespace korvane_lidar

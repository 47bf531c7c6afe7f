// The geometry every lidar node needs before it works on a scan (no ROS types). A scan whose
// first angle or increment is not a number would place its beams nowhere: the retimer would
// publish a NaN angle_max, the merge would lose its beams without a word and the gate would
// judge no point at all. A range limit that is NaN would fail every range test in silence, and
// a negative range_min would let ranges below 0 count as returns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "korvane_lidar/log_sink.hpp"

namespace korvane_lidar
{

// The fields of a scan that say where its beams point and which ranges count. angle_max is
// not among them: the beams are placed from angle_min, the increment and their number alone,
// and the retimer writes angle_max afresh.
struct ScanGeometry
{
  float angle_min = 0.0f;
  float angle_increment = 0.0f;
  float range_min = 0.0f;
  float range_max = 0.0f;
  std::size_t beam_count = 0;
};

// angle_max of a scan of `count` beams: one fused multiply-add in single precision.
float last_beam_angle(float angle_min, float angle_increment, std::size_t count);

// The first field no node can work with, named with its value, e.g. "angle_increment is nan,
// not a finite number"; nothing for a usable scan. The first angle and the increment must be
// finite; any sign of increment serves (a lidar that sweeps clockwise counts down, a single
// beam may carry 0). range_min must be a finite number of 0 or more; range_max a number, and
// +inf is an open end. Last, the angle of the last beam, computed as the retimer writes
// angle_max, must be finite: an increment so large that it overflows a float
// ("angle_max is inf, not a finite number, for 1000 beams") spreads the beams over no
// meaningful circle.
std::optional<std::string> scan_geometry_problem(const ScanGeometry & scan);

// Drops the scans whose geometry is unusable, with one warning per 5 s of the node clock
// however many such scans come.
class ScanGeometryCheck
{
public:
  // `what` names the scans in the warning: "Dropping <what>: <problem>".
  ScanGeometryCheck(LogSink log, ClockNs now_ns, std::string what = "scan");

  // True for a usable scan. Otherwise false; the warning names the field and its value.
  bool accept(const ScanGeometry & scan);

private:
  LogSink log_;
  ClockNs now_ns_;
  std::string what_;
  LogThrottle throttle_;
};

}  // namespace korvane_lidar

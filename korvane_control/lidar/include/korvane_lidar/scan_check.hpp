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
// not among them: the beams are placed from angle_min and the increment alone, and the
// retimer writes angle_max afresh.
struct ScanGeometry
{
  float angle_min = 0.0f;
  float angle_increment = 0.0f;
  float range_min = 0.0f;
  float range_max = 0.0f;
};

// The first field no node can work with, named with its value, e.g. "angle_increment is nan,
// not a finite number"; nothing for a usable scan. The first angle and the increment must be
// finite; any sign of increment serves (a lidar that sweeps clockwise counts down, a single
// beam may carry 0). range_min must be a finite number of 0 or more; range_max a number, and
// +inf is an open end.
std::optional<std::string> scan_geometry_problem(const ScanGeometry & scan);

// The problem of a scan of `count` beams whose last beam's angle, computed as the retimer
// writes angle_max, is not finite (an increment so large that the angle overflows a float);
// nothing when it is finite.
std::optional<std::string> last_beam_angle_problem(float angle_max, std::size_t count);

// Drops the scans whose geometry is unusable, with one warning per 5 s of the node clock
// however many such scans come.
class ScanGeometryCheck
{
public:
  // `what` names the scans in the warning: "Dropping <what>: <problem>".
  ScanGeometryCheck(LogSink log, ClockNs now_ns, std::string what = "scan");

  // True for a usable scan. Otherwise false; the warning names the field and its value.
  bool accept(const ScanGeometry & scan);
  // True when there is no problem; otherwise false, with the warning for this one.
  bool accept(const std::optional<std::string> & problem);

private:
  LogSink log_;
  ClockNs now_ns_;
  std::string what_;
  LogThrottle throttle_;
};

}  // namespace korvane_lidar

#include "korvane_lidar/scan_check.hpp"

#include <cmath>
#include <utility>

#include "korvane_common/number_text.hpp"

namespace korvane_lidar
{

namespace
{

constexpr std::int64_t kFiveSeconds = 5000000000;

std::string named(const char * field, float value, const char * why)
{
  return std::string(field) + " is " + korvane_common::format_general(value) + ", " + why;
}

}  // namespace

std::optional<std::string> scan_geometry_problem(const ScanGeometry & scan)
{
  const char * const kNotFinite = "not a finite number";
  if (!std::isfinite(scan.angle_min)) {
    return named("angle_min", scan.angle_min, kNotFinite);
  }
  if (!std::isfinite(scan.angle_max)) {
    return named("angle_max", scan.angle_max, kNotFinite);
  }
  if (!(std::isfinite(scan.angle_increment) && scan.angle_increment > 0.0f)) {
    return named("angle_increment", scan.angle_increment, "not a finite number above 0");
  }
  if (!std::isfinite(scan.range_min)) {
    return named("range_min", scan.range_min, kNotFinite);
  }
  if (!std::isfinite(scan.range_max)) {
    return named("range_max", scan.range_max, kNotFinite);
  }
  return std::nullopt;
}

ScanGeometryCheck::ScanGeometryCheck(LogSink log, ClockNs now_ns)
: log_(std::move(log)), now_ns_(std::move(now_ns)), throttle_(kFiveSeconds)
{
}

bool ScanGeometryCheck::accept(const ScanGeometry & scan)
{
  const auto problem = scan_geometry_problem(scan);
  if (!problem) {
    return true;
  }
  if (throttle_.admit(now_ns_())) {
    log_(LogLevel::Warn, "Dropping scan: " + *problem);
  }
  return false;
}

}  // namespace korvane_lidar

/*
 * Finds the first field that makes a scan's geometry unusable and turns it into a warning.
 * ScanGeometryCheck::accept asks scan_geometry_problem, where no text means a usable scan. Only
 * the throttle changes between scans, so earlier scans affect the logging but never the verdict.
 */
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

// Needs a count of 1 or more, as the unsigned count - 1 wraps at 0. Five beams from -1.0 in steps
// of 0.5 end at 4 * 0.5 - 1.0 = 1.0.
float last_beam_angle(float angle_min, float angle_increment, std::size_t count)
{
  // Written out as one fused operation: the build keeps the compiler from fusing on its own.
  return std::fmaf(angle_increment, static_cast<float>(count - 1), angle_min);
}

std::optional<std::string> scan_geometry_problem(const ScanGeometry & scan)
{
  const char * const kNotFinite = "not a finite number";
  const char * const kNotANumber = "not a number";
  if (!std::isfinite(scan.angle_min)) {
    return named("angle_min", scan.angle_min, kNotFinite);
  }
  if (!std::isfinite(scan.angle_increment)) {
    return named("angle_increment", scan.angle_increment, kNotFinite);
  }
  // NaN fails isfinite too, so it is tested first to get its own wording.
  if (std::isnan(scan.range_min)) {
    return named("range_min", scan.range_min, kNotANumber);
  }
  // A range below 0 would count as a return and place its point behind the lidar.
  if (!std::isfinite(scan.range_min)) {
    return named("range_min", scan.range_min, kNotFinite);
  }
  if (scan.range_min < 0.0f) {
    return named("range_min", scan.range_min, "below 0");
  }
  if (std::isnan(scan.range_max)) {
    return named("range_max", scan.range_max, kNotANumber);
  }
  // One beam lies at angle_min, already found finite; 0 beams must not reach last_beam_angle.
  if (scan.beam_count > 1) {
    const float angle_max =
      last_beam_angle(scan.angle_min, scan.angle_increment, scan.beam_count);
    if (!std::isfinite(angle_max)) {
      return named("angle_max", angle_max, kNotFinite) + ", for " +
             std::to_string(scan.beam_count) + " beams";
    }
  }
  return std::nullopt;
}

ScanGeometryCheck::ScanGeometryCheck(LogSink log, ClockNs now_ns, std::string what)
: log_(std::move(log)), now_ns_(std::move(now_ns)), what_(std::move(what)),
  throttle_(kFiveSeconds)
{
}

bool ScanGeometryCheck::accept(const ScanGeometry & scan)
{
  const std::optional<std::string> problem = scan_geometry_problem(scan);
  if (!problem) {
    return true;
  }
  // Thins the warning, not the drop: bad scans at 0, 3 and 6 s all return false, with lines at 0
  // and 6 s.
  if (throttle_.admit(now_ns_())) {
    log_(LogLevel::Warn, "Dropping " + what_ + ": " + *problem);
  }
  return false;
}

}  // namespace korvane_lidar

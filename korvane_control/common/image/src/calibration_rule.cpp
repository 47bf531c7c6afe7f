#include "korvane_common/calibration_rule.hpp"

#include <charconv>
#include <cmath>

namespace korvane_common
{
namespace
{

// The span of frame sizes one side may have: the stated size, or any from 1 to the widest.
struct SideRange
{
  double narrowest;
  double widest;
};

SideRange side_range(const std::optional<double> & stated)
{
  if (stated) {
    return {*stated, *stated};
  }
  return {1.0, static_cast<double>(kWidestFrame)};
}

bool whole_frame_side(double side)
{
  return std::isfinite(side) && side >= 1.0 && side <= kWidestFrame && std::floor(side) == side;
}

bool focal_ok(double f, const SideRange & side)
{
  return std::isfinite(f) && f > 0.0 && f >= side.narrowest / 100.0 && f <= side.widest * 100.0;
}

bool centre_ok(double c, const SideRange & side)
{
  return std::isfinite(c) && std::fabs(c) <= side.widest * 10.0;
}

// The shortest text that reads back as `value` ("64000.01", "4097", "1e+300"), so that a
// refused value never reads like an accepted neighbour.
std::string shortest_text(double value)
{
  if (std::isnan(value)) {
    return "nan";
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

std::optional<CalibrationProblem> calibration_problem(
  double fx, double fy, double cx, double cy, const StatedSize & size,
  const std::vector<double> & distortion)
{
  if (size.width && !whole_frame_side(*size.width)) {
    return CalibrationProblem{"image_width", *size.width, {}};
  }
  if (size.height && !whole_frame_side(*size.height)) {
    return CalibrationProblem{"image_height", *size.height, {}};
  }
  const SideRange width = side_range(size.width);
  const SideRange height = side_range(size.height);
  if (!focal_ok(fx, width)) {
    return CalibrationProblem{"fx", fx, {}};
  }
  if (!focal_ok(fy, height)) {
    return CalibrationProblem{"fy", fy, {}};
  }
  if (!centre_ok(cx, width)) {
    return CalibrationProblem{"cx", cx, {}};
  }
  if (!centre_ok(cy, height)) {
    return CalibrationProblem{"cy", cy, {}};
  }
  for (std::size_t i = 0; i < distortion.size(); ++i) {
    const double d = distortion[i];
    if (!std::isfinite(d) || std::fabs(d) > 10.0) {
      return CalibrationProblem{"distortion_coefficients[" + std::to_string(i) + "]", d, {}};
    }
  }
  return std::nullopt;
}

std::string describe(const CalibrationProblem & problem)
{
  return problem.field + "=" + (problem.word.empty() ? shortest_text(problem.value) : problem.word);
}

}  // namespace korvane_common

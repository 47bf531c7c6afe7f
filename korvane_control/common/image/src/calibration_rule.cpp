#include "korvane_common/calibration_rule.hpp"

#include <cmath>

#include "korvane_common/number_text.hpp"

namespace korvane_common
{

std::optional<CalibrationProblem> calibration_problem(
  double fx, double fy, double cx, double cy, double image_width,
  const std::vector<double> & distortion)
{
  const bool stated = std::isfinite(image_width) && image_width > 0.0;
  const double narrowest = stated ? image_width : 1.0;
  const double widest = stated ? image_width : static_cast<double>(kWidestFrame);

  const auto focal_ok = [&](double f) {
      return std::isfinite(f) && f > 0.0 && f >= narrowest / 100.0 && f <= widest * 100.0;
    };
  const auto centre_ok = [&](double c) {
      return std::isfinite(c) && std::fabs(c) <= widest * 10.0;
    };
  if (!focal_ok(fx)) {
    return CalibrationProblem{"fx", fx};
  }
  if (!focal_ok(fy)) {
    return CalibrationProblem{"fy", fy};
  }
  if (!centre_ok(cx)) {
    return CalibrationProblem{"cx", cx};
  }
  if (!centre_ok(cy)) {
    return CalibrationProblem{"cy", cy};
  }
  for (std::size_t i = 0; i < distortion.size(); ++i) {
    const double d = distortion[i];
    if (!std::isfinite(d) || std::fabs(d) > 10.0) {
      return CalibrationProblem{"distortion_coefficients[" + std::to_string(i) + "]", d};
    }
  }
  return std::nullopt;
}

std::string describe(const CalibrationProblem & problem)
{
  return problem.field + "=" + format_general(problem.value);
}

}  // namespace korvane_common

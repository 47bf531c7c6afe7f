// The rule both camera nodes apply to the intrinsics of a calibration file before they use
// them: a value outside it makes every pose, preview or bird's-eye table meaningless (or not a
// number), so the file is refused at load and the node keeps its field-of-view defaults.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvane_common/image_codec.hpp"

namespace korvane_common
{

/// The first value of a calibration that the rule refuses: its field ("fx", "fy", "cx", "cy"
/// or "distortion_coefficients[i]", counted from 0) and the value as the file gave it.
struct CalibrationProblem
{
  std::string field;
  double value = 0.0;
};

/// Checks a calibration's intrinsics against the frame width it states (`image_width`; 0 or
/// less, or not finite, when it states none, and then any width from 1 to kWidestFrame
/// will do):
/// - fx and fy finite and above 0, and between a hundredth of the width and a hundred widths
///   (fields of view from about 0.6 to 178 degrees): a focal length such as 1e-300 or 1e300
///   passes "above 0" but sends every ray to infinity or onto the axis;
/// - cx and cy finite and within ten widths of 0;
/// - every distortion coefficient finite and within -10 .. 10.
/// Checked in that order; nothing when every value passes.
std::optional<CalibrationProblem> calibration_problem(
  double fx, double fy, double cx, double cy, double image_width,
  const std::vector<double> & distortion);

/// The field and its value for a log line: "fx=0", "cy=1e+300",
/// "distortion_coefficients[1]=nan" (the value as printf's "%g" writes it).
std::string describe(const CalibrationProblem & problem);

}  // namespace korvane_common

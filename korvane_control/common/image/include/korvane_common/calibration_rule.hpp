// The rule both camera nodes apply to every source of camera intrinsics before they use it (a
// calibration file, the camera's camera_info, the frame size the field-of-view defaults are
// built from): a value outside it makes every pose, preview or bird's-eye table meaningless
// (or not a number), so the source is refused and the node keeps what it had. And the check of
// intrinsics on the frame they are applied to, which both nodes make on each frame size.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_common/image_codec.hpp"

namespace korvane_common
{

/// The first value of a source that the rule refuses: its field ("image_width",
/// "image_height", "fx", "fy", "cx", "cy", "distortion_coefficients[i]" counted from 0, or what
/// a reader names) and the value, or the word as written when it is no number at all.
struct CalibrationProblem
{
  std::string field;
  double value = 0.0;
  std::string word;  ///< the text as written when it does not read as a number, else empty
};

/// The frame size a source states; a side it does not state is nothing.
struct StatedSize
{
  std::optional<double> width;
  std::optional<double> height;
};

/// Checks intrinsics against the frame size their source states:
/// - a stated width or height is a whole number from 1 to kWidestFrame;
/// - fx lies between a hundredth of the width and a hundred widths, fy likewise with the
///   height (fields of view from about 0.6 to 178 degrees): a focal length such as 1e-300 or
///   1e300 is above 0, yet sends every ray to infinity or onto the axis;
/// - cx lies within ten widths of 0, cy within ten heights;
/// - every distortion coefficient lies within -10 .. 10.
/// Each value must be finite. A side that is not stated may be any size from 1 to
/// kWidestFrame. Checked in that order; nothing when every value passes.
std::optional<CalibrationProblem> calibration_problem(
  double fx, double fy, double cx, double cy, const StatedSize & size,
  const std::vector<double> & distortion);

/// Why intrinsics (a 3 x 3 camera matrix, a distortion row OpenCV takes) do not describe a
/// width x height frame, beyond the calibration rule: the principal point lies outside the
/// frame ("cx=-6400", "cy=700"), or the distortion model maps the frame's corners and edge
/// midpoints to points that are not finite or not in the same order along each edge
/// ("distortion_coefficients, which fold the frame's edges over": the lens model folds over
/// inside the frame). Nothing when they do. Never throws.
std::optional<std::string> intrinsics_problem(
  const cv::Mat & matrix, const cv::Mat & distortion, int width, int height);

/// The field and its value for a log line, the value in its shortest text that reads back as
/// the same number: "fx=0", "fx=64000.01", "cy=1e+300", "distortion_coefficients[1]=nan",
/// "image_width=64.5", or the word as written: "distortion_coefficients[0]=abc".
std::string describe(const CalibrationProblem & problem);

}  // namespace korvane_common

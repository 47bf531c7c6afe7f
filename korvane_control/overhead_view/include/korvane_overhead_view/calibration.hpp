// The bird's-eye node's camera intrinsics: the calibration file as this node reads it, and the
// field-of-view defaults for frames without one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane_control
{

/// What a calibration file states, exactly as written (nothing is scaled to the frame size).
struct CameraCalibration
{
  double fx = 0.0;
  double fy = 0.0;
  double cx = 0.0;
  double cy = 0.0;
  /// The frame size the calibration states, as written (the calibration rule takes only whole
  /// numbers of pixels).
  double image_width = 0.0;
  double image_height = 0.0;
  /// Lens distortion in OpenCV's order; empty when the file states none.
  std::vector<double> distortion;
};

/// Reads camera_calibration.yaml in the ROS camera_calibration layout (plain YAML) or in
/// OpenCV's file-storage layout ("%YAML:1.0" header, "!!opencv-matrix" tags). Nothing when the
/// file cannot be read or understood: a missing file, text that is not YAML, no mapping at the
/// top, a missing camera_matrix (or its data), image_width or image_height, a camera matrix of
/// fewer than six entries, a value that does not convert, a distortion mapping without data,
/// or more distortion coefficients than OpenCV takes (14). Never throws, logs nothing.
std::optional<CameraCalibration> _load_calibration(const std::string & path);

/// Focal lengths and principal point, in pixels.
struct Intrinsics
{
  double fx;
  double fy;
  double cx;
  double cy;
};

/// The defaults for a w_img x h_img frame without a calibration: a horizontal half-angle of
/// 42.15 degrees and a vertical one of 26.8 degrees, principal point at the centre.
Intrinsics fov_intrinsics(int w_img, int h_img);

}  // namespace korvane_control

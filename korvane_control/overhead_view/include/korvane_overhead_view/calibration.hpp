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
  /// The camera matrix's skew (entry 1): the tables leave it out, the check of the file on a
  /// frame takes it in, as the vision node's does.
  double skew = 0.0;
  /// The frame size the calibration states, as written (the calibration rule takes only whole
  /// numbers of pixels).
  double image_width = 0.0;
  double image_height = 0.0;
  /// Lens distortion in OpenCV's order; empty when the file states none.
  std::vector<double> distortion;
};

/// Reads camera_calibration.yaml with the camera nodes' one reader
/// (korvane_common::read_calibration_file). Nothing when that gives nothing (a missing file,
/// text that is not YAML, no camera matrix of nine numbers, a word that is no number, more
/// than 14 distortion coefficients), or when the file does not state both image_width and
/// image_height. Never throws, logs nothing.
std::optional<CameraCalibration> _load_calibration(const std::string & path);

/// Why the node refuses `calibration` as a whole: the camera nodes' calibration rule on the
/// frame size it states ("fx=0", "distortion_coefficients[0]=11"). Nothing when it passes.
std::optional<std::string> calibration_refusal(const CameraCalibration & calibration);

/// Why `calibration`, applied as written, does not describe w_img x h_img frames: the camera
/// nodes' check of intrinsics on a frame (korvane_common::intrinsics_problem: "cx=700" on a
/// frame 640 wide, or distortion that folds this frame's edges over). Nothing when it does.
std::optional<std::string> frame_size_problem(
  const CameraCalibration & calibration, int w_img, int h_img);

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

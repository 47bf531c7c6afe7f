// The camera calibration file (camera_calibration.yaml) as both camera nodes read it: one
// reader, so that a file means the same to the vision node and the bird's-eye node, word for
// word.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvane_common/calibration_rule.hpp"

namespace korvane_common
{

/// What a calibration file states, exactly as written (nothing scaled to a frame size).
struct CalibrationFile
{
  /// The nine entries of the camera matrix, row by row: [fx, skew, cx; 0, fy, cy; 0, 0, 1].
  std::vector<double> camera_matrix;
  /// `image_width` and `image_height` where the file states them (a key without a value states
  /// nothing), as written: the calibration rule takes only whole numbers of pixels.
  StatedSize size;
  /// Lens distortion in OpenCV's order, at most kMaxDistortionCoefficients; empty when the
  /// file states none.
  std::vector<double> distortion;
};

/// The outcome of reading a calibration file: the calibration, or why there is none.
struct CalibrationFileReading
{
  std::optional<CalibrationFile> calibration;
  /// False when the file could not be read at all (a missing file, for instance).
  bool opened = false;
  /// The first value that is no usable number, when that is why: its field
  /// ("camera_matrix[4]", "image_width", "distortion_coefficients[1]") and the word as
  /// written, or its value when it reads as a number that is not finite or is too large to be
  /// scaled to any frame size.
  std::optional<CalibrationProblem> problem;
  /// The file holds no camera_matrix of at least nine entries (or is no YAML mapping at all).
  bool no_camera_matrix = false;
  /// Otherwise why the file gives nothing, for a log line: "16 distortion coefficients (at
  /// most 14)", "distortion_coefficients without data", or what the YAML reader said.
  std::string layout;
};

/// Reads camera_calibration.yaml in the ROS camera_calibration layout (plain YAML) or in
/// OpenCV's file-storage layout ("%YAML:1.0" header line, matrices tagged "!!opencv-matrix"):
/// the top-level keys `camera_matrix` (a mapping whose `data` entry lists the nine numbers, or
/// that list itself), `distortion_coefficients` (likewise; absent, null or empty means none),
/// `image_width` and `image_height`; every other key is ignored. A number is a YAML number or
/// a text that reads as one ('480'); any other word (525abc, true, null, a list) refuses the
/// whole file, since a word that dropped out would shift the later values into the wrong
/// places. The camera-matrix entries that the calibration rule does not check (the skew and
/// the last row) must be finite and at most the largest double over 2^32 in magnitude, so
/// that they stay finite scaled to any frame size. Never throws, logs nothing.
CalibrationFileReading read_calibration_file(const std::string & path);

}  // namespace korvane_common

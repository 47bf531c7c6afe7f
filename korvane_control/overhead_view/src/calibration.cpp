/*
 * Turns a calibration file into camera intrinsics for the floor view and judges whether they can
 * be used. The node loads and checks the file once at start-up, then checks it again against the
 * frame size before building tables. Without a calibration, intrinsics derived from a fixed field
 * of view take its place. An empty result means no calibration from the loader, but no problem
 * from the two checks.
 */
#include "korvane_overhead_view/calibration.hpp"

#include <cmath>

#include <opencv2/core.hpp>

#include "korvane_common/calibration_file.hpp"
#include "korvane_common/calibration_rule.hpp"
#include "korvane_common/image_codec.hpp"

namespace korvane_control
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfFovXDeg = 42.15;
constexpr double kHalfFovYDeg = 26.8;

}  // namespace

std::optional<CameraCalibration> _load_calibration(const std::string & path)
{
  const korvane_common::CalibrationFileReading reading =
    korvane_common::read_calibration_file(path);
  // This node takes only a file that states the frame size it was made for.
  if (!reading.calibration || !reading.calibration->size.width ||
    !reading.calibration->size.height)
  {
    return std::nullopt;
  }
  const korvane_common::CalibrationFile & file = *reading.calibration;
  CameraCalibration calibration;
  // The matrix is stored row by row, so an index is 3 * row + column: fy at row 1, column 1 is
  // entry 4.
  calibration.fx = file.camera_matrix[0];
  calibration.fy = file.camera_matrix[4];
  calibration.cx = file.camera_matrix[2];
  calibration.cy = file.camera_matrix[5];
  // Used only by frame_size_problem; the intrinsics handed to the table build leave skew out.
  calibration.skew = file.camera_matrix[1];
  calibration.image_width = *file.size.width;
  calibration.image_height = *file.size.height;
  calibration.distortion = file.distortion;
  return calibration;
}

std::optional<std::string> calibration_refusal(const CameraCalibration & calibration)
{
  if (const auto problem = korvane_common::calibration_problem(
      calibration.fx, calibration.fy, calibration.cx, calibration.cy,
      {calibration.image_width, calibration.image_height}, calibration.distortion))
  {
    return korvane_common::describe(*problem);
  }
  return std::nullopt;
}

std::optional<std::string> frame_size_problem(
  const CameraCalibration & calibration, int w_img, int h_img)
{
  // The file's camera as the vision node checks it, skew included, so that one file has one
  // verdict in both nodes.
  const cv::Mat matrix = (cv::Mat_<double>(3, 3) <<
    calibration.fx, calibration.skew, calibration.cx,
    0.0, calibration.fy, calibration.cy,
    0.0, 0.0, 1.0);
  return korvane_common::intrinsics_problem(
    matrix, korvane_common::distortion_row(calibration.distortion), w_img, h_img);
}

Intrinsics fov_intrinsics(int w_img, int h_img)
{
  const double degree = kPi / 180.0;
  // Half the frame spans the half-angle, so 640x480 gives fx near 354, fy near 475 and the centre
  // (320, 240).
  return Intrinsics{
    w_img / (2 * std::tan(kHalfFovXDeg * degree)),
    h_img / (2 * std::tan(kHalfFovYDeg * degree)),
    w_img / 2.0,
    h_img / 2.0};
}

}  // namespace korvane_control

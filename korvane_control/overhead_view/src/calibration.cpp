#include "korvane_overhead_view/calibration.hpp"

#include <cmath>

#include "korvane_common/calibration_file.hpp"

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
  calibration.fx = file.camera_matrix[0];
  calibration.fy = file.camera_matrix[4];
  calibration.cx = file.camera_matrix[2];
  calibration.cy = file.camera_matrix[5];
  calibration.image_width = *file.size.width;
  calibration.image_height = *file.size.height;
  calibration.distortion = file.distortion;
  return calibration;
}

Intrinsics fov_intrinsics(int w_img, int h_img)
{
  const double degree = kPi / 180.0;
  return Intrinsics{
    w_img / (2 * std::tan(kHalfFovXDeg * degree)),
    h_img / (2 * std::tan(kHalfFovYDeg * degree)),
    w_img / 2.0,
    h_img / 2.0};
}

}  // namespace korvane_control

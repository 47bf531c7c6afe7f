#include "korvane_vision/camera_model.hpp"

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_common/calibration_rule.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_vision/vision_log.hpp"
#include "korvane_vision/yaml_lines.hpp"

namespace korvane_control
{
namespace
{

// Tangents of half the built-in horizontal (67 degrees) and vertical (53.6 degrees) fields of
// view.
constexpr double kHalfFovTanX = 0.6618855611956914;
constexpr double kHalfFovTanY = 0.5051363480895523;

// `matrix` for an image of width x height when it was calibrated at modelWidth x modelHeight:
// the fx row and the fy row scale with their axis. A source without a size is used as it is.
cv::Mat scaledMatrix(const cv::Mat & matrix, int modelWidth, int modelHeight, int width, int height)
{
  if (modelWidth <= 0 || modelHeight <= 0 || (modelWidth == width && modelHeight == height)) {
    return matrix;
  }
  cv::Mat scaled = matrix.clone();
  scaled.row(0) *= static_cast<double>(width) / modelWidth;
  scaled.row(1) *= static_cast<double>(height) / modelHeight;
  return scaled;
}

const cv::Mat & distortionOrZeros(const cv::Mat & distortion)
{
  return distortion.empty() ? korvane_common::zero_distortion_row() : distortion;
}

// An image size from the calibration file, rounded half away from zero; a value no int can
// hold counts as absent.
int imageSize(double value)
{
  if (!std::isfinite(value) || std::fabs(value) >= static_cast<double>(INT_MAX)) {
    return 0;
  }
  return static_cast<int>(std::lround(value));
}

// The largest magnitude the other entries of a calibration file's matrix (skew and the last
// row) may have: scaled to any frame size (a factor below 2^31) they stay finite.
constexpr double kMaxScalableEntry = std::numeric_limits<double>::max() / 4294967296.0;

bool usableIntrinsics(double fx, double fy, double cx, double cy)
{
  return std::isfinite(fx) && std::isfinite(fy) && std::isfinite(cx) && std::isfinite(cy) &&
         fx > 0.0 && fy > 0.0;
}

// Whether `stored` is the row distortion_row(d) would give, without building it.
bool sameDistortion(const cv::Mat & stored, const std::vector<double> & d)
{
  const std::size_t length = korvane_common::distortion_row_length(d.size());
  if (stored.empty() || stored.total() != length) {
    return false;
  }
  const double * row = stored.ptr<double>(0);
  for (std::size_t i = 0; i < length; ++i) {
    if (row[i] != (i < d.size() ? d[i] : 0.0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void CameraModel::loadCameraCalibrationFromFile(const std::string & path)
{
  std::string text;
  try {
    text = korvane_common::read_file(path);
  } catch (const korvane_common::FileError &) {
    log.info(
      "frame_inspector_node: no camera calibration at '%s', using FOV defaults",
      path.c_str());
    return;
  }
  const std::vector<double> k = readYamlMatrixData(text, "camera_matrix");
  const std::vector<double> d = readYamlMatrixData(text, "distortion_coefficients");
  if (k.size() < 9) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has no valid camera_matrix",
      path.c_str());
    return;
  }
  cv::Mat distortion = korvane_common::distortion_row(d);
  if (distortion.empty()) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has %zu distortion coefficients; "
      "at most %zu are supported",
      path.c_str(), d.size(), korvane_common::kMaxDistortionCoefficients);
    return;
  }
  const int width = imageSize(readYamlDouble(text, "image_width", 0.0));
  const int height = imageSize(readYamlDouble(text, "image_height", 0.0));
  // The same rule as the bird's-eye node's: a focal length, principal point or coefficient
  // outside it turns every pose and the preview into nonsense or NaN.
  if (const auto problem = korvane_common::calibration_problem(
      k[0], k[4], k[2], k[5], width, d))
  {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has an unusable %s; using "
      "FOV defaults", path.c_str(), korvane_common::describe(*problem).c_str());
    return;
  }
  bool finite = true;
  for (std::size_t i = 0; finite && i < 9; ++i) {
    finite = std::isfinite(k[i]) && std::fabs(k[i]) <= kMaxScalableEntry;
  }
  if (!finite) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has no valid camera_matrix",
      path.c_str());
    return;
  }

  calibrationMatrix = cv::Mat(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) {
    calibrationMatrix.at<double>(i / 3, i % 3) = k[static_cast<std::size_t>(i)];
  }
  calibrationDistortion = distortion;
  calibrationWidth = width;
  calibrationHeight = height;
  calibrationLoaded = true;
  rectifyMapWidth = 0;
  rectifyMapHeight = 0;
  rectifyMap1.release();
  rectifyMap2.release();
  log.info(
    "frame_inspector_node: loaded camera calibration from '%s'", path.c_str());
}

void CameraModel::onCameraInfo(const sensor_msgs::msg::CameraInfo & msg)
{
  const auto & k = msg.k;
  if (!usableIntrinsics(k[0], k[4], k[2], k[5]) ||
    msg.d.size() > korvane_common::kMaxDistortionCoefficients)
  {
    return;
  }
  const int width = static_cast<int>(msg.width);
  const int height = static_cast<int>(msg.height);
  bool unchanged = cameraInfoReceived && width == cameraInfoWidth &&
    height == cameraInfoHeight && cameraInfoMatrix.total() == 9 &&
    sameDistortion(cameraInfoDistortion, msg.d);
  for (int i = 0; unchanged && i < 9; ++i) {
    unchanged = cameraInfoMatrix.at<double>(i / 3, i % 3) == k[static_cast<std::size_t>(i)];
  }
  if (unchanged) {
    return;
  }
  cameraInfoMatrix.create(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) {
    cameraInfoMatrix.at<double>(i / 3, i % 3) = k[static_cast<std::size_t>(i)];
  }
  cameraInfoDistortion = korvane_common::distortion_row(msg.d);
  cameraInfoWidth = width;
  cameraInfoHeight = height;
  if (!cameraInfoReceived) {
    log.info(
      "frame_inspector_node: loaded camera_info %dx%d fx=%.3f fy=%.3f cx=%.3f cy=%.3f",
      width, height, k[0], k[4], k[2], k[5]);
  }
  poseModelLogged = false;
  cameraInfoReceived = true;
}

PoseCameraModel CameraModel::poseCameraModel(int width, int height)
{
  PoseCameraModel model;
  if (cameraInfoReceived && !cameraInfoMatrix.empty()) {
    model.name = "camera_info";
    model.width = cameraInfoWidth;
    model.height = cameraInfoHeight;
    model.matrix = scaledMatrix(cameraInfoMatrix, model.width, model.height, width, height);
    model.distortion = distortionOrZeros(cameraInfoDistortion);
    return model;
  }
  if (calibrationLoaded && !calibrationMatrix.empty()) {
    model.name = "calibration_file";
    model.width = calibrationWidth;
    model.height = calibrationHeight;
    model.matrix = scaledMatrix(calibrationMatrix, model.width, model.height, width, height);
    model.distortion = distortionOrZeros(calibrationDistortion);
    return model;
  }
  if (defaultModelMatrix.empty() || defaultModelWidth != width || defaultModelHeight != height) {
    const double halfWidth = width / 2.0;
    const double halfHeight = height / 2.0;
    defaultModelMatrix = (cv::Mat_<double>(3, 3) <<
      halfWidth / kHalfFovTanX, 0.0, halfWidth,
      0.0, halfHeight / kHalfFovTanY, halfHeight,
      0.0, 0.0, 1.0);
    defaultModelWidth = width;
    defaultModelHeight = height;
  }
  model.name = "fov_default";
  model.width = width;
  model.height = height;
  model.matrix = defaultModelMatrix;
  model.distortion = korvane_common::zero_distortion_row();
  return model;
}

bool CameraModel::previewTables(int width, int height, cv::Mat & map1, cv::Mat & map2)
{
  if (!calibrationLoaded || calibrationMatrix.empty()) {
    return false;
  }
  if (rectifyMapWidth != width || rectifyMapHeight != height || rectifyMap1.empty()) {
    const cv::Mat matrix =
      scaledMatrix(calibrationMatrix, calibrationWidth, calibrationHeight, width, height);
    // Fresh tables, so copies handed out earlier keep the tables they were given.
    rectifyMap1 = cv::Mat();
    rectifyMap2 = cv::Mat();
    cv::initUndistortRectifyMap(
      matrix, distortionOrZeros(calibrationDistortion), cv::Mat(), matrix,
      cv::Size(width, height), CV_16SC2, rectifyMap1, rectifyMap2);
    rectifyMapWidth = width;
    rectifyMapHeight = height;
  }
  map1 = rectifyMap1;
  map2 = rectifyMap2;
  return true;
}

cv::Mat rectifiedFrameForPreview(
  CameraModel & camera, std::mutex & configMutex, const cv::Mat & frame, bool & corrected)
{
  corrected = false;
  if (frame.empty()) {
    return frame;
  }
  cv::Mat map1;
  cv::Mat map2;
  {
    std::lock_guard<std::mutex> lock(configMutex);
    if (!camera.previewTables(frame.cols, frame.rows, map1, map2)) {
      return frame;
    }
  }
  cv::Mat result;
  cv::remap(frame, result, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  if (result.empty()) {
    return frame;
  }
  corrected = true;
  // Only the frame callback reads or writes this flag, so it needs no lock.
  if (!camera.rectifiedPreviewLogged) {
    camera.rectifiedPreviewLogged = true;
    camera.log.info(
      "frame_inspector_node: publishing calibration-corrected camera preview on "
      "/tarvos/camera/color/image_rect/compressed");
  }
  return result;
}

}  // namespace korvane_control

#include "korvane_vision/camera_model.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_common/calibration_rule.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_common/leading_number.hpp"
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

// The largest magnitude the other entries of a calibration file's matrix (skew and the last
// row) may have: scaled to any frame size (a factor below 2^31) they stay finite.
constexpr double kMaxScalableEntry = std::numeric_limits<double>::max() / 4294967296.0;

// The words of a matrix block as numbers, each read as std::stod reads it; the first that is
// no number (".nan", "1e400", "abc") is the problem, named `field`[i]. A word that drops out
// would shift every later value into the wrong place.
std::optional<korvane_common::CalibrationProblem> readNumbers(
  const std::vector<std::string> & words, std::size_t count, const char * field,
  std::vector<double> & numbers)
{
  for (std::size_t i = 0; i < words.size() && i < count; ++i) {
    const auto number = korvane_common::leading_double(words[i]);
    if (!number) {
      return korvane_common::CalibrationProblem{
        std::string(field) + "[" + std::to_string(i) + "]", 0.0, words[i]};
    }
    numbers.push_back(*number);
  }
  return std::nullopt;
}

// `image_width` or `image_height` as the file states it: nothing when the key is absent or has
// no value; the problem when its value is no number.
std::optional<korvane_common::CalibrationProblem> readSide(
  const std::string & text, const char * key, std::optional<double> & side)
{
  const std::optional<std::string> value = readYamlValue(text, key);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  side = korvane_common::leading_double(*value);
  if (!side) {
    return korvane_common::CalibrationProblem{key, 0.0, *value};
  }
  return std::nullopt;
}

// A side that passed the calibration rule: a whole number of pixels, or 0 when not stated.
int sideOrZero(const std::optional<double> & side)
{
  return side ? static_cast<int>(*side) : 0;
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
  const std::vector<std::string> kWords = readYamlMatrixWords(text, "camera_matrix");
  const std::vector<std::string> dWords = readYamlMatrixWords(text, "distortion_coefficients");
  if (kWords.size() < 9) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has no valid camera_matrix",
      path.c_str());
    return;
  }
  if (dWords.size() > korvane_common::kMaxDistortionCoefficients) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has %zu distortion coefficients; "
      "at most %zu are supported",
      path.c_str(), dWords.size(), korvane_common::kMaxDistortionCoefficients);
    return;
  }
  // Every source of intrinsics passes the same rule as the bird's-eye node's: a value outside
  // it turns every pose and the preview into nonsense or NaN, so the file is refused whole.
  std::vector<double> k;
  std::vector<double> d;
  korvane_common::StatedSize size;
  auto problem = readNumbers(kWords, 9, "camera_matrix", k);
  if (!problem) {
    problem = readNumbers(dWords, dWords.size(), "distortion_coefficients", d);
  }
  if (!problem) {
    problem = readSide(text, "image_width", size.width);
  }
  if (!problem) {
    problem = readSide(text, "image_height", size.height);
  }
  if (!problem) {
    problem = korvane_common::calibration_problem(k[0], k[4], k[2], k[5], size, d);
  }
  if (problem) {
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
  calibrationDistortion = korvane_common::distortion_row(d);
  calibrationWidth = sideOrZero(size.width);
  calibrationHeight = sideOrZero(size.height);
  calibrationLoaded = true;
  rectifyMapWidth = 0;
  rectifyMapHeight = 0;
  rectifyMap1.release();
  rectifyMap2.release();
  log.info(
    "frame_inspector_node: loaded camera calibration from '%s'", path.c_str());
}

std::optional<std::string> CameraModel::onCameraInfo(const sensor_msgs::msg::CameraInfo & msg)
{
  const auto & k = msg.k;
  // A focal length of 0 or less is how a driver without a calibration fills its message.
  if (k[0] <= 0.0 || k[4] <= 0.0) {
    return std::nullopt;
  }
  if (msg.d.size() > korvane_common::kMaxDistortionCoefficients) {
    return std::to_string(msg.d.size()) + " distortion coefficients (at most " +
           std::to_string(korvane_common::kMaxDistortionCoefficients) + ")";
  }
  // A width or height of 0 states no size: that side of the matrix is used unscaled.
  korvane_common::StatedSize size;
  if (msg.width > 0) {
    size.width = static_cast<double>(msg.width);
  }
  if (msg.height > 0) {
    size.height = static_cast<double>(msg.height);
  }
  if (const auto problem = korvane_common::calibration_problem(k[0], k[4], k[2], k[5], size, msg.d)) {
    return korvane_common::describe(*problem);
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
    return std::nullopt;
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
  return std::nullopt;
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
  model.name = "fov_default";
  model.width = width;
  model.height = height;
  model.distortion = korvane_common::zero_distortion_row();
  if (defaultModelMatrix.empty() || defaultModelWidth != width || defaultModelHeight != height) {
    const double halfWidth = width / 2.0;
    const double halfHeight = height / 2.0;
    const double fx = halfWidth / kHalfFovTanX;
    const double fy = halfHeight / kHalfFovTanY;
    // The defaults' input, the image size, passes the rule of every other source: any image
    // the stages make does (at most 4096 pixels a side), so this only guards the arithmetic.
    if (korvane_common::calibration_problem(
        fx, fy, halfWidth, halfHeight,
        {static_cast<double>(width), static_cast<double>(height)}, {}))
    {
      return model;  // no matrix: no pose
    }
    defaultModelMatrix = (cv::Mat_<double>(3, 3) <<
      fx, 0.0, halfWidth,
      0.0, fy, halfHeight,
      0.0, 0.0, 1.0);
    defaultModelWidth = width;
    defaultModelHeight = height;
  }
  model.matrix = defaultModelMatrix;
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
